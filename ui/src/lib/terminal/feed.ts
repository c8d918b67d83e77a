// Feeds output bytes into an emulator and confirms each message to the back end only once the
// emulator has parsed it (its write callback), never on arrival. The back end's terminal pump
// stops while the bytes it has sent and the page has not confirmed reach its high mark, and
// goes on once they fall to its low mark, so its bound holds up to the emulator: the emulator's
// own queue never holds more than that bound, however fast the remote side prints.
import type { Terminal } from "@xterm/xterm";

/** Parsed bytes gathered into one confirmation (an emptied queue confirms at once). */
export const FEED_ACK_BYTES = 256 << 10;

type Emulator = Pick<Terminal, "write">;

/** Where a message came from: told how many of its messages have been taken, in order. */
export interface Acknowledger {
  acknowledge(messages: number): void;
}

export class TerminalFeed {
  /** Bytes handed to the emulator and bytes it has parsed, for the page's own measurements. */
  received = 0;
  parsed = 0;
  private queued = 0;
  private writes = 0;
  private unacked = 0;
  private unackedBytes = 0;
  private unackedFrom: Acknowledger | null = null;

  constructor(private readonly term: Emulator, private readonly ackBytes = FEED_ACK_BYTES) {}

  /** One output message: its bytes go to the emulator; it is confirmed once they are parsed. */
  write(bytes: Uint8Array | string, from: Acknowledger | null = null): void {
    const size = bytes.length;
    this.received += size;
    this.queued += size;
    this.writes++;
    this.term.write(bytes, () => {
      this.queued -= size;
      this.parsed += size;
      this.writes--;
      this.taken(size, from);
    });
  }

  /** A message without bytes (the end of the session): confirmed after everything before it. */
  pass(from: Acknowledger | null = null): void {
    if (this.writes === 0) {
      this.taken(0, from);
      return;
    }
    this.writes++;
    this.term.write("", () => {
      this.writes--;
      this.taken(0, from);
    });
  }

  /** Bytes handed to the emulator that it has not parsed yet. */
  get pending(): number {
    return this.queued;
  }

  private taken(size: number, from: Acknowledger | null): void {
    // A reopened terminal's messages go to their own channel, never to the one before.
    if (from !== this.unackedFrom) this.confirm();
    this.unackedFrom = from;
    this.unacked++;
    this.unackedBytes += size;
    if (this.unackedBytes >= this.ackBytes || this.writes === 0) this.confirm();
  }

  private confirm(): void {
    const n = this.unacked;
    const from = this.unackedFrom;
    this.unacked = 0;
    this.unackedBytes = 0;
    if (n > 0) from?.acknowledge(n);
  }
}
