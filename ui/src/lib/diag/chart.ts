// Geometry of the latency chart: a "nice" scale above the largest answer, the newest points
// right-aligned in at least 40 slots, lines and areas of consecutive answers, dots for single
// answers and marks for losses below the baseline.

export const CHART_HEIGHT = 120;
export const BASELINE = 110;
const PLOT = 100;
const MIN_SLOTS = 40;
const MAX_SLOTS = 300;
const FACTORS = [1, 1.5, 2, 3, 4, 5, 6, 8, 10];

const r2 = (v: number) => Math.round(v * 100) / 100;

/** The smallest nice value at or above v: a factor of 1, 1.5, 2, 3, 4, 5, 6, 8 or 10 times a power of ten. */
export function niceCeil(v: number): number {
  if (!Number.isFinite(v) || v <= 1) return 1;
  const t = 10 ** Math.floor(Math.log10(v));
  const f = FACTORS.find((x) => x * t >= v - 1e-9) ?? 10;
  return Number((f * t).toPrecision(6));
}

export function chartScale(points: (number | null)[]): number {
  const answered = points.filter((p): p is number => p !== null && Number.isFinite(p));
  return niceCeil(answered.length === 0 ? 1 : Math.max(...answered) * 1.15);
}

export interface ChartGeometry {
  scale: number;
  /** Runs of consecutive answers with more than one point. */
  lines: { line: string; area: string }[];
  dots: { x: number; y: number }[];
  losses: number[];
}

export function chartGeometry(all: (number | null)[], width: number): ChartGeometry {
  const points = all.slice(-MAX_SLOTS);
  const capacity = Math.min(MAX_SLOTS, Math.max(MIN_SLOTS, points.length));
  const n = points.length;
  const scale = chartScale(points);
  const x = (i: number) => r2(((capacity - n + i) * width) / (capacity - 1));
  const y = (v: number) => r2(BASELINE - (Math.min(Math.max(0, v), scale) / scale) * PLOT);
  const lines: ChartGeometry["lines"] = [];
  const dots: ChartGeometry["dots"] = [];
  const losses: number[] = [];
  let run: [number, number][] = [];
  const flush = () => {
    if (run.length === 1) dots.push({ x: run[0][0], y: run[0][1] });
    else if (run.length > 1) {
      const line = run.map(([px, py], i) => `${i === 0 ? "M" : "L"}${px},${py}`).join(" ");
      lines.push({ line, area: `${line} L${run[run.length - 1][0]},${BASELINE} L${run[0][0]},${BASELINE} Z` });
    }
    run = [];
  };
  points.forEach((v, i) => {
    if (v === null || !Number.isFinite(v)) {
      flush();
      losses.push(x(i));
    } else run.push([x(i), y(v)]);
  });
  flush();
  return { scale, lines, dots, losses };
}
