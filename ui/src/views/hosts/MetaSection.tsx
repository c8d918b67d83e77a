import { useEffect, useId, useState } from "react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { hostsMetaStore, parseTags } from "../../lib/hostsMeta";
import { THEMES, themeById } from "../../lib/terminal/themes";
import type { HostMeta } from "../../lib/commands/stores";
import { ColorPicker, OsPicker, OsTile, osName } from "./MetaPickers";

const field = "h-8 w-full rounded-md border border-line bg-page px-2 text-sm disabled:opacity-60";

/** The drawer's group and appearance section: stored in the app, never in ~/.ssh/config. */
export function MetaSection({ meta, guess, disabled, onChange }: {
  meta: HostMeta; guess: string | null; disabled: boolean; onChange: (meta: HostMeta) => void;
}) {
  const t = useT();
  const groups = useStore(hostsMetaStore, (s) => s.doc?.groups) ?? [];
  const [tagsText, setTagsText] = useState(meta.tags.join(", "));
  const [osOpen, setOsOpen] = useState(false);
  const ids = { group: useId(), theme: useId(), tags: useId(), notes: useId() };
  useEffect(() => {
    setTagsText((cur) => (parseTags(cur).join(",") === meta.tags.join(",") ? cur : meta.tags.join(", ")));
  }, [meta.tags]);
  const set = (patch: Partial<HostMeta>) => onChange({ ...meta, ...patch });
  const knownTheme = meta.terminalTheme === null || themeById(meta.terminalTheme) !== undefined;
  const os = meta.os;
  return (
    <section className="mt-6 rounded-xl border border-line p-4" data-testid="drawer-meta">
      <h4 className="text-sm font-semibold">{t("hosts.drawer.metaTitle")}</h4>
      <p className="mt-0.5 text-xs text-muted">{t("hosts.drawer.metaDescription")}</p>
      <div className="mt-4 grid grid-cols-2 gap-3">
        <div>
          <label htmlFor={ids.group} className="mb-1 block text-xs font-medium">{t("hosts.meta.group")}</label>
          <select id={ids.group} value={meta.group ?? ""} disabled={disabled} className={field} data-testid="drawer-group"
            onChange={(e) => set({ group: e.target.value === "" ? null : e.target.value })}>
            <option value="">{t("hosts.meta.noGroup")}</option>
            {groups.map((g) => <option key={g.id} value={g.id}>{g.name}</option>)}
          </select>
        </div>
        <div>
          <label htmlFor={ids.theme} className="mb-1 block text-xs font-medium">{t("hosts.meta.theme")}</label>
          <select id={ids.theme} value={meta.terminalTheme ?? ""} disabled={disabled} className={field} data-testid="drawer-theme"
            onChange={(e) => set({ terminalTheme: e.target.value === "" ? null : e.target.value })}>
            <option value="">{t("hosts.meta.defaultTheme")}</option>
            {THEMES.map((th) => <option key={th.id} value={th.id}>{th.name}</option>)}
            {!knownTheme && <option value={meta.terminalTheme!}>{meta.terminalTheme}</option>}
          </select>
        </div>
        <div className="col-span-2">
          <label htmlFor={ids.tags} className="mb-1 block text-xs font-medium">{t("hosts.meta.tags")}</label>
          <input id={ids.tags} value={tagsText} disabled={disabled} spellCheck={false} placeholder="prod, db, eu-west" className={field}
            data-testid="drawer-tags" onChange={(e) => { setTagsText(e.target.value); set({ tags: parseTags(e.target.value) }); }}
            onBlur={() => setTagsText(meta.tags.join(", "))} />
          <div className="mt-1 text-xs text-muted">{t("hosts.meta.tagsHint")}</div>
        </div>
        <div className="col-span-2">
          <div className="mb-1 flex items-center justify-between">
            <span className="text-xs font-medium">{t("hosts.meta.os")}</span>
            <button type="button" className="text-xs text-accent-text hover:underline" onClick={() => setOsOpen((o) => !o)} data-testid="drawer-os-toggle">
              {t(osOpen ? "hosts.meta.collapse" : "hosts.meta.choose")}
            </button>
          </div>
          {osOpen ? <OsPicker value={os} guess={guess} color={meta.color} columns={2} onChange={(v) => set({ os: v })} /> : (
            <div className="flex items-center gap-2 text-sm">
              <OsTile os={os ?? guess} color={meta.color} />
              <span>{os ? osName(t, os) : guess ? t("hosts.meta.osGuessed", { os: osName(t, guess) }) : t("hosts.meta.osNone")}</span>
            </div>
          )}
        </div>
        <div className="col-span-2">
          <div className="mb-1 text-xs font-medium">{t("hosts.meta.tileColor")}</div>
          <ColorPicker value={meta.color} noneLabel={t("hosts.look.osColor")} label={t("hosts.meta.tileColor")} onChange={(c) => set({ color: c })} />
        </div>
        <div className="col-span-2">
          <label htmlFor={ids.notes} className="mb-1 block text-xs font-medium">{t("hosts.meta.notes")}</label>
          <textarea id={ids.notes} rows={3} value={meta.notes} disabled={disabled} placeholder={t("hosts.meta.notesPlaceholder")}
            onChange={(e) => set({ notes: e.target.value })} data-testid="drawer-notes"
            className="w-full resize-y rounded-md border border-line bg-page px-2 py-1.5 text-sm disabled:opacity-60" />
        </div>
      </div>
    </section>
  );
}
