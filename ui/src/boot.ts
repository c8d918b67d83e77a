import { useEffect } from "react";
import { languageStore, loadAllCatalogues } from "./i18n/i18n";
import { runMode } from "./lib/ipc";
import { appCommands } from "./lib/commands/app";
import { refreshHosts } from "./lib/workspace";
import { loadHostsMeta } from "./lib/hostsMeta";
import { loadTerminalSettings } from "./lib/terminalSettings";
import { refreshAccount } from "./lib/account";
import { startSync } from "./lib/sync/store";
import { startUpdateChecker } from "./lib/update";
import { backendLocaleStore } from "./lib/backendLocale";
import { adoptRunsAtStart } from "./lib/diag/store";
import { prefetchPages, preloadWhenIdle } from "./lib/pages";

// The other language's texts, so that a first switch to it answers at once.
preloadWhenIdle(loadAllCatalogues);

/**
 * Start-up work of the root component: tells the back end the interface language, now and after
 * every change, and loads the other pages' code once the first page is painted.
 */
export function useBoot(): void {
  useEffect(() => {
    if (runMode() === "plain") return;
    void refreshHosts();
    void loadHostsMeta();
    void loadTerminalSettings();
    void refreshAccount();
    startSync();
    const stopChecker = startUpdateChecker();
    void adoptRunsAtStart();
    // Under the interface's unit tests every page is already at hand, and loading them all in
    // each test's page would only outlive it.
    const stopPrefetch = import.meta.env.MODE === "test" ? () => {} : prefetchPages();
    let last: string | null = null;
    const push = () => {
      const { locale } = languageStore.get();
      if (locale === last) return;
      last = locale;
      appCommands.setLocale(locale).catch(() => {}).finally(() => backendLocaleStore.set({ locale }));
    };
    push();
    const stopLanguage = languageStore.subscribe(push);
    return () => {
      stopLanguage();
      stopChecker();
      stopPrefetch();
    };
  }, []);
}
