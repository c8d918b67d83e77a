import { describe, expect, it } from "vitest";
import type { Terminal } from "@xterm/xterm";
import { TerminalFeed } from "../src/lib/terminalFeed";

// An emulator stand-in: write() queues (parsed later, in order), writeSync() drains the queue first.
function fakeTerminal() {
  const parsed: number[] = [];
  const queue: [Uint8Array, (() => void) | undefined][] = [];
  const take = ([bytes, done]: [Uint8Array, (() => void) | undefined]) => { parsed.push(...bytes); done?.(); };
  const term = {
    write: (bytes: Uint8Array, done?: () => void) => { queue.push([bytes, done]); },
    _core: { _writeBuffer: { writeSync: (bytes: Uint8Array) => { while (queue.length) take(queue.shift()!); take([bytes, undefined]); } } },
  };
  return { term: term as unknown as Terminal, parsed, queue, drainOne: () => { if (queue.length) take(queue.shift()!); } };
}

const chunk = (n: number, size: number) => new Uint8Array(size).fill(n % 256);

describe("terminal feed", () => {
  it("keeps what the emulator still has to parse under the high-water mark, losing and reordering nothing", () => {
    const { term, parsed, drainOne } = fakeTerminal();
    const feed = new TerminalFeed(term, 100);
    const sent: number[] = [];
    let most = 0;
    for (let i = 0; i < 200; i++) {
      const c = chunk(i, 7 + (i % 30));
      sent.push(...c);
      feed.write(c);
      most = Math.max(most, feed.pending);
      if (i % 5 === 0) drainOne();
    }
    while (feed.pending > 0) drainOne();
    expect(most).toBeLessThanOrEqual(100);
    expect(parsed).toEqual(sent);
    expect(feed.parsed).toBe(sent.length);
    expect(feed.received).toBe(sent.length);
  });

  it("without the emulator's synchronous path it still writes everything in order", () => {
    const { term, parsed, drainOne } = fakeTerminal();
    delete (term as unknown as { _core?: unknown })._core;
    const feed = new TerminalFeed(term, 10);
    feed.write(chunk(1, 8));
    feed.write(chunk(2, 8));
    drainOne();
    drainOne();
    expect(parsed).toEqual([...chunk(1, 8), ...chunk(2, 8)]);
  });
});
