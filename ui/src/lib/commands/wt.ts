import { invoke } from "../ipc";

export type ProfileKind = "ssh" | "command";

export interface WtInstall {
  kind: "stable" | "preview" | "canary" | "unpackaged";
  label: string;
  settingsPath: string;
  hasSettings: boolean;
}

export interface WtProfile {
  id: string;
  name: string;
  kind: ProfileKind;
  host: string | null;
  commandline: string | null;
  startingDirectory: string | null;
  icon: string | null;
  colorScheme: string | null;
  tabColor: string | null;
  fontFace: string | null;
  fontSize: number | null;
  guid: string;
  command: string;
}

export const SCHEME_COLOR_KEYS = [
  "black", "red", "green", "yellow", "blue", "purple", "cyan", "white",
  "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue", "brightPurple", "brightCyan", "brightWhite",
] as const;
export type SchemeColorKey = (typeof SCHEME_COLOR_KEYS)[number];

export type WtScheme = {
  name: string;
  source: "ovd" | "builtin" | "user";
  background: string;
  foreground: string;
  cursorColor?: string;
  selectionBackground?: string;
} & Record<SchemeColorKey, string>;

export interface WtState {
  supported: boolean;
  installs: WtInstall[];
  fragmentPath: string | null;
  wtPath: string | null;
  sshPath: string | null;
  profiles: WtProfile[];
  schemes: WtScheme[];
  warnings: string[];
}

export interface ProfileInput {
  id: string | null;
  name: string;
  kind: ProfileKind;
  host: string | null;
  commandline: string | null;
  startingDirectory: string | null;
  icon: string | null;
  colorScheme: string | null;
  tabColor: string | null;
  fontFace: string | null;
  fontSize: number | null;
}

// Windows Terminal area: names the commands and builds their argument objects, nothing more.
export const wtCommands = {
  state: () => invoke<WtState>("wt_state"),
  save: (profile: ProfileInput) => invoke<WtState>("wt_profile_save", { profile }),
  remove: (id: string) => invoke<WtState>("wt_profile_delete", { id }),
  open: (id: string) => invoke<null>("wt_open", { id }),
};
