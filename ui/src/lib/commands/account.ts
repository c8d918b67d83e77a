import { invoke } from "../ipc";

export interface AccountSnapshot {
  signedIn: boolean;
  user: { id: string; email: string; name: string; nickname: string } | null;
  server: string;
  deviceId: string;
  deviceName: string;
}

// Account area. The sign-in views add their calls here.
export const accountCommands = {
  state: () => invoke<AccountSnapshot>("account_state"),
};
