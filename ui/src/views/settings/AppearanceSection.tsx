import { Check } from "lucide-react";
import { useEffect, useState } from "react";
import {
  LANGUAGE_NAMES, setLanguagePreference, systemLanguage, useLanguage, useT, type Preference,
} from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import {
  ACCENT_COLOURS, ACCENTS, setAccent, setThemePreference, themeStore, type Accent, type ThemePreference,
} from "../../lib/theme";
import { runMode } from "../../lib/ipc";
import { appCommands, type AppSettings } from "../../lib/commands/app";
import { Card, InlineError, Row, SectionHeader, SegmentedControl, SubHeading, useRovingChoice } from "../../components/ui";
import { Switch } from "../../components/Switch";

export function LanguageChoice({ small }: { small?: boolean }) {
  const t = useT();
  const { preference } = useLanguage();
  return (
    <SegmentedControl<Preference>
      small={small}
      label={t("locale.labelHint")}
      value={preference}
      onChange={setLanguagePreference}
      testId="language-choice"
      options={[
        { value: "system", label: t("locale.system"), title: t("locale.systemResolved", { language: LANGUAGE_NAMES[systemLanguage()] }), testId: "language-system" },
        { value: "ru", label: LANGUAGE_NAMES.ru, lang: "ru", testId: "language-ru" },
        { value: "en", label: LANGUAGE_NAMES.en, lang: "en", testId: "language-en" },
      ]}
    />
  );
}

const THEME_ORDER: ThemePreference[] = ["light", "dark", "system"];

function Miniature({ dark }: { dark: boolean }) {
  const bg = dark ? "#0f1424" : "#eef1f7";
  const card = dark ? "#171d2e" : "#fff";
  return (
    <div className="h-full w-full" style={{ background: bg }}>
      <div className="h-2.5" style={{ background: card }} />
      <div className="flex gap-1 p-1.5">
        <div className="h-8 w-5 rounded-sm" style={{ background: card }} />
        <div className="flex-1 space-y-1">
          <div className="h-2 w-3/4 rounded-sm bg-accent" />
          <div className="h-5 rounded-sm" style={{ background: card }} />
        </div>
      </div>
    </div>
  );
}

function ThemeCards() {
  const t = useT();
  const preference = useStore(themeStore, (s) => s.preference);
  const { onKeyDown, register } = useRovingChoice(THEME_ORDER, preference, setThemePreference);
  return (
    <div role="radiogroup" aria-label={t("theme.label")} onKeyDown={onKeyDown} className="grid grid-cols-3 gap-3" data-testid="theme-choice">
      {THEME_ORDER.map((id, i) => {
        const on = id === preference;
        return (
          <button key={id} ref={register(i)} type="button" role="radio" aria-checked={on} tabIndex={on ? 0 : -1}
            data-testid={`theme-${id}`} onClick={() => setThemePreference(id)}
            className={`overflow-hidden rounded-lg border text-left ${on ? "border-accent ring-2 ring-accent-soft" : "border-line"}`}>
            <div className="relative h-16">
              {id === "system" ? (
                <div className="flex h-full">
                  <div className="w-1/2 overflow-hidden"><div className="w-[200%]"><Miniature dark={false} /></div></div>
                  <div className="w-1/2 overflow-hidden"><div className="-ml-[100%] w-[200%]"><Miniature dark /></div></div>
                </div>
              ) : <Miniature dark={id === "dark"} />}
            </div>
            <div className="flex items-center justify-between bg-card px-2.5 py-1.5 text-sm">
              {t(`theme.${id}`)}
              {on && <Check size={14} className="text-accent-text" />}
            </div>
          </button>
        );
      })}
    </div>
  );
}

function AccentSwatches() {
  const t = useT();
  const accent = useStore(themeStore, (s) => s.accent);
  const { onKeyDown, register } = useRovingChoice<Accent>(ACCENTS, accent, setAccent);
  return (
    <div role="radiogroup" aria-label={t("theme.accent")} onKeyDown={onKeyDown} className="flex flex-wrap gap-3" data-testid="accent-choice">
      {ACCENTS.map((id, i) => {
        const on = id === accent;
        return (
          <button key={id} ref={register(i)} type="button" role="radio" aria-checked={on} tabIndex={on ? 0 : -1}
            aria-label={t(`theme.accents.${id}`)} title={t(`theme.accents.${id}`)} data-testid={`accent-${id}`}
            onClick={() => setAccent(id)} style={{ background: ACCENT_COLOURS[id] }}
            className={`flex h-8 w-8 items-center justify-center rounded-full text-white ${on ? "ring-2 ring-offset-2 ring-offset-card" : ""}`}>
            {on && <Check size={16} />}
          </button>
        );
      })}
    </div>
  );
}

function Preview() {
  const t = useT();
  return (
    <div aria-hidden="true" className="pointer-events-none overflow-hidden rounded-lg border border-line bg-page">
      <div className="flex items-center gap-2 border-b border-line bg-card px-2 py-1.5 text-xs">
        <span className="rounded bg-accent-soft px-2 py-0.5 font-medium text-accent-text">{t("shell.connections")}</span>
        <span className="px-2 text-muted">SFTP</span>
      </div>
      <div className="flex">
        <div className="w-32 space-y-1 border-r border-line bg-card p-2 text-xs">
          <div className="rounded bg-accent-soft px-2 py-1 text-accent-text">{t("connections.nav.hosts")}</div>
          <div className="px-2 py-1">{t("connections.nav.keychain")}</div>
        </div>
        <div className="flex flex-1 flex-wrap items-start gap-2 p-3">
          {["web-01", "db-01"].map((name) => (
            <div key={name} className="w-32 rounded-lg border border-line bg-card p-2 text-xs">
              <div className="font-medium">{name}</div>
              <div className="mt-2 inline-block rounded bg-accent px-2 py-0.5 text-white">{t("settings.appearance.previewConnect")}</div>
            </div>
          ))}
          <div className="flex w-full items-center gap-2 text-xs">
            <Switch checked label={t("settings.appearance.previewSwitch")} />
            {t("settings.appearance.previewSwitch")}
            <span className="rounded-full bg-green-500/15 px-2 py-0.5 text-ok">{t("sync.status.idle.title")}</span>
          </div>
        </div>
      </div>
    </div>
  );
}

function NotificationSetting() {
  const t = useT();
  const inApp = runMode() !== "plain";
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [value, setValue] = useState(true);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    if (!inApp) return;
    let live = true;
    appCommands.settingsGet().then(
      (s) => { if (live) { setSettings(s); setValue(s.notifications.system); } },
      () => { if (live) setFailed(true); },
    );
    return () => { live = false; };
  }, [inApp]);

  const toggle = async (next: boolean) => {
    const before = value;
    setValue(next);
    setSaving(true);
    setFailed(false);
    try {
      const current = await appCommands.settingsGet();
      const saved = await appCommands.settingsSet({ locale: current.locale, notifications: { system: next } });
      setSettings(saved);
      setValue(saved.notifications.system);
    } catch {
      setValue(before);
      setFailed(true);
    } finally {
      setSaving(false);
    }
  };

  return (
    <>
      <SubHeading>{t("settings.notifications.title")}</SubHeading>
      <Card>
        <Row label={t("settings.notifications.system")} hint={t("settings.notifications.systemHint")}
          control={(hintId) => (
            <Switch checked={inApp ? value : true} onCheckedChange={toggle} disabled={!inApp || settings === null || saving}
              label={t("settings.notifications.system")} describedBy={hintId} testId="notifications-switch" />
          )} />
      </Card>
      {failed && <InlineError text={t("settings.notifications.saveFailed")} testId="notifications-error" />}
    </>
  );
}

export function AppearanceSection() {
  const t = useT();
  const { locale } = useLanguage();
  const { preference, accent } = useStore(themeStore, (s) => s);
  return (
    <div>
      <SectionHeader title={t("settings.sections.appearance")} description={t("settings.appearance.description")} />
      <SubHeading aside={<span data-testid="language-current">{LANGUAGE_NAMES[locale]}</span>}>{t("settings.appearance.language")}</SubHeading>
      <LanguageChoice />
      <p className="mt-2 text-xs text-muted">{t("settings.appearance.languageHint")}</p>
      <SubHeading aside={t(`theme.${preference}`)}>{t("settings.appearance.theme")}</SubHeading>
      <ThemeCards />
      <SubHeading aside={t(`theme.accents.${accent}`)}>{t("theme.accent")}</SubHeading>
      <AccentSwatches />
      <SubHeading>{t("settings.appearance.preview")}</SubHeading>
      <Preview />
      <p className="mt-2 text-xs text-muted">{t("settings.appearance.terminalNote")}</p>
      <NotificationSetting />
    </div>
  );
}
