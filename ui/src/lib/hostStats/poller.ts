// One poller per status bar: a sample every 3 s while it is wanted, a pause of a minute after
// three failures in a row, and an end for good when the server is not supported or the
// session is gone. Pausing (hidden page, inactive tab) keeps the next due time.
import type { HostStats } from "../commands/hostStats";
import { EMPTY_METRICS, nextMetrics, PAUSE_MS, POLL_MS, type Metrics } from "./metrics";

export type Outcome = "ok" | "busy" | "unsupported" | "gone" | "error";
export const ERRORS_BEFORE_PAUSE = 3;

/** The consecutive-error count after an outcome and the delay to the next call (null: never again). */
export function nextStep(outcome: Outcome, errors: number): { errors: number; delayMs: number | null } {
  switch (outcome) {
    case "ok": return { errors: 0, delayMs: POLL_MS };
    case "busy": return { errors, delayMs: POLL_MS };
    case "unsupported": return { errors: 0, delayMs: null };
    case "gone": return { errors, delayMs: null };
    case "error": return errors + 1 >= ERRORS_BEFORE_PAUSE ? { errors: 0, delayMs: PAUSE_MS } : { errors: errors + 1, delayMs: POLL_MS };
  }
}

export function outcomeOf(error: unknown): Outcome {
  const kind = error !== null && typeof error === "object" ? (error as { kind?: unknown }).kind : undefined;
  return kind === "busy" ? "busy" : kind === "notConnected" ? "gone" : "error";
}

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class StatsPoller {
  private running = false;
  private stopped = false;
  private disposed = false;
  private inFlight = false;
  private errors = 0;
  private dueAt = 0;
  private timer: unknown = null;
  private model: Metrics = EMPTY_METRICS;

  constructor(
    private readonly sample: () => Promise<HostStats>,
    private readonly publish: (model: Metrics) => void,
    private readonly clock: Clock = realClock,
  ) {}

  setRunning(on: boolean): void {
    this.running = on;
    if (!on) this.clearTimer();
    else this.arm();
  }

  dispose(): void {
    this.disposed = true;
    this.clearTimer();
  }

  get isStopped(): boolean {
    return this.stopped;
  }

  private clearTimer(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private arm(): void {
    if (!this.running || this.stopped || this.disposed || this.inFlight || this.timer !== null) return;
    const delay = Math.max(0, this.dueAt - this.clock.now());
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      void this.call();
    }, delay);
  }

  private async call(): Promise<void> {
    this.inFlight = true;
    let outcome: Outcome;
    try {
      const answer = await this.sample();
      outcome = answer.supported ? "ok" : "unsupported";
      this.model = nextMetrics(this.model, answer);
    } catch (error) {
      outcome = outcomeOf(error);
      if (outcome === "error" && this.model.last !== null) this.model = { ...this.model, stale: true };
    }
    this.inFlight = false;
    if (this.disposed) return;
    const step = nextStep(outcome, this.errors);
    this.errors = step.errors;
    if (step.delayMs === null) this.stopped = true;
    else this.dueAt = this.clock.now() + step.delayMs;
    this.publish(this.model);
    this.arm();
  }
}
