import { useEffect } from "react";
import { languageStore, loadAllCatalogues } from "./i18n/i18n";
import { runMode } from "./lib/ipc";
import { appCommands } from "./lib/commands/app";
import { refreshHosts } from "./lib/workspace";
import { loadHostsMeta } from "./lib/hostsMeta";
import { loadTerminalSettings } from "./lib/terminal/settings";
import { refreshAccount } from "./lib/account";
import { startSync } from "./lib/sync/store";
import { startUpdateChecker } from "./lib/update";
import { backendLocaleStore } from "./lib/backendLocale";
import { adoptRunsAtStart } from "./lib/diag/store";
import { afterNextPaint, prefetchPages, preloadWhenIdle } from "./lib/pages";

// The other language's texts, so that a first switch to it answers at once.
preloadWhenIdle(loadAllCatalogues);

/**
 * Start-up work of the root component: asks for what the first page draws (the hosts, their
 * looks, the account), tells the back end the interface language, now and after every change,
 * and once the first page is painted, asks for the rest and loads the other pages' code. (An
 * answer handled before the first paint delays it by the render it causes.)
 */
export function useBoot(): void {
  useEffect(() => {
    if (runMode() === "plain") return;
    void refreshHosts();
    void loadHostsMeta();
    void refreshAccount();
    const stopRest = afterNextPaint(() => {
      void loadTerminalSettings();
      startSync();
      void adoptRunsAtStart();
    });
    const stopChecker = startUpdateChecker();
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
      stopRest();
      stopChecker();
      stopPrefetch();
    };
  }, []);
}
