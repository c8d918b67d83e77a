import { Channel, invoke } from "../ipc";

export type EntryKind = "file" | "directory" | "symlink" | "other";

export interface DirEntry {
  name: string;
  path: string;
  kind: EntryKind;
  size: number;
  modified: number | null;
  hidden: boolean;
  readonly: boolean;
  mode: number | null;
  linkTarget: string | null;
  targetKind: EntryKind | null;
}

export interface DirListing {
  path: string;
  parent: string | null;
  entries: DirEntry[];
}

export interface Volume {
  name: string;
  mountPoint: string;
  fs: string;
  totalBytes: number;
  availableBytes: number;
  removable: boolean;
}

export type WatchEvent = { type: "changed" } | { type: "error"; message: string };

// Local files area. A channel made for a call belongs to the caller, which closes it.
export const fsCommands = {
  home: () => invoke<string>("fs_home"),
  list: (path: string) => invoke<DirListing>("fs_list", { path }),
  createDir: (parent: string, name: string) => invoke<string>("fs_create_dir", { parent, name }),
  rename: (path: string, newName: string) => invoke<string>("fs_rename", { path, newName }),
  trash: (paths: string[]) => invoke<null>("fs_trash", { paths }),
  deletePermanently: (paths: string[]) => invoke<null>("fs_delete_permanently", { paths }),
  open: (path: string) => invoke<null>("fs_open", { path }),
  reveal: (path: string) => invoke<null>("fs_reveal", { path }),
  volumes: () => invoke<Volume[]>("fs_volumes"),
  watch: (path: string, onEvent: (event: WatchEvent) => void) => {
    const channel = new Channel<WatchEvent>(onEvent);
    return { channel, result: invoke<number>("fs_watch", { path, onEvent: channel }) };
  },
  unwatch: (id: number) => invoke<null>("fs_unwatch", { id }),
};
