// The run label and the plain-text report that "Copy result" puts on the clipboard.
import { formatDateTime, formatTimeSeconds, translate } from "../../i18n/i18n";
import { endpoint, msNumber, msText, percentText, summaryOf, tcpResultText, MAX_ROWS } from "./rules";
import type { DiagRow, DiagRunView } from "./store";

/** The target (a TCP run's endpoint), with the address in parentheses when it differs. */
export function runLabel(run: Pick<DiagRunView, "kind" | "target" | "port" | "address">): string {
  const base = run.kind === "tcp" && run.port !== null ? endpoint(run.target, run.port) : run.target;
  return run.address && run.address !== run.target ? `${base} (${run.address})` : base;
}

const star = "*";

export function hopTimes(row: Extract<DiagRow, { kind: "hop" }>): string {
  if (row.rttMs.length === 0) return star;
  return row.rttMs.map((t) => (t === null ? star : msNumber(t))).join("  ");
}

function rowLine(row: DiagRow): string {
  if (row.kind === "hop") return translate("diag.report.hop", { hop: row.hop, address: row.address ?? star, rtt: hopTimes(row) });
  const time = formatTimeSeconds(row.at);
  if (row.kind === "tcp") {
    return translate("diag.report.tcp", { seq: row.seq, time, result: tcpResultText(row.ok, row.error), rtt: msText(row.rttMs) });
  }
  if (row.rttMs === null) return translate("diag.report.probeLost", { seq: row.seq, time });
  const params = { seq: row.seq, time, address: row.address || translate("common.none"), rtt: msText(row.rttMs) };
  return row.ttl !== null ? translate("diag.report.probeTtl", { ...params, ttl: row.ttl }) : translate("diag.report.probe", params);
}

export function buildReport(run: DiagRunView): string {
  const lines = [
    translate(`diag.report.title.${run.kind}`, { target: runLabel(run) }),
    translate("diag.report.started", { at: formatDateTime(run.startedAt) }),
  ];
  if (run.dropped > 0) lines.push(translate("diag.report.dropped", { count: run.dropped, limit: MAX_ROWS }));
  lines.push("");
  for (const row of run.rows) lines.push(rowLine(row));
  if (run.error) lines.push("", translate("diag.report.error", { message: run.error.message }));
  lines.push("");
  if (run.kind === "traceroute") {
    const hops = run.rows.filter((r) => r.kind === "hop");
    lines.push(translate("diag.report.route", { hops: hops.length, answered: hops.filter((h) => h.kind === "hop" && h.address !== null).length }));
  } else {
    const s = summaryOf(run.totals);
    lines.push(translate("diag.report.summary", {
      sent: s.sent, received: s.received, loss: percentText(s.lossPct ?? 0), min: msNumber(s.minMs), avg: msNumber(s.avgMs),
      max: msNumber(s.maxMs), jitter: msNumber(s.jitterMs),
    }));
  }
  return lines.join("\n");
}
