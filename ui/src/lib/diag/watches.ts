// What the page does when a run's target comes up or goes down, when a run fails, and when a
// watch ends: log entries and in-app toasts (the desktop notifications come from the back end).
import { translate } from "../../i18n/i18n";
import { describeError } from "../errors";
import { notSupported } from "../hostRules";
import { showToast, type ToastAction } from "../toasts";
import { appendLog, openTerminal, sshErrorText } from "../workspace";
import { isCancelled } from "../errors";
import { endpoint } from "./rules";
import {
  canStartDiagRun, hostOf, isWatch, openDiagnostics, startDiagRun, type DiagRunView,
} from "./store";

/** The run label of ping notices: the target with its address in parentheses when that differs. */
export function pingLabel(run: Pick<DiagRunView, "target" | "address">): string {
  return run.address && run.address !== run.target ? `${run.target} (${run.address})` : run.target;
}

function actions(run: DiagRunView): ToastAction[] {
  const list: ToastAction[] = [];
  const host = hostOf(run.target);
  if (host && notSupported(host) === null) {
    list.push({
      label: translate("diag.toast.connect"),
      run: () => {
        openTerminal(run.target).catch((error) => {
          if (isCancelled(error)) return;
          const { text, detail } = sshErrorText(error);
          showToast(detail ? { tone: "error", text, detail } : { tone: "error", text });
        });
      },
    });
  }
  list.push({ label: translate("diag.toast.open"), run: () => openDiagnostics({ runKey: run.key }) });
  return list;
}

export interface ReachabilityTexts {
  toast: string | null;
  log: string;
}

/** The toast and log texts of a state change of a ping or TCP run. */
export function reachabilityTexts(run: DiagRunView, initial: boolean): ReachabilityTexts {
  const up = run.state === "up";
  if (run.kind === "tcp") {
    const sshPort = hostOf(run.target)?.port ?? 22;
    const port = run.port ?? sshPort;
    const ep = endpoint(run.target, port);
    if (initial) {
      return {
        toast: up ? translate("diag.toast.alreadyUp", { target: ep }) : null,
        log: translate(up ? "diag.log.tcpInitialUp" : "diag.log.tcpInitialDown", { port }),
      };
    }
    const ssh = port === sshPort;
    return {
      toast: translate(ssh ? (up ? "diag.toast.sshUp" : "diag.toast.sshDown") : up ? "diag.toast.portUp" : "diag.toast.portDown", { endpoint: ep }),
      log: translate(up ? "diag.log.tcpUp" : "diag.log.tcpDown", { port }),
    };
  }
  if (initial) {
    return {
      toast: up ? translate("diag.toast.alreadyUp", { target: pingLabel(run) }) : null,
      log: translate(up ? "diag.log.pingInitialUp" : "diag.log.pingInitialDown"),
    };
  }
  return {
    toast: up ? translate("diag.toast.pingUp", { target: pingLabel(run) }) : translate("diag.toast.pingDown", { target: run.target }),
    log: translate(up ? "diag.log.pingUp" : "diag.log.pingDown"),
  };
}

export function reportReachability(run: DiagRunView, initial: boolean): void {
  if (run.kind === "traceroute" || run.state === "unknown") return;
  const up = run.state === "up";
  const texts = reachabilityTexts(run, initial);
  if (isWatch(run) || !initial) appendLog({ level: up ? "info" : "warn", alias: run.target, message: texts.log });
  const asked = up ? run.notify.onUp : run.notify.onDown;
  if (!asked || texts.toast === null) return;
  if (initial && !up) return;
  showToast({ tone: initial ? "info" : up ? "success" : "warn", text: texts.toast, actions: actions(run) });
}

export function reportFailure(run: DiagRunView, error: { kind: string; message: string }): void {
  const { text, detail } = describeError(error);
  appendLog({
    level: "error", alias: run.target,
    message: translate("diag.log.failed", { kind: translate(`diag.kinds.${run.kind}`), error: text }),
    ...(detail ? { detail } : {}),
  });
  if (isWatch(run)) showToast({ tone: "error", text: translate("diag.toast.watchFailed", { target: run.target }), detail: text, actions: actions(run) });
}

export function reportWatchEnd(run: DiagRunView): void {
  if (isWatch(run) && run.status === "done" && run.state !== "up") {
    appendLog({ level: "info", alias: run.target, message: translate("diag.log.watchEnded") });
  }
}

/** The host menu's "Wait until available": a continuous ping that ends with a notice once the host answers. */
export function waitUntilAvailable(alias: string): void {
  if (!canStartDiagRun()) {
    showToast({
      tone: "warn", text: translate("diag.actions.limit"),
      actions: [{ label: translate("diag.toast.open"), run: () => openDiagnostics() }],
    });
    return;
  }
  const key = startDiagRun("ping", { target: alias, count: 0, intervalMs: 1000, notify: { onUp: true, onDown: false, stopOnUp: true } });
  if (key === null) return;
  showToast({
    tone: "info", text: translate("diag.toast.waiting", { target: alias }),
    actions: [{ label: translate("diag.toast.open"), run: () => openDiagnostics({ runKey: key }) }],
  });
}


