import { invoke } from "../ipc";

export interface HostMeta {
  group: string | null;
  tags: string[];
  os: string | null;
  color: string | null;
  terminalTheme: string | null;
  notes: string;
}

export interface HostGroup {
  id: string;
  name: string;
  color: string | null;
}

export interface HostsMeta {
  hosts: Record<string, HostMeta>;
  groups: HostGroup[];
  updatedAt: number;
}

export type CursorStyle = "block" | "bar" | "underline";

export interface TerminalSettings {
  theme: string;
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  cursorStyle: CursorStyle;
  cursorBlink: boolean;
  scrollback: number;
  statusBar: boolean;
  statusMetrics: boolean;
  updatedAt: number;
}

export interface Snippet {
  id: string;
  name: string;
  command: string;
  description: string;
  hosts: string[];
  updatedAt: number;
}

// Host catalogue stores: names the commands and builds their argument objects.
export const storeCommands = {
  hostsMetaGet: () => invoke<HostsMeta>("hosts_meta_get"),
  hostsMetaSetHost: (alias: string, meta: HostMeta | null) => invoke<HostsMeta>("hosts_meta_set_host", { alias, meta }),
  hostsMetaSetGroups: (groups: HostGroup[]) => invoke<HostsMeta>("hosts_meta_set_groups", { groups }),
  terminalSettingsGet: () => invoke<TerminalSettings>("terminal_settings_get"),
  terminalSettingsSet: (settings: TerminalSettings) => invoke<TerminalSettings>("terminal_settings_set", { settings }),
  snippetsList: () => invoke<Snippet[]>("snippets_list"),
  snippetsSave: (snippet: Snippet) => invoke<Snippet[]>("snippets_save", { snippet }),
  snippetsDelete: (id: string) => invoke<Snippet[]>("snippets_delete", { id }),
};
