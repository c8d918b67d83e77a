// Feeds output bytes into an emulator without letting its input buffer grow without bound.
// The back end stops sending while a channel batch is being delivered, so when the emulator
// falls behind, the bytes are parsed inside the delivery itself: the producer then waits on
// the page instead of the page's memory filling up. Each batch is small, so the window
// still gets its turns between batches.
import type { Terminal } from "@xterm/xterm";

export const FEED_HIGH_WATER = 1 << 20;

interface SyncWriter { writeSync(data: string | Uint8Array, maxSubsequentCalls?: number): void }

function syncWriter(term: Terminal): SyncWriter | null {
  const core = (term as unknown as { _core?: { _writeBuffer?: Partial<SyncWriter> } })._core;
  const buffer = core?._writeBuffer;
  return buffer && typeof buffer.writeSync === "function" ? (buffer as SyncWriter) : null;
}

export class TerminalFeed {
  private queued = 0;
  /** Bytes handed to the emulator and bytes it has parsed, for the page's own measurements. */
  received = 0;
  parsed = 0;
  private readonly sync: SyncWriter | null;

  constructor(private readonly term: Terminal, private readonly highWater = FEED_HIGH_WATER) {
    this.sync = syncWriter(term);
  }

  write(bytes: Uint8Array | string): void {
    const size = bytes.length;
    this.received += size;
    if (this.sync && this.queued + size > this.highWater) {
      // Drains what is queued, then parses these bytes, before returning.
      this.sync.writeSync(bytes);
      this.parsed = this.received;
      this.queued = 0;
      return;
    }
    this.queued += size;
    this.term.write(bytes, () => {
      this.queued = Math.max(0, this.queued - size);
      this.parsed += size;
    });
  }

  get pending(): number {
    return this.queued;
  }
}
