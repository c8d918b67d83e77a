import { Channel, invoke } from "../ipc";
import type { DirListing } from "./files";

export interface SshHost {
  alias: string;
  hostname: string;
  port: number;
  user: string | null;
  identityFiles: string[];
  identitiesOnly: boolean;
  proxyJump: string | null;
  proxyCommand: string | null;
  serverAliveInterval: number | null;
  serverAliveCountMax: number | null;
}

export interface SshHostsResult {
  configPath: string;
  hosts: SshHost[];
  warnings: string[];
}

export interface ConnectResult {
  sessionId: number;
  created: boolean;
}

export type Stage = "connecting" | "authenticating" | "connected";

export interface HostKeyPrompt { type: "hostKey"; promptId: number; host: string; port: number; algorithm: string; fingerprint: string }
export interface PassphrasePrompt { type: "passphrase"; promptId: number; keyPath: string; retry: boolean }
/** `retry`: a password or keyboard-interactive answer of this connect was refused; `keysOffered`: keys were tried before. */
export interface PasswordPrompt { type: "password"; promptId: number; user: string; host: string; retry: boolean; keysOffered?: boolean }
export interface KeyboardInteractivePrompt {
  type: "keyboardInteractive"; promptId: number; name: string; instructions: string;
  prompts: { prompt: string; echo: boolean }[];
}
export type PromptEvent = HostKeyPrompt | PassphrasePrompt | PasswordPrompt | KeyboardInteractivePrompt;
export type ConnectEvent = { type: "stage"; stage: Stage } | PromptEvent;

export interface KnownHostEntry {
  id: string;
  source: "app" | "user";
  hosts: string;
  keyType: string;
  fingerprint: string;
  marker: string | null;
  line: number;
}

export interface SshConfigFile {
  path: string;
  text: string;
  exists: boolean;
  lineEnding: "crlf" | "lf";
}

export interface SshConfigWriteResult {
  file: SshConfigFile;
  hosts: SshHost[];
  warnings: string[];
  backup: string | null;
}

export interface SshKeyInfo {
  name: string;
  privatePath: string | null;
  publicPath: string | null;
  kind: string | null;
  algorithm: string | null;
  bits: number | null;
  fingerprint: string | null;
  comment: string | null;
  publicKey: string | null;
  encrypted: boolean | null;
  format: "openssh" | "pem" | "putty" | null;
  modified: number | null;
  usedBy: string[];
}

export interface SshKeysList {
  dir: string;
  keys: SshKeyInfo[];
  defaultComment: string;
}

export type KeyType = "ed25519" | "ecdsaP256" | "rsa4096";

export interface GenerateRequest {
  name: string;
  keyType: KeyType;
  comment: string;
  passphrase: string | null;
}

export type PromptAnswer = { accept: boolean } | { values: string[] | null };

export type TerminalMessage = Uint8Array | { type: "exit"; code: number | null };

// SSH area: names the commands and builds their argument objects. A channel made for a call
// belongs to the caller, which closes it when the stream is over.
export const sshCommands = {
  hosts: () => invoke<SshHostsResult>("ssh_hosts"),
  connect: (alias: string, onEvent: (event: ConnectEvent) => void) => {
    const channel = new Channel<ConnectEvent>(onEvent);
    return { channel, result: invoke<ConnectResult>("ssh_connect", { alias, onEvent: channel }) };
  },
  answer: (promptId: number, answer: PromptAnswer) => invoke<boolean>("ssh_answer", { promptId, answer }),
  disconnect: (sessionId: number) => invoke<null>("ssh_disconnect", { sessionId }),
  terminalOpen: (sessionId: number, cols: number, rows: number, onOutput: (message: TerminalMessage) => void) => {
    // The terminal view confirms output once its emulator has parsed it; the output is fetched
    // as bytes once the terminal is open.
    const channel = new Channel<TerminalMessage>(onOutput, { pulled: true });
    const result = invoke<number>("ssh_terminal_open", { sessionId, cols, rows, onOutput: channel });
    result.then(() => channel.pull(), () => {});
    return { channel, result };
  },
  terminalWrite: (id: number, data: string) => invoke<null>("ssh_terminal_write", { id, data }),
  terminalResize: (id: number, cols: number, rows: number) => invoke<null>("ssh_terminal_resize", { id, cols, rows }),
  terminalClose: (id: number) => invoke<null>("ssh_terminal_close", { id }),
  configRead: () => invoke<SshConfigFile>("ssh_config_read"),
  configWrite: (text: string, original: string, overwrite: boolean) =>
    invoke<SshConfigWriteResult>("ssh_config_write", { text, original, overwrite }),
  keys: () => invoke<SshKeysList>("ssh_keys_list"),
  keyGenerate: (request: GenerateRequest) => invoke<null>("ssh_key_generate", { request }),
  keyDelete: (name: string) => invoke<null>("ssh_key_delete", { name }),
  knownHostsList: () => invoke<KnownHostEntry[]>("known_hosts_list"),
  knownHostsRemove: (id: string) => invoke<KnownHostEntry[]>("known_hosts_remove", { id }),
  reveal: (path: string) => invoke<null>("fs_reveal", { path }),
  sftpHome: (sessionId: number) => invoke<string>("sftp_home", { sessionId }),
  sftpList: (sessionId: number, path: string) => invoke<DirListing>("sftp_list", { sessionId, path }),
  sftpCreateDir: (sessionId: number, parent: string, name: string) => invoke<string>("sftp_create_dir", { sessionId, parent, name }),
  sftpRename: (sessionId: number, path: string, newName: string) => invoke<string>("sftp_rename", { sessionId, path, newName }),
  sftpDelete: (sessionId: number, paths: string[]) => invoke<null>("sftp_delete", { sessionId, paths }),
  sftpChmod: (sessionId: number, path: string, mode: number) => invoke<null>("sftp_chmod", { sessionId, path, mode }),
};
