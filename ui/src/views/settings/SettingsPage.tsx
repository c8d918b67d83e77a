import { Info, Palette, RefreshCw, SquareTerminal, User, Users, type LucideIcon } from "lucide-react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { workspaceStore } from "../../lib/workspace";
import { availableUpdate, updateStore } from "../../lib/update";
import { AppearanceSection } from "./AppearanceSection";
import { AboutSection } from "./AboutSection";
import { TerminalSection } from "./TerminalSection";
import { AccountSection } from "./AccountSection";
import { accountStore } from "../../lib/account";
import { SyncSection } from "../sync/SyncSection";
import { OrgsSection } from "../orgs/OrgsSection";
import { syncStore } from "../../lib/sync/store";
import { attentionCounts, attentionTotal } from "../../lib/sync/rules";

export const SECTIONS = ["appearance", "terminal", "account", "sync", "orgs", "about"] as const;
export type SectionId = (typeof SECTIONS)[number];

const ICONS: Record<SectionId, LucideIcon> = {
  appearance: Palette, terminal: SquareTerminal, account: User, sync: RefreshCw, orgs: Users, about: Info,
};

export function shownSection(section: string | null): SectionId {
  return section !== null && (SECTIONS as readonly string[]).includes(section) ? (section as SectionId) : "appearance";
}

export function SettingsPage() {
  const t = useT();
  const section = shownSection(useStore(workspaceStore, (s) => s.settingsSection));
  const signedOut = useStore(accountStore, (s) => s.view?.signedIn === false);
  const signingIn = useStore(accountStore, (s) => s.login !== null);
  const updateAvailable = useStore(updateStore, (s) => availableUpdate(s) !== null);
  const syncView = useStore(syncStore, (s) => s.view);
  return (
    <div className="flex h-full" data-testid="settings-page">
      <aside className="w-60 shrink-0 border-r border-line bg-card p-3">
        <h1 className="mb-3 px-2 text-lg font-semibold">{t("settings.title")}</h1>
        <nav aria-label={t("settings.nav")} className="space-y-0.5">
          {SECTIONS.map((id) => {
            const Icon = ICONS[id];
            const on = id === section;
            return (
              <button key={id} type="button" aria-current={on ? "page" : undefined} data-testid={`settings-nav-${id}`}
                onClick={() => workspaceStore.set({ settingsSection: id })}
                className={`flex w-full items-center gap-2 rounded-md px-2.5 py-1.5 text-left text-sm ${on ? "bg-hover font-medium" : "hover:bg-hover"}`}>
                <Icon size={16} className={on ? "text-accent-text" : "text-muted"} />
                <span className="min-w-0 flex-1 truncate">{t(`settings.sections.${id}`)}</span>
                {id === "account" && (signingIn || signedOut) && (
                  <span className="text-[11px] text-muted" data-testid="settings-hint-account">
                    {signingIn ? t("settings.hint.signingIn") : t("settings.hint.signIn")}
                  </span>
                )}
                {id === "sync" && syncView && <SyncHint status={syncView.status} waiting={attentionTotal(attentionCounts(syncView.items))} />}
                {id === "about" && updateAvailable && (
                  <span className="h-2 w-2 rounded-full bg-accent" data-testid="settings-hint-update">
                    <span className="sr-only">{t("settings.hint.update")}</span>
                  </span>
                )}
              </button>
            );
          })}
        </nav>
      </aside>
      <section key={section} aria-label={t(`settings.sections.${section}`)} className="min-w-0 flex-1 overflow-y-auto"
        data-testid={`settings-section-${section}`}>
        <div className="mx-auto max-w-3xl px-8 py-8">
          {section === "appearance" ? <AppearanceSection />
            : section === "terminal" ? <TerminalSection />
            : section === "about" ? <AboutSection />
            : section === "account" ? <AccountSection />
            : section === "sync" ? <SyncSection />
              : <OrgsSection />}
        </div>
      </section>
    </div>
  );
}

function SyncHint({ status, waiting }: { status: string; waiting: number }) {
  const t = useT();
  if (waiting > 0) {
    return (
      <span className="rounded-full bg-warn-solid px-1.5 text-[11px] font-semibold text-white" data-testid="settings-hint-sync">
        {waiting}<span className="sr-only"> {t("settings.hint.needDecision")}</span>
      </span>
    );
  }
  if (status !== "offline" && status !== "error") return null;
  return (
    <span title={t(`sync.status.${status}.title`)} data-testid="settings-hint-sync"
      className={`h-2 w-2 rounded-full ${status === "offline" ? "bg-amber-500" : "bg-danger"}`}>
      <span className="sr-only">{t(status === "offline" ? "settings.hint.offline" : "settings.hint.error")}</span>
    </span>
  );
}
