import { useEffect, useId, useRef, useState } from "react";
import { formatNumber, useT } from "../../i18n/i18n";
import { BASELINE, CHART_HEIGHT, chartGeometry } from "../../lib/diag/chart";
import { MAX_POINTS, msText } from "../../lib/diag/rules";

/** The width of an element, followed as it is resized. */
function useWidth<T extends HTMLElement>(): [React.RefObject<T | null>, number] {
  const ref = useRef<T | null>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return [ref, width];
}

const oneDecimal = (v: number) => formatNumber(v, { maximumFractionDigits: 1 });

export function LatencyChart({ points }: { points: (number | null)[] }) {
  const t = useT();
  const gradient = useId();
  const [box, width] = useWidth<HTMLDivElement>();
  const newest = points.length > 0 ? points[points.length - 1] : undefined;
  const answered = points.filter((p): p is number => p !== null);
  const lost = points.length - answered.length;
  const g = chartGeometry(points, Math.max(width, 1));
  const now = newest === undefined ? t("common.none") : newest === null ? t("diag.chart.lost") : msText(newest);
  const label = t("diag.chart.label", {
    count: points.length,
    min: answered.length ? msText(Math.min(...answered)) : t("common.none"),
    max: answered.length ? msText(Math.max(...answered)) : t("common.none"),
    last: now, lost,
  });
  return (
    <section className="rounded-xl border border-line bg-card p-4" data-testid="diag-chart">
      <div className="mb-2 flex items-baseline gap-2">
        <h4 className="text-sm font-semibold">{t("diag.chart.title")}</h4>
        <span className="text-xs text-muted">{t("diag.chart.caption", { count: Math.min(points.length, MAX_POINTS), limit: MAX_POINTS })}</span>
        <span className="flex-1" />
        <span className="text-xs text-muted">{t("diag.chart.current")}</span>
        <span className={`font-mono text-sm ${newest === null ? "text-danger" : ""}`} data-testid="diag-chart-now">{now}</span>
      </div>
      <div ref={box} style={{ height: CHART_HEIGHT }}>
        {points.length === 0 ? (
          <div className="flex h-full items-center justify-center rounded-lg border border-dashed border-line text-xs text-muted">{t("diag.chart.empty")}</div>
        ) : width > 0 && (
          <svg role="img" aria-label={label} width={width} height={CHART_HEIGHT} viewBox={`0 0 ${width} ${CHART_HEIGHT}`} data-testid="diag-chart-svg"
            className="overflow-visible text-accent-text">
            <defs>
              <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
                <stop offset="0%" stopColor="currentColor" stopOpacity="0.28" />
                <stop offset="100%" stopColor="currentColor" stopOpacity="0" />
              </linearGradient>
            </defs>
            <line x1={0} x2={width} y1={10} y2={10} stroke="var(--color-line, #8884)" strokeDasharray="3 4" />
            <line x1={0} x2={width} y1={60} y2={60} stroke="var(--color-line, #8884)" strokeDasharray="3 4" />
            <line x1={0} x2={width} y1={BASELINE} y2={BASELINE} stroke="var(--color-line, #8884)" />
            <text x={2} y={8} fontSize={10} className="fill-current text-muted" data-testid="diag-chart-scale">{t("diag.units.ms", { value: oneDecimal(g.scale) })}</text>
            <text x={2} y={BASELINE - 2} fontSize={10} className="fill-current text-muted">{t("diag.units.ms", { value: oneDecimal(0) })}</text>
            {g.lines.map((l, i) => (
              <g key={i} data-testid="diag-chart-run">
                <path d={l.area} fill={`url(#${gradient})`} />
                <path d={l.line} fill="none" stroke="currentColor" strokeWidth={1.75} strokeLinejoin="round" strokeLinecap="round" />
              </g>
            ))}
            {g.dots.map((d, i) => <circle key={i} cx={d.x} cy={d.y} r={2.25} fill="currentColor" data-testid="diag-chart-dot" />)}
            {g.losses.map((x, i) => <rect key={i} x={x - 1} y={112} width={2} height={8} className="fill-danger" data-testid="diag-chart-loss" />)}
          </svg>
        )}
      </div>
      <div className="mt-2 flex items-center gap-4 text-[11px] text-muted">
        <span className="flex items-center gap-1"><span className="h-0.5 w-4 rounded bg-accent" />{t("diag.chart.latency")}</span>
        <span className="flex items-center gap-1"><span className="h-2.5 w-0.5 bg-danger" />{t("diag.chart.lost")}</span>
      </div>
    </section>
  );
}
