import { Channel, invoke } from "../ipc";

export type DiagKind = "ping" | "traceroute" | "tcp";
export type Reachability = "unknown" | "up" | "down";

export interface NotifyOptions {
  onUp: boolean;
  onDown: boolean;
  stopOnUp: boolean;
}

export interface DiagSummary {
  sent: number;
  received: number;
  lossPct: number | null;
  minMs: number | null;
  avgMs: number | null;
  maxMs: number | null;
  jitterMs: number | null;
}

export type DiagEvent =
  | { type: "probe"; seq: number; rttMs: number | null; ttl: number | null; address: string }
  | { type: "hop"; hop: number; address: string | null; rttMs: (number | null)[] }
  | { type: "tcp"; seq: number; ok: boolean; rttMs: number | null; error: string | null }
  | { type: "summary"; summary: DiagSummary }
  | { type: "state"; state: Reachability; initial: boolean; at: number }
  | { type: "done"; summary: DiagSummary }
  | { type: "error"; kind: string; message: string };

export interface DiagRunEntry {
  runId: number;
  kind: DiagKind;
  target: string;
  port: number | null;
  startedAt: number;
  state: Reachability;
  notify: NotifyOptions;
  sent: number;
  received: number;
}

export interface ResolveResult {
  target: string;
  host: string;
  port: number;
  addresses: string[];
}

export interface PingArgs { target: string; count: number; intervalMs: number; notify: NotifyOptions }
export interface TcpArgs extends PingArgs { port?: number }

// Diagnostics area. A run's channel belongs to the caller, which closes it after "done".
export const diagCommands = {
  ping: (args: PingArgs, onEvent: (event: DiagEvent) => void) => {
    const channel = new Channel<DiagEvent>(onEvent);
    return { channel, result: invoke<number>("diag_ping", { ...args, onEvent: channel }) };
  },
  tcp: (args: TcpArgs, onEvent: (event: DiagEvent) => void) => {
    const channel = new Channel<DiagEvent>(onEvent);
    return { channel, result: invoke<number>("diag_tcp", { ...args, onEvent: channel }) };
  },
  traceroute: (args: { target: string; maxHops: number }, onEvent: (event: DiagEvent) => void) => {
    const channel = new Channel<DiagEvent>(onEvent);
    return { channel, result: invoke<number>("diag_traceroute", { ...args, onEvent: channel }) };
  },
  resolve: (target: string) => invoke<ResolveResult>("diag_resolve", { target }),
  cancel: (runId: number) => invoke<null>("diag_cancel", { runId }),
  runs: () => invoke<DiagRunEntry[]>("diag_runs"),
};
