import * as DM from "@radix-ui/react-dropdown-menu";
import { KeyRound, Plus, X } from "lucide-react";
import { useCallback, useEffect, useState, type KeyboardEvent } from "react";
import { useT } from "../../i18n/i18n";
import { useRichT } from "../../i18n/rich";
import { sshCommands, type SshKeyInfo } from "../../lib/commands/ssh";
import { kindLabel } from "../../lib/keys";
import { alsoTried, type ParsedConfig } from "../../lib/sshConfig/model";
import { valueProblem } from "../../lib/sshConfig/problems";
import { useOverlay } from "../../lib/overlayHooks";
import { Button } from "../../components/ui";
import { menuContent } from "../hosts/HostMenu";
import { blockRef, inputClass } from "./fields";

/** "~/.ssh/" and the private path inside the keys folder, else the private path. */
export function displayPath(dir: string, privatePath: string): string {
  const norm = (p: string) => p.replace(/\\/g, "/");
  const d = norm(dir).replace(/\/+$/, "");
  const p = norm(privatePath);
  return p.startsWith(`${d}/`) ? `~/.ssh/${p.slice(d.length + 1)}` : privatePath;
}

const describe = (t: (k: string) => string, k: SshKeyInfo) =>
  [kindLabel(k) ?? t("keys.unknownFormat"), k.comment, k.encrypted ? t("config.form.withPassphrase") : null].filter(Boolean).join(" · ");

export function IdentityFiles({ parsed, index, disabled, onSet }: {
  parsed: ParsedConfig; index: number; disabled?: boolean; onSet: (values: string[]) => void;
}) {
  const t = useT();
  const rich = useRichT();
  const [keys, setKeys] = useState<{ dir: string; keys: SshKeyInfo[] } | null>(null);
  const [loading, setLoading] = useState(false);
  const [menu, setMenu] = useState(false);
  const [manual, setManual] = useState<string | null>(null);
  useOverlay(menu);
  const load = useCallback(async () => {
    setLoading(true);
    try {
      const list = await sshCommands.keys();
      setKeys({ dir: list.dir, keys: list.keys.filter((k) => k.privatePath !== null) });
    } catch {
      setKeys({ dir: "", keys: [] });
    }
    setLoading(false);
  }, []);
  useEffect(() => { void load(); }, [load]);

  // The values as they are, not as written: they are written again (and quoted) when the list changes.
  const values = parsed.blocks[index].directives.filter((d) => d.key === "identityfile").map((d) => d.args.join(" "));
  const withPaths = (keys?.keys ?? []).map((k) => ({ key: k, display: displayPath(keys!.dir, k.privatePath!) }));
  const match = (v: string) => withPaths.find((k) => k.display === v || k.key.privatePath === v);
  const others = withPaths.filter((k) => !values.includes(k.display));
  const tried = alsoTried(parsed, index);
  const manualProblem = manual !== null ? valueProblem("identityfile", manual) : null;
  const addManual = () => {
    if (manual === null || manual.trim() === "" || manualProblem) return;
    onSet([...values, manual.trim()]);
    setManual(null);
  };
  const onManualKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); setManual(null); }
    if (e.key === "Enter") { e.preventDefault(); addManual(); }
  };

  return (
    <div data-testid="config-identity-files">
      <div className="mb-1 text-xs font-medium">{t("config.form.identityFiles")}</div>
      <ul className="space-y-1">
        {values.map((v, i) => {
          const k = keys ? match(v) : undefined;
          return (
            <li key={`${i}:${v}`} className="flex items-center gap-2 rounded-md border border-line px-2 py-1.5" data-testid="config-identity-row">
              <KeyRound size={14} className="shrink-0 text-muted" />
              <div className="min-w-0 flex-1">
                <div className="truncate font-mono text-xs" data-selectable>{v}</div>
                {keys && (k ? <div className="truncate text-[11px] text-muted">{describe(t, k.key)}</div>
                  : <div className="text-[11px] text-warn">{t("config.form.keyMissing")}</div>)}
              </div>
              <button type="button" disabled={disabled} aria-label={t("config.form.removeKey", { path: v })} title={t("config.form.removeFromBlock")}
                onClick={() => onSet(values.filter((_, j) => j !== i))} className="rounded p-1 text-muted hover:bg-hover hover:text-fg"><X size={13} /></button>
            </li>
          );
        })}
      </ul>
      {manual === null ? (
        <DM.Root open={menu} onOpenChange={(o) => { setMenu(o); if (o) void load(); }}>
          <DM.Trigger asChild disabled={disabled}>
            <Button small className="mt-2" data-testid="config-add-key"><Plus size={13} />{t("config.form.addKey")}</Button>
          </DM.Trigger>
          <DM.Portal>
            <DM.Content align="start" className={menuContent} data-testid="config-add-key-menu">
              <DM.Label className="px-2 py-1 text-[11px] font-semibold uppercase text-muted">{t("config.form.keysInSsh")}</DM.Label>
              {loading && !keys ? <DM.Item disabled className="px-2 py-1.5 text-sm opacity-50">{t("config.form.reading")}</DM.Item>
                : others.length === 0 ? <DM.Item disabled className="px-2 py-1.5 text-sm opacity-50">{t("config.form.noOtherKeys")}</DM.Item>
                  : others.map(({ key, display }) => (
                    <DM.Item key={key.name} onSelect={() => onSet([...values, display])} data-testid="config-add-key-item" data-name={key.name}
                      className="cursor-default rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover">
                      <div className="font-mono">{key.name}</div>
                      <div className="text-[11px] text-muted">{[kindLabel(key) ?? t("keys.unknownFormat"), key.comment].filter(Boolean).join(" · ")}</div>
                    </DM.Item>
                  ))}
              <DM.Separator className="my-1 h-px bg-line" />
              <DM.Item onSelect={() => setManual("")} className="cursor-default rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover">
                {t("config.form.manualPath")}
              </DM.Item>
            </DM.Content>
          </DM.Portal>
        </DM.Root>
      ) : (
        <div className="mt-2">
          <div className="flex items-center gap-2">
            <input autoFocus value={manual} onChange={(e) => setManual(e.target.value)} onKeyDown={onManualKey} aria-label={t("config.form.keyPath")}
              placeholder="~/.ssh/id_ed25519" spellCheck={false} className={inputClass} data-testid="config-key-path" />
            <Button small disabled={manual.trim() === "" || manualProblem !== null} onClick={addManual}>{t("common.add")}</Button>
            <Button small variant="ghost" onClick={() => setManual(null)}>{t("common.cancel")}</Button>
          </div>
          {manualProblem && <div role="alert" className="mt-1 text-xs text-danger">{t(manualProblem)}</div>}
        </div>
      )}
      {tried.length > 0 && (
        <div className="mt-2 text-xs text-muted">
          {rich("config.form.alsoTried", {
            list: <>{tried.map((x, i) => (
              <span key={i}>{i > 0 && ", "}<code className="font-mono">{x.value}</code> ({blockRef(t, parsed, x.block, x.line)})</span>
            ))}</>,
          })}
        </div>
      )}
      {values.length === 0 && tried.length === 0 && <div className="mt-2 text-xs text-muted">{t("config.form.noKeys")}</div>}
    </div>
  );
}
