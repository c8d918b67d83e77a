import { beforeAll, describe, expect, it } from "vitest";
import { setLanguagePreference } from "../src/i18n/i18n";
import {
  EMPTY_METRICS, gigabytes, megabits, nextMetrics, sparkline, uptimeLong, uptimeShort, usersSummary, type Metrics,
} from "../src/lib/hostStats/metrics";
import { nextStep, outcomeOf, StatsPoller, type Clock } from "../src/lib/hostStats/poller";
import type { HostStats } from "../src/lib/commands/hostStats";

beforeAll(() => setLanguagePreference("en"));

const sample = (at: number, extra: Partial<HostStats> = {}): HostStats => ({
  os: "Linux", supported: true, cpu: { total: at, idle: at / 2 }, memory: { totalKb: 8 * 1048576, availableKb: 2 * 1048576 },
  network: { rxBytes: at * 10, txBytes: at }, uptimeSecs: 90061, sessions: [], disk: null, sampledAtMs: at, ...extra,
});

describe("metrics from samples", () => {
  it("the first answer shows memory and uptime but no CPU or network yet", () => {
    const m = nextMetrics(EMPTY_METRICS, sample(1000));
    expect([m.cpuPercent, m.network, m.history]).toEqual([null, null, []]);
    expect(m.memory).toEqual({ totalKb: 8388608, availableKb: 2097152, usedKb: 6291456, percent: 75 });
    expect(m.uptimeSecs).toBe(90061);
  });

  it("a second answer 3 s later gives the CPU load and the rates in bits per second", () => {
    const a = nextMetrics(EMPTY_METRICS, sample(1000, { cpu: { total: 1000, idle: 800 }, network: { rxBytes: 0, txBytes: 0 } }));
    const b = nextMetrics(a, sample(4000, { cpu: { total: 1100, idle: 830 }, network: { rxBytes: 3000, txBytes: 300 } }));
    expect(b.cpuPercent).toBeCloseTo(70);
    expect(b.history).toHaveLength(1);
    expect(b.network).toEqual({ downBps: 8000, upBps: 800 });
  });

  it("two answers 20 s apart keep the previous values and add nothing to the history", () => {
    const a = nextMetrics(EMPTY_METRICS, sample(0));
    const b = nextMetrics(a, sample(3000));
    const c = nextMetrics(b, sample(23000));
    expect([c.cpuPercent, c.network, c.history]).toEqual([b.cpuPercent, b.network, b.history]);
    const none = nextMetrics(a, sample(20000));
    expect([none.cpuPercent, none.network]).toEqual([null, null]);
  });

  it("counters that went backwards give no value; the history keeps the newest 60", () => {
    let m: Metrics = nextMetrics(EMPTY_METRICS, sample(0));
    for (let i = 1; i <= 70; i++) m = nextMetrics(m, sample(i * 3000));
    expect(m.history).toHaveLength(60);
    const back = nextMetrics(m, sample(213000, { cpu: { total: 1, idle: 1 }, network: { rxBytes: 0, txBytes: 0 } }));
    expect([back.cpuPercent, back.network]).toEqual([null, null]);
  });

  it("an unsupported answer empties the model but keeps the answer", () => {
    const bsd = sample(1, { os: "FreeBSD", supported: false });
    expect(nextMetrics(nextMetrics(EMPTY_METRICS, sample(0)), bsd)).toEqual({ ...EMPTY_METRICS, last: bsd, supported: false });
  });
});

describe("texts of the status bar", () => {
  it.each([
    [100 * 1048576, ["100"]],
    [16 * 1048576, ["16.0"]],
    [8 * 1048576, ["8.00"]],
  ])("gigabytes of %d kB", (kb, want) => {
    expect(gigabytes(kb)).toEqual(want);
  });

  it("used and free take the decimals of their total; megabits follow their own size", () => {
    expect(gigabytes(16 * 1048576, 1048576 / 2)).toEqual(["16.0", "0.5"]);
    expect([megabits(500_000), megabits(25_000_000), megabits(-5)]).toEqual(["0.50", "25.0", "0.00"]);
  });

  it.each([
    [90061, "1 day", "1 day 1 h 1 min"],
    [59, "0 min", "0 min"],
    [7200, "2 h", "2 h"],
    [3 * 86400 + 60, "3 days", "3 days 1 min"],
  ])("uptime %d s", (s, short, long) => {
    expect([uptimeShort(s), uptimeLong(s)]).toEqual([short, long]);
  });

  it("lists users by their number of sessions, then by name", () => {
    const s = (user: string) => ({ user, tty: null, from: null, since: null });
    expect(usersSummary([s("bob"), s("alice"), s("root"), s("root"), s("alice"), s("carol")])).toBe("alice ×2 · root ×2 · bob · carol");
  });

  it("draws the newest point at the right edge of a 48×14 box", () => {
    expect(sparkline([0, 100])).toEqual({ line: "M47.19,13 L48,1", area: "M47.19,13 L48,1 L48,14 L47.19,14 Z" });
    expect(sparkline([])).toBeNull();
  });
});

describe("poller back-off", () => {
  it.each([
    ["ok", 2, 0, 3000],
    ["busy", 2, 2, 3000],
    ["unsupported", 1, 0, null],
    ["gone", 1, 1, null],
    ["error", 0, 1, 3000],
    ["error", 1, 2, 3000],
    ["error", 2, 0, 60000],
  ] as const)("%s after %d errors: %d errors, next in %s ms", (outcome, before, errors, delayMs) => {
    expect(nextStep(outcome, before)).toEqual({ errors, delayMs });
  });

  it.each([[{ kind: "busy" }, "busy"], [{ kind: "notConnected" }, "gone"], [{ kind: "timeout" }, "error"], ["text", "error"]])(
    "a failure %j counts as %s", (error, want) => {
      expect(outcomeOf(error)).toBe(want);
    });

  // A clock whose timers run when the test moves time on.
  function fakeClock() {
    let now = 0;
    let timers: { at: number; fn: () => void; id: number }[] = [];
    let id = 0;
    const clock: Clock = {
      now: () => now,
      setTimeout: (fn, ms) => { timers.push({ at: now + ms, fn, id: ++id }); return id; },
      clearTimeout: (h) => { timers = timers.filter((t) => t.id !== h); },
    };
    const advance = async (ms: number) => {
      const end = now + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const next = timers[0];
        if (!next || next.at > end) break;
        timers.shift();
        now = next.at;
        next.fn();
        for (let i = 0; i < 5; i++) await Promise.resolve();
      }
      now = end;
    };
    return { clock, advance, pending: () => timers.length };
  }

  it("three timeouts in a row pause for a minute; a busy answer in between neither counts nor resets", async () => {
    const { clock, advance } = fakeClock();
    const script = ["timeout", "busy", "timeout", "timeout", "ok"];
    const at: number[] = [];
    const poller = new StatsPoller(async () => {
      at.push(clock.now());
      const kind = script.shift();
      if (kind === "ok") return sample(clock.now());
      throw { kind, message: "" };
    }, () => {}, clock);
    poller.setRunning(true);
    await advance(70000);
    expect(at).toEqual([0, 3000, 6000, 9000, 69000]);
  });

  it("a paused poller keeps its due time, and a session that is gone stops it for good", async () => {
    const { clock, advance, pending } = fakeClock();
    let calls = 0;
    const published: Metrics[] = [];
    const poller = new StatsPoller(async () => {
      calls++;
      if (calls === 2) throw { kind: "notConnected", message: "" };
      return sample(clock.now());
    }, (m) => published.push(m), clock);
    poller.setRunning(true);
    await advance(1);
    poller.setRunning(false);
    await advance(10000);
    expect(calls).toBe(1);
    poller.setRunning(true);
    await advance(1);
    expect(calls).toBe(2);
    expect(poller.isStopped).toBe(true);
    poller.setRunning(true);
    await advance(60000);
    expect([calls, pending()]).toEqual([2, 0]);
    expect(published).toHaveLength(2);
  });

  it("a failed poll marks the model stale once it has an answer", async () => {
    const { clock, advance } = fakeClock();
    const results = [() => sample(0), () => { throw { kind: "ssh", message: "x" }; }];
    const published: Metrics[] = [];
    const poller = new StatsPoller(async () => results.shift()!(), (m) => published.push(m), clock);
    poller.setRunning(true);
    await advance(3000);
    expect(published.map((m) => m.stale)).toEqual([false, true]);
  });
});
