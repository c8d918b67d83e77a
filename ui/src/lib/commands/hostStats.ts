import { invoke } from "../ipc";

export interface HostSession {
  user: string;
  tty: string | null;
  from: string | null;
  since: string | null;
}

export interface HostDisk {
  mount: string;
  totalKb: number;
  usedKb: number;
  availableKb: number;
  usePercent: number;
}

export interface HostStats {
  os: string;
  supported: boolean;
  cpu: { total: number; idle: number } | null;
  memory: { totalKb: number; availableKb: number } | null;
  network: { rxBytes: number; txBytes: number } | null;
  uptimeSecs: number | null;
  sessions: HostSession[] | null;
  disk: HostDisk | null;
  sampledAtMs: number;
}

// Host statistics area: one sample of the remote server per call.
export const hostStatsCommands = {
  sample: (sessionId: number) => invoke<HostStats>("ssh_host_stats", { sessionId }),
};
