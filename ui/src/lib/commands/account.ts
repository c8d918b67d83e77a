import { invoke, type Channel } from "../ipc";

export interface AccountUser {
  id: string;
  email: string;
  name: string;
  nickname: string;
}

export interface AccountSnapshot {
  signedIn: boolean;
  user: AccountUser | null;
  server: string;
  deviceId: string;
  deviceName: string;
}

export type LoginEvent = { type: "browserOpened"; url: string } | { type: "waiting" } | { type: "exchanging" };

export const accountCommands = {
  state: () => invoke<AccountSnapshot>("account_state"),
  login: (onEvent: Channel<LoginEvent>) => invoke<AccountSnapshot>("account_login", { onEvent }),
  cancelLogin: () => invoke<null>("account_login_cancel"),
  reopenLogin: () => invoke<null>("account_login_reopen"),
  logout: () => invoke<AccountSnapshot>("account_logout"),
  setServer: (url: string) => invoke<AccountSnapshot>("account_set_server", { url }),
};
