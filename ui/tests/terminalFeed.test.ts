import { afterEach, describe, expect, it, vi } from "vitest";
import type { Terminal } from "@xterm/xterm";
import { Channel } from "../src/lib/ipc";
import { TerminalFeed, type Acknowledger } from "../src/lib/terminal/feed";

// An emulator stand-in: write() queues; the test decides when it parses (callbacks in order).
function fakeTerminal() {
  const parsed: number[] = [];
  const queue: [Uint8Array | string, (() => void) | undefined][] = [];
  const take = ([bytes, done]: [Uint8Array | string, (() => void) | undefined]) => {
    if (typeof bytes !== "string") parsed.push(...bytes);
    done?.();
  };
  const term = { write: (bytes: Uint8Array | string, done?: () => void) => { queue.push([bytes, done]); } };
  return {
    term: term as unknown as Terminal,
    parsed,
    queue,
    drainOne: () => { if (queue.length) take(queue.shift()!); },
    drainAll: () => { while (queue.length) take(queue.shift()!); },
  };
}

const chunk = (n: number, size: number) => new Uint8Array(size).fill(n % 256);

// A producer like the back end's pump: it stops while `high` bytes are unconfirmed and goes on
// once they have fallen to `low`.
function producer(high: number, low: number) {
  const sizes: number[] = [];
  let unconfirmed = 0;
  let stopped = false;
  const source: Acknowledger & { confirmed: number } = {
    confirmed: 0,
    acknowledge(n) {
      source.confirmed += n;
      for (; n > 0 && sizes.length; n--) unconfirmed -= sizes.shift()!;
      if (stopped && unconfirmed <= low) stopped = false;
    },
  };
  return {
    source,
    canSend: () => {
      if (unconfirmed >= high) stopped = true;
      return !stopped;
    },
    sent: (size: number) => { sizes.push(size); unconfirmed += size; },
  };
}

afterEach(() => {
  delete window.webkit;
});

describe("terminal feed", () => {
  it("confirms a message only once the emulator has parsed it, never on arrival", () => {
    const { term, drainOne } = fakeTerminal();
    const acks: number[] = [];
    const from = { acknowledge: (n: number) => acks.push(n) };
    const feed = new TerminalFeed(term, 10);
    feed.write(chunk(1, 4), from);
    feed.write(chunk(2, 4), from);
    feed.write(chunk(3, 4), from);
    expect(acks).toEqual([]);
    expect(feed.pending).toBe(12);
    drainOne();
    // 4 parsed bytes, under the batch size and more still queued: nothing yet.
    expect(acks).toEqual([]);
    drainOne();
    // 8 bytes: still under 10.
    expect(acks).toEqual([]);
    drainOne();
    // The queue is empty: everything taken is confirmed at once.
    expect(acks).toEqual([3]);
    expect(feed.pending).toBe(0);
  });

  it("gathers confirmations up to its batch size while the emulator is busy", () => {
    const { term, drainOne } = fakeTerminal();
    const acks: number[] = [];
    const feed = new TerminalFeed(term, 8);
    const from = { acknowledge: (n: number) => acks.push(n) };
    for (let i = 0; i < 5; i++) feed.write(chunk(i, 4), from);
    drainOne();
    drainOne();
    expect(acks).toEqual([2]);
    drainOne();
    drainOne();
    expect(acks).toEqual([2, 2]);
    drainOne();
    expect(acks).toEqual([2, 2, 1]);
  });

  it("confirms the end message after the bytes before it, and each message to its own channel", () => {
    const { term, drainOne, drainAll } = fakeTerminal();
    const seen: string[] = [];
    const old = { acknowledge: (n: number) => seen.push(`old ${n}`) };
    const next = { acknowledge: (n: number) => seen.push(`new ${n}`) };
    const feed = new TerminalFeed(term, 1 << 20);
    feed.write(chunk(1, 4), old);
    feed.pass(old);
    expect(seen).toEqual([]);
    drainOne();
    expect(seen).toEqual([]);
    feed.write(chunk(2, 4), next);
    drainAll();
    expect(seen).toEqual(["old 2", "new 1"]);
    // With nothing queued an end message is confirmed at once.
    feed.pass(next);
    expect(seen).toEqual(["old 2", "new 1", "new 1"]);
  });

  it("holds the emulator's queue at the producer's bound, losing and reordering nothing", () => {
    const { term, parsed, drainOne } = fakeTerminal();
    const feed = new TerminalFeed(term, 64);
    const pump = producer(200, 100);
    const sent: number[] = [];
    let most = 0;
    let i = 0;
    // The emulator parses one message every third turn: far slower than the producer offers.
    for (let turn = 0; turn < 3000 && i < 400; turn++) {
      if (pump.canSend()) {
        const c = chunk(i, 7 + (i % 30));
        i++;
        sent.push(...c);
        pump.sent(c.length);
        feed.write(c, pump.source);
      }
      most = Math.max(most, feed.pending);
      if (turn % 3 === 0) drainOne();
    }
    while (feed.pending > 0) drainOne();
    expect(i).toBe(400);
    expect(most).toBeLessThanOrEqual(200 + 36);
    expect(parsed).toEqual(sent);
    expect(feed.parsed).toBe(sent.length);
    expect(feed.received).toBe(sent.length);
    expect(pump.source.confirmed).toBe(400);
  });

  it("reaches the shell through an acknowledged channel, which announces itself and its end", async () => {
    const post = vi.fn(async (_message: unknown) => ({ ok: true, value: null }));
    window.webkit = { messageHandlers: { tessivar: { postMessage: post } } };
    const { term, drainAll } = fakeTerminal();
    const feed = new TerminalFeed(term);
    const channel = new Channel<unknown>((m) => { if (m instanceof Uint8Array) feed.write(m, channel); }, { acknowledged: true });
    expect(channel.toJSON()).toEqual({ __tvChannel: channel.id, ack: true });
    expect(new Channel().toJSON()).toEqual({ __tvChannel: expect.any(Number) });
    window.__tvChannels!.deliver([[channel.id, 1, btoa("ab")], [channel.id, 1, btoa("cd")]]);
    // Delivered, not yet parsed: nothing is confirmed.
    expect(post).not.toHaveBeenCalled();
    drainAll();
    expect(post).toHaveBeenCalledWith({ cmd: "__channel_ack", args: { channel: channel.id, count: 2 } });
    channel.close();
    expect(post).toHaveBeenLastCalledWith({ cmd: "__channel_ack", args: { channel: channel.id, close: true } });
    // A closed channel confirms nothing more.
    post.mockClear();
    channel.acknowledge(1);
    channel.close();
    expect(post).not.toHaveBeenCalled();
  });
});
