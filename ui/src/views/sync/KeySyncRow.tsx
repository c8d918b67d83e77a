import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { openSettings } from "../../lib/workspace";
import { syncStore } from "../../lib/sync/store";
import { isActive, itemReason } from "../../lib/sync/rules";
import { Badge } from "../../components/ui";
import { DecisionButtons, ItemBadge, PolicySelect } from "./parts";

/** The sync row under a key card of the keychain page, while sync is set up. */
export function KeySyncRow({ name }: { name: string }) {
  const t = useT();
  const view = useStore(syncStore, (s) => s.view);
  if (view === null || !isActive(view)) return null;
  const locked = view.status === "locked";
  const item = view.items.find((i) => i.kind === "sshKey" && i.name === name);
  return (
    <div className="mt-3 border-t border-line pt-3" data-testid="key-sync-row">
      <div className="flex items-center justify-between gap-2">
        <span className="text-xs font-medium text-muted">{t("sync.keyRow.title")}</span>
        {item ? <ItemBadge item={item} /> : <Badge tone="muted">{locked ? t("sync.status.locked.title") : t("sync.keyRow.notChecked")}</Badge>}
      </div>
      {item && (
        <div className="mt-2">
          {item.status === "ask" ? <DecisionButtons item={item} disabled={locked} small />
            : item.status === "conflict" || item.status === "missingLocal" ? (
              <button type="button" disabled={locked} onClick={() => openSettings("sync")} className="text-xs text-accent-text underline disabled:opacity-50"
                data-testid="key-sync-resolve">{t("sync.keyRow.resolveInSettings")}</button>
            ) : item.status === "notSynced" ? (
              <p className="break-all text-xs text-warn" data-testid="key-sync-reason">{itemReason(item)}</p>
            ) : item.status !== "deletedElsewhere" ? <PolicySelect item={item} disabled={locked} wide /> : null}
        </div>
      )}
    </div>
  );
}
