import { invoke, type Channel } from "../ipc";

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type ViewMode = "embedded" | "window";

export type ViewEvent =
  | { type: "loading"; loading: boolean }
  | { type: "navigated"; url: string; title: string }
  | { type: "signedOut" };

export const platformViewCommands = {
  show: (bounds: Bounds) => invoke<{ mode: ViewMode }>("platform_view_show", { bounds }),
  setBounds: (bounds: Bounds) => invoke<null>("platform_view_set_bounds", { bounds }),
  hide: () => invoke<null>("platform_view_hide"),
  reload: () => invoke<null>("platform_view_reload"),
  back: () => invoke<null>("platform_view_back"),
  openExternal: () => invoke<null>("platform_view_open_external"),
  subscribe: (onEvent: Channel<ViewEvent>) => invoke<null>("platform_view_subscribe", { onEvent }),
};
