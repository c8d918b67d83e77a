import { translate } from "../../i18n/i18n";
import { fsCommands, type DirListing, type Volume, type WatchEvent } from "../commands/files";
import { sshCommands } from "../commands/ssh";
import type { Location } from "../commands/transfers";
import { platform, type Platform } from "../platform";
import type { PaneSource } from "../workspace";

export function sourceKey(source: PaneSource): string {
  return source.kind === "local" ? "local" : `sftp:${source.sessionId}`;
}

/** "this computer" for the local disk, else the host alias. */
export function sourceLabel(source: PaneSource): string {
  return source.kind === "local" ? translate("files.thisComputer") : source.alias;
}

export function toLocation(source: PaneSource): Location {
  return source.kind === "local" ? { kind: "local" } : { kind: "sftp", sessionId: source.sessionId };
}

export interface WatchCall {
  channel: { close(): void };
  result: Promise<number>;
}

/** What a pane can do with its source; a missing operation is one the pane does not offer. */
export interface PaneEndpoint {
  id: string;
  kind: "local" | "remote";
  /** The system whose naming rules apply to new names here. */
  nameOs: Platform;
  home(): Promise<string>;
  list(path: string): Promise<DirListing>;
  createDir(parent: string, name: string): Promise<string>;
  rename(path: string, newName: string): Promise<string>;
  deletePermanently(paths: string[]): Promise<unknown>;
  trash?(paths: string[]): Promise<unknown>;
  open?(path: string): Promise<unknown>;
  reveal?(path: string): Promise<unknown>;
  watch?(path: string, onEvent: (event: WatchEvent) => void): WatchCall;
  unwatch?(id: number): Promise<unknown>;
  volumes?(): Promise<Volume[]>;
  chmod?(path: string, mode: number): Promise<unknown>;
}

export function paneEndpoint(source: PaneSource): PaneEndpoint {
  if (source.kind === "local") {
    return {
      id: "local",
      kind: "local",
      nameOs: platform(),
      home: fsCommands.home,
      list: fsCommands.list,
      createDir: fsCommands.createDir,
      rename: fsCommands.rename,
      deletePermanently: fsCommands.deletePermanently,
      trash: fsCommands.trash,
      open: fsCommands.open,
      reveal: fsCommands.reveal,
      watch: fsCommands.watch,
      unwatch: fsCommands.unwatch,
      volumes: fsCommands.volumes,
    };
  }
  const id = source.sessionId;
  return {
    id: sourceKey(source),
    kind: "remote",
    nameOs: "linux",
    home: () => sshCommands.sftpHome(id),
    list: (path) => sshCommands.sftpList(id, path),
    createDir: (parent, name) => sshCommands.sftpCreateDir(id, parent, name),
    rename: (path, newName) => sshCommands.sftpRename(id, path, newName),
    deletePermanently: (paths) => sshCommands.sftpDelete(id, paths),
    chmod: (path, mode) => sshCommands.sftpChmod(id, path, mode),
  };
}
