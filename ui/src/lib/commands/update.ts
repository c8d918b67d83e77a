import { Channel, invoke } from "../ipc";

export interface ReleaseInfo {
  version: string;
  name: string;
  notes: string;
  publishedAt: string | null;
}

export interface UpdateInfo {
  current: string;
  latest: ReleaseInfo | null;
  available: boolean;
  checkedAt: number;
  installKind: "auto" | "manual";
  manualReason: "pacman" | "unsupported" | null;
}

export interface UpdateProgress {
  stage: "downloading" | "installing";
  downloaded: number;
  total: number | null;
}

// Update area: names the commands and builds their argument objects, nothing more.
export const updateCommands = {
  check: () => invoke<UpdateInfo>("app_check_update"),
  install: (onProgress: (message: UpdateProgress) => void) => {
    const channel = new Channel<UpdateProgress>(onProgress);
    return invoke<null>("app_install_update", { onProgress: channel }).finally(() => channel.close());
  },
};
