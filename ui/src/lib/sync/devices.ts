// Order and names of the account's devices.
import type { Device } from "../commands/sync";

const PLATFORMS: Record<string, string> = { windows: "Windows", macos: "macOS", linux: "Linux", ios: "iOS", android: "Android" };

export function platformName(platform: string): string {
  return PLATFORMS[platform.toLowerCase()] ?? platform;
}

const activity = (d: Device): number => d.lastSeenAt ?? d.lastSyncAt ?? 0;

/** This computer first, then devices not revoked, then the most recently active. */
export function sortDevices(devices: readonly Device[]): Device[] {
  return [...devices].sort((a, b) =>
    Number(b.current) - Number(a.current) || Number(a.revoked) - Number(b.revoked) || activity(b) - activity(a));
}
