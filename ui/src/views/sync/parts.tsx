// Building blocks shared by the sync views: the password field, the strength meter, status badges
// and the policy controls of one item.
import { Eye, EyeOff } from "lucide-react";
import { useState, type InputHTMLAttributes } from "react";
import { useT } from "../../i18n/i18n";
import { toastError } from "../../lib/toasts";
import { Badge, Button } from "../../components/ui";
import type { SyncItem, SyncPolicy } from "../../lib/commands/sync";
import { syncCommands } from "../../lib/commands/sync";
import { act } from "../../lib/sync/store";
import { ITEM_TONE, itemTitle, policyOptions } from "../../lib/sync/rules";
import { passwordStrength } from "../../lib/sync/strength";

/** The places the keyboard goes to when a sync step replaces the control it was started from. */
export const syncPlaces = {
  /** The banner's action ("Sync now", "Retry", "Syncing"). */
  action: () => document.querySelector<HTMLElement>("[data-sync-action]"),
  /** The unlock form's password field. */
  unlockPassword: () => document.getElementById("unlock-password"),
};

export function PasswordField({ id, value, onChange, autoComplete, testId, ...rest }: {
  id: string; value: string; onChange: (v: string) => void; autoComplete: string; testId?: string;
} & Omit<InputHTMLAttributes<HTMLInputElement>, "onChange" | "value" | "type">) {
  const t = useT();
  const [shown, setShown] = useState(false);
  return (
    <div className="relative">
      <input id={id} type={shown ? "text" : "password"} value={value} spellCheck={false} autoComplete={autoComplete}
        onChange={(e) => onChange(e.target.value)} data-testid={testId} {...rest}
        className="h-9 w-full rounded-md border border-line bg-page pl-2 pr-9 text-sm outline-none focus:border-accent disabled:opacity-60" />
      <button type="button" aria-pressed={shown} aria-label={shown ? t("sync.password.hide") : t("sync.password.show")}
        title={shown ? t("sync.password.hide") : t("sync.password.show")} onClick={() => setShown((s) => !s)}
        data-testid={testId && `${testId}-toggle`}
        className="absolute right-1 top-1/2 -translate-y-1/2 rounded p-1 text-muted hover:bg-hover hover:text-fg">
        {shown ? <EyeOff size={15} /> : <Eye size={15} />}
      </button>
    </div>
  );
}

const BAR_COLOURS = ["bg-danger", "bg-danger", "bg-amber-500", "bg-green-500", "bg-green-700"];

export function StrengthMeter({ password }: { password: string }) {
  const t = useT();
  const result = passwordStrength(password);
  const filled = password === "" ? 0 : Math.max(1, result.score);
  return (
    <div aria-live="polite" className="mt-1.5" data-testid="strength-meter" data-score={password === "" ? "" : result.score}>
      <div className="flex gap-1" aria-hidden>
        {[0, 1, 2, 3].map((i) => (
          <span key={i} className={`h-1 flex-1 rounded-full ${i < filled ? BAR_COLOURS[result.score] : "bg-line"}`} />
        ))}
      </div>
      <div className="mt-1 flex justify-between gap-3 text-xs text-muted">
        <span>{password === "" ? t("sync.password.strengthEmpty") : t("sync.password.strength", { label: result.label.toLowerCase() })}</span>
        {result.hints[0] && <span className="text-right" data-testid="strength-hint">{result.hints[0]}</span>}
      </div>
    </div>
  );
}

export function ItemBadge({ item }: { item: SyncItem }) {
  const t = useT();
  return (
    <span title={t(`sync.itemStatus.${item.status}.hint`)} data-testid="item-status">
      <Badge tone={ITEM_TONE[item.status]}>{t(`sync.itemStatus.${item.status}.label`)}</Badge>
    </span>
  );
}

function useSetPolicy(item: SyncItem) {
  const [busy, setBusy] = useState(false);
  const set = async (policy: SyncPolicy) => {
    setBusy(true);
    try {
      await act(() => syncCommands.setPolicy(item.kind, item.name, policy));
    } catch (error) {
      toastError(error);
    } finally {
      setBusy(false);
    }
  };
  return { busy, set };
}

export function PolicySelect({ item, disabled, wide }: { item: SyncItem; disabled?: boolean; wide?: boolean }) {
  const t = useT();
  const { busy, set } = useSetPolicy(item);
  return (
    <select value={item.policy} disabled={disabled || busy} title={t(`sync.policy.${item.policy}.hint`)}
      aria-label={t("sync.items.policyLabel", { name: itemTitle(item) })} data-testid="policy-select"
      onChange={(e) => void set(e.target.value as SyncPolicy)}
      className={`h-8 rounded-md border border-line bg-card px-2 text-sm disabled:opacity-50 ${wide ? "w-full" : ""}`}>
      {policyOptions(item.kind, item.policy).map((p) => (
        <option key={p} value={p}>{t(`sync.policy.${p}.label`)}</option>
      ))}
    </select>
  );
}

export function DecisionButtons({ item, disabled, small }: { item: SyncItem; disabled?: boolean; small?: boolean }) {
  const t = useT();
  const { busy, set } = useSetPolicy(item);
  return (
    <div className="flex gap-1.5">
      <Button variant="solid" small={small} disabled={disabled || busy} onClick={() => void set("sync")} data-testid="decide-sync">
        {t("sync.policy.sync.label")}
      </Button>
      <Button small={small} disabled={disabled || busy} onClick={() => void set("thisPcOnly")} data-testid="decide-local">
        {t("sync.policy.thisPcOnly.label")}
      </Button>
    </div>
  );
}
