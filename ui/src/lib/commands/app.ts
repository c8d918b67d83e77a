import { invoke } from "../ipc";

export interface AppInfo {
  name: string;
  version: string;
  commit: string;
  commitShort: string;
  dirty: boolean;
  buildDate: string;
  os: string;
  arch: string;
}

export type LocalePreference = "system" | "ru" | "en";

export interface AppSettings {
  locale: LocalePreference;
  notifications: { system: boolean };
  updatedAt: number;
}

export interface AppSettingsInput {
  locale: LocalePreference;
  notifications: { system: boolean };
  updatedAt?: number;
}

// Application area: names the commands and builds their argument objects, nothing more.
export const appCommands = {
  getAppInfo: () => invoke<AppInfo>("get_app_info"),
  openUrl: (url: string) => invoke<null>("app_open_url", { url }),
  settingsGet: () => invoke<AppSettings>("app_settings_get"),
  settingsSet: (settings: AppSettingsInput) => invoke<AppSettings>("app_settings_set", { settings }),
  setLocale: (locale: "ru" | "en") => invoke<null>("app_set_locale", { locale }),
};
