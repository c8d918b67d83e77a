import { Laptop, Loader2, Monitor, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useT } from "../../i18n/i18n";
import { describeError, isUnknownCommand, type ErrorText } from "../../lib/errors";
import { showToast } from "../../lib/toasts";
import { translate } from "../../i18n/i18n";
import { syncCommands, type Device } from "../../lib/commands/sync";
import { platformName, sortDevices } from "../../lib/sync/devices";
import { relativeTime } from "../../lib/relativeTime";
import { Badge, Button, InlineError } from "../../components/ui";
import { Dialog } from "../../components/Dialog";

function failure(error: unknown): ErrorText {
  return isUnknownCommand(error) ? { text: translate("sync.notBuilt"), detail: "" } : describeError(error);
}

function revokeButton(list: HTMLElement | null, deviceId: string): Element | null {
  const row = [...(list?.querySelectorAll<HTMLElement>('[data-testid="device-row"]') ?? [])].find((r) => r.dataset.device === deviceId);
  return row?.querySelector('[data-testid="device-revoke"]') ?? null;
}

// Device names are chosen by other computers: they are shown as text only.
export function DevicesCard({ lastSyncAt }: { lastSyncAt: number | null }) {
  const t = useT();
  const [list, setList] = useState<Device[] | null>(null);
  const [error, setError] = useState<ErrorText | null>(null);
  const [loading, setLoading] = useState(false);
  const [revoking, setRevoking] = useState<Device | null>(null);
  const request = useRef(0);
  const listRef = useRef<HTMLUListElement | null>(null);
  const load = useCallback(async () => {
    const id = ++request.current;
    setLoading(true);
    try {
      const next = await syncCommands.devices();
      if (id !== request.current) return;
      setList(next);
      setError(null);
    } catch (e) {
      if (id === request.current) setError(failure(e));
    } finally {
      if (id === request.current) setLoading(false);
    }
  }, []);
  useEffect(() => { void load(); }, [load, lastSyncAt]);
  const now = Date.now();
  return (
    <section className="mt-6" aria-label={t("sync.devices.title")} data-testid="sync-devices">
      <div className="mb-2 flex items-center gap-2">
        <h3 className="flex-1 text-sm font-semibold">{t("sync.devices.title")}</h3>
        <Button small variant="ghost" onClick={() => void load()} data-testid="devices-refresh">
          <RefreshCw size={13} className={loading ? "animate-spin" : ""} />{t("common.refresh")}
        </Button>
      </div>
      {error && <InlineError text={error.text} detail={error.detail} testId="devices-error" />}
      {/* The list takes the keyboard when a device's Revoke goes with the revoking. */}
      {list === null ? (!error && <p className="text-sm text-muted">{t("common.loading")}</p>) : (
        <ul ref={listRef} tabIndex={-1} aria-label={t("sync.devices.list")} data-testid="device-list"
          className="mt-2 divide-y divide-line rounded-xl border border-line bg-card outline-none focus-visible:ring-2 focus-visible:ring-accent">
          {sortDevices(list).map((d) => {
            const Icon = d.platform === "macos" ? Laptop : Monitor;
            return (
              <li key={d.deviceId} className={`flex items-center gap-3 px-4 py-2.5 ${d.revoked ? "opacity-70" : ""}`} data-testid="device-row" data-device={d.deviceId}>
                <Icon size={18} className="shrink-0 text-muted" data-testid={d.platform === "macos" ? "device-icon-laptop" : "device-icon-monitor"} />
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <span className="truncate text-sm font-medium" data-testid="device-name">{d.name}</span>
                    {d.current && <Badge tone="brand">{t("sync.devices.thisComputer")}</Badge>}
                    {d.revoked && <Badge tone="muted">{t("sync.devices.revokedBadge")}</Badge>}
                  </div>
                  <div className="truncate text-xs text-muted" data-testid="device-line">
                    {t("sync.devices.line", { platform: platformName(d.platform), version: d.appVersion, when: relativeTime(d.lastSyncAt, now) })}
                  </div>
                </div>
                {!d.current && !d.revoked && (
                  <Button small variant="ghost" className="hover:text-danger" onClick={() => setRevoking(d)} data-testid="device-revoke">
                    {t("sync.devices.revoke")}
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {revoking && <RevokeDialog device={revoking} onDone={(next) => { setList(next); setRevoking(null); }} onCancel={() => setRevoking(null)}
        returnFocus={() => revokeButton(listRef.current, revoking.deviceId) ?? listRef.current} />}
    </section>
  );
}

/** Closed, it gives the keyboard to `returnFocus()`: the device's Revoke when cancelled, the device list once it is revoked. */
function RevokeDialog({ device, onDone, onCancel, returnFocus }: {
  device: Device; onDone: (list: Device[]) => void; onCancel: () => void; returnFocus: () => Element | null | undefined;
}) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorText | null>(null);
  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      const next = await syncCommands.revokeDevice(device.deviceId);
      showToast({ tone: "success", text: t("sync.devices.revoked", { name: device.name }) });
      onDone(next);
    } catch (e) {
      setError(failure(e));
      setBusy(false);
    }
  };
  return (
    <Dialog open onOpenChange={(o) => { if (!o && !busy) onCancel(); }} closeButton={false} width="md" testId="revoke-dialog" returnFocus={returnFocus}
      title={t("sync.devices.revokeTitle", { name: device.name })} description={t("sync.devices.revokeText")}
      footer={<>
        <Button disabled={busy} onClick={onCancel} data-testid="revoke-cancel">{t("common.cancel")}</Button>
        <Button variant="solid" className="!bg-danger-solid" disabled={busy} onClick={() => void confirm()} data-testid="revoke-confirm">
          {busy && <Loader2 size={14} className="animate-spin" />}{t("sync.devices.revoke")}
        </Button>
      </>}>
      {error && <InlineError text={error.text} detail={error.detail} testId="revoke-error" />}
    </Dialog>
  );
}
