// Keystrokes reach the shell in the order they were typed. Each write is its own command call,
// and the back end may finish two calls in either order, so one write at a time is in flight;
// what is typed meanwhile is joined and sent next.
export class TerminalInput {
  private buffer = "";
  private busy = false;
  private closed = false;

  constructor(private readonly send: (text: string) => Promise<unknown>) {}

  write(text: string): void {
    if (this.closed || text === "") return;
    this.buffer += text;
    if (!this.busy) this.flush();
  }

  /** Drops what is not yet sent; later writes are ignored. */
  close(): void {
    this.closed = true;
    this.buffer = "";
  }

  private flush(): void {
    if (this.closed || this.buffer === "") return;
    const text = this.buffer;
    this.buffer = "";
    this.busy = true;
    let sent: Promise<unknown>;
    try {
      sent = this.send(text);
    } catch {
      sent = Promise.resolve();
    }
    sent.catch(() => {}).finally(() => {
      this.busy = false;
      this.flush();
    });
  }
}

/** Size changes: one in flight, and only the newest waiting one is sent after it, so the last size wins. */
export class TerminalResizer {
  private next: [number, number] | null = null;
  private busy = false;

  constructor(private readonly send: (cols: number, rows: number) => Promise<unknown>) {}

  resize(cols: number, rows: number): void {
    this.next = [cols, rows];
    if (!this.busy) this.flush();
  }

  private flush(): void {
    if (!this.next) return;
    const [cols, rows] = this.next;
    this.next = null;
    this.busy = true;
    let sent: Promise<unknown>;
    try {
      sent = this.send(cols, rows);
    } catch {
      sent = Promise.resolve();
    }
    sent.catch(() => {}).finally(() => {
      this.busy = false;
      this.flush();
    });
  }
}
