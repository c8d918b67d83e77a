// The page's one road to the back end. Calls go through the shell's script message
// handler "tessivar" (postMessage answers with a promise); streams come back on
// channels that the shell feeds through window.__tvChannels.deliver; window events
// arrive through window.__tvEvents.emit.

/** A failure value: the back end's error record, or a plain text when the shell refused the call. */
export type Failure = ErrorRecord | string;

export interface ErrorRecord {
  kind: string;
  message: string;
  status?: number;
  code?: string;
  expected?: string;
  actual?: string;
  knownHosts?: string;
  line?: number;
  [extra: string]: unknown;
}

type Reply = { ok: true; value: unknown } | { ok: false; error: unknown };

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

export interface DemoHarness {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
}

export type ChannelMessage = unknown;
type ChannelHandler = (message: ChannelMessage) => void;
type Delivery = [id: number, kind: number, payload: unknown];

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tessivar?: MessageHandler } };
    __tvChannels?: { deliver(batch: Delivery[]): void };
    __tvEvents?: { emit(name: string, payload: unknown): void };
    __OVD_DEV_MOCK__?: unknown;
  }
}

export type Mode = "shell" | "demo" | "plain";

function handler(): MessageHandler | undefined {
  return typeof window !== "undefined" ? window.webkit?.messageHandlers?.tessivar : undefined;
}

function demoHarness(): DemoHarness | undefined {
  if (typeof window === "undefined" || !("__OVD_DEV_MOCK__" in window)) return undefined;
  const mock = window.__OVD_DEV_MOCK__ as Partial<DemoHarness> | undefined;
  return mock && typeof mock.invoke === "function" ? (mock as DemoHarness) : undefined;
}

/** Inside the shell, in the demo preview (a harness defines __OVD_DEV_MOCK__), or a plain browser. */
export function runMode(): Mode {
  if (handler()) return "shell";
  if (typeof window !== "undefined" && "__OVD_DEV_MOCK__" in window) return "demo";
  return "plain";
}

export const NOT_IN_SHELL = "command calls are not available outside the Tessivar window";

// ---- channels ----

let nextChannelId = 1;
const channels = new Map<number, Channel>();

/**
 * A pulled channel fetches its next answer once no more than this many bytes of its messages wait
 * for their handler's confirmation: enough for the handler to go on with while the fetch travels.
 */
export const PULL_AHEAD_BYTES = 512 << 10;

/**
 * A page-side channel. Pass it as a command argument; the back end's messages reach
 * `onmessage` in the order they were sent. JSON messages arrive as values, raw bytes
 * as a Uint8Array.
 */
export class Channel<T = ChannelMessage> {
  readonly id: number;
  onmessage: (message: T) => void;
  /**
   * True for a channel whose messages the page confirms itself with `acknowledge`, once its
   * handler has really taken them; the back end's producer then waits on those confirmations
   * (a terminal's emulator parses its bytes well after they arrive).
   */
  readonly acknowledged: boolean;
  /**
   * True for a channel whose messages the page fetches from the shell as bytes (`pull`), rather
   * than receiving them inside scripts: for bulk output, which then needs no text decoding and
   * no script compiled per batch. Always acknowledged.
   */
  readonly pulled: boolean;
  private pulling = false;
  // Fetched answers whose messages are not all confirmed yet, with the count of messages
  // delivered up to and including each one's last, and the count confirmed so far.
  private held: { upTo: number; body: ArrayBuffer }[] = [];
  private delivered = 0;
  private confirmed = 0;
  // The payload sizes of the delivered messages not confirmed yet, in order, and their sum.
  private unconfirmedSizes: number[] = [];
  private unconfirmedBytes = 0;
  private resumePull: (() => void) | null = null;

  constructor(onmessage: (message: T) => void = () => {}, options: { acknowledged?: boolean; pulled?: boolean } = {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    this.pulled = options.pulled === true;
    this.acknowledged = options.acknowledged === true || this.pulled;
    channels.set(this.id, this as unknown as Channel);
  }

  /**
   * Starts fetching a pulled channel's messages, once the command that took it has been
   * answered (before that the shell does not know the channel). Stops when the channel ends or
   * is closed. Only the real window serves these fetches.
   */
  pull(): void {
    if (!this.pulled || this.pulling || typeof location === "undefined" || location.protocol !== "tessivar:") return;
    this.pulling = true;
    void this.pullLoop();
  }

  private async pullLoop(): Promise<void> {
    while (channels.has(this.id)) {
      // While the handler still has plenty to take, the next answer waits in the shell and grows.
      // Fetched at once, answers would be smaller and more, and up to the whole window of output
      // would sit in the page as fetched answers waiting for the emulator.
      if (this.unconfirmedBytes > PULL_AHEAD_BYTES) {
        await new Promise<void>((resume) => { this.resumePull = resume; });
        continue;
      }
      let body: ArrayBuffer;
      try {
        const response = await fetch(`/__channel/${this.id}`, { cache: "no-store" });
        if (!response.ok) break;
        body = await response.arrayBuffer();
      } catch {
        break;  // the channel is gone, or the page is being replaced
      }
      if (body.byteLength === 0) break;  // the channel has ended
      const sizes: number[] = [];
      const messages = decodeFrames(body, sizes);
      this.delivered += messages.length;
      for (const size of sizes) {
        this.unconfirmedSizes.push(size);
        this.unconfirmedBytes += size;
      }
      if (messages.length > 0) this.held.push({ upTo: this.delivered, body });
      for (const message of messages) {
        if (!channels.has(this.id)) return;
        try {
          (this.onmessage as ChannelHandler)(message);
        } catch (error) {
          console.error("tessivar: channel handler failed", error);
        }
      }
    }
    this.pulling = false;
  }

  /**
   * Confirms that `count` more messages, in the order they came, have been taken. A pulled
   * message's bytes are a view into the answer they came in: once every message of an answer is
   * confirmed its memory is given back at once (the views then read as empty), rather than when
   * the page's collector next runs, which in a flood lets tens of megabytes of taken output wait.
   */
  acknowledge(count: number): void {
    if (!this.acknowledged || count <= 0 || !channels.has(this.id)) return;
    this.confirmed += count;
    while (this.held.length > 0 && this.held[0].upTo <= this.confirmed) giveBack(this.held.shift()!.body);
    for (let n = 0; n < count && this.unconfirmedSizes.length > 0; n++) this.unconfirmedBytes -= this.unconfirmedSizes.shift()!;
    channelNotice({ channel: this.id, count });
    if (this.resumePull && this.unconfirmedBytes <= PULL_AHEAD_BYTES) this.wakePull();
  }

  private wakePull(): void {
    const resume = this.resumePull;
    this.resumePull = null;
    resume?.();
  }

  /** Drops the channel: later deliveries for it are ignored (and its producer stops). */
  close(): void {
    if (!channels.delete(this.id)) return;
    this.held = [];
    this.wakePull();  // a waiting pull loop sees the channel gone and stops
    // Nobody will confirm the messages on their way any more: the producer would wait forever.
    if (this.acknowledged) channelNotice({ channel: this.id, close: true });
  }

  toJSON(): { __tvChannel: number; ack?: true; pull?: true } {
    if (this.pulled) return { __tvChannel: this.id, ack: true, pull: true };
    return this.acknowledged ? { __tvChannel: this.id, ack: true } : { __tvChannel: this.id };
  }
}

type Transferable = ArrayBuffer & { transfer?: (length: number) => ArrayBuffer };

/** Frees a buffer's memory now: it becomes empty, and so does every view into it. */
function giveBack(body: Transferable): void {
  body.transfer?.(0);
}

/** A channel's confirmation to the shell; nothing waits for its answer. */
function channelNotice(args: { channel: number; count?: number; close?: true }): void {
  handler()?.postMessage({ cmd: "__channel_ack", args }).catch(() => {});
}

type Base64Decoder = (text: string) => Uint8Array;
const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: Base64Decoder }).fromBase64;

export function decodeBase64(text: string): Uint8Array {
  // The engine's own decoder writes the bytes straight into the array: during a terminal flood
  // the binary string and the loop below were a copy and most of the page's work per message.
  if (nativeFromBase64) return nativeFromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const utf8 = new TextDecoder();

/**
 * The messages of one pulled answer, in order: each is one byte (1 bytes, 0 JSON text), its
 * length in four bytes little-endian, and its payload. Bytes come as views into the answer, not
 * copies. A frame cut short ends the list. `sizes`, when given, gets each listed message's payload
 * size, in order.
 */
export function decodeFrames(body: ArrayBuffer, sizes?: number[]): unknown[] {
  const view = new DataView(body);
  const out: unknown[] = [];
  for (let at = 0; at + 5 <= body.byteLength; ) {
    const kind = view.getUint8(at);
    const size = view.getUint32(at + 1, true);
    const start = at + 5;
    if (start + size > body.byteLength) break;
    const payload = new Uint8Array(body, start, size);
    if (kind === 1) {
      out.push(payload);
      sizes?.push(size);
    } else {
      try {
        out.push(JSON.parse(utf8.decode(payload)));
        sizes?.push(size);
      } catch (error) {
        console.error("tessivar: unreadable channel message", error);
      }
    }
    at = start + size;
  }
  return out;
}

/** Delivers one batch from the shell, in order. One faulty handler does not stop the rest. */
export function deliver(batch: Delivery[]): void {
  if (!Array.isArray(batch)) return;
  for (const item of batch) {
    if (!Array.isArray(item)) continue;
    const [id, kind, payload] = item;
    const channel = channels.get(id);
    if (!channel) continue;
    let message: unknown;
    try {
      message = kind === 1 ? decodeBase64(String(payload)) : payload;
    } catch (error) {
      console.error("tessivar: undecodable channel bytes", error);
      continue;
    }
    try {
      (channel.onmessage as ChannelHandler)(message);
    } catch (error) {
      console.error("tessivar: channel handler failed", error);
    }
  }
}

// ---- window events ----

type EventHandler = (payload: unknown) => void;
const eventHandlers = new Map<string, EventHandler[]>();

export function listen(name: string, handle: EventHandler): () => void {
  const list = eventHandlers.get(name) ?? [];
  eventHandlers.set(name, [...list, handle]);
  return () => {
    eventHandlers.set(name, (eventHandlers.get(name) ?? []).filter((h) => h !== handle));
  };
}

export function emit(name: string, payload: unknown): void {
  for (const handle of eventHandlers.get(name) ?? []) {
    try {
      handle(payload);
    } catch (error) {
      console.error("tessivar: window event handler failed", error);
    }
  }
}

/** Installs the globals the shell calls into. Runs when this module loads, before any command call. */
export function installBridge(): void {
  if (typeof window === "undefined") return;
  window.__tvChannels = { deliver };
  window.__tvEvents = { emit };
}
installBridge();

// ---- calls ----

/** A call argument that JSON cannot carry: the call is answered as invalid and never sent. */
export class InvalidArgument extends Error {}

/**
 * Channel objects become {__tvChannel: id}; everything else is passed as plain JSON data.
 * A value JSON cannot carry (a symbol, a function, a bigint, an object that holds itself)
 * throws InvalidArgument: handed to the shell, such a call would never be answered.
 */
export function encodeArgs(value: unknown, path = "args", ancestors: object[] = []): unknown {
  if (value instanceof Channel) return value.toJSON();
  const type = typeof value;
  if (type === "symbol" || type === "function" || type === "bigint") {
    throw new InvalidArgument(`${path} is a ${type}, which JSON cannot carry`);
  }
  if (value !== null && type === "object") {
    if (ancestors.includes(value as object)) throw new InvalidArgument(`${path} holds itself, which JSON cannot carry`);
    const inner = [...ancestors, value as object];
    if (Array.isArray(value)) return value.map((item, i) => encodeArgs(item, `${path}[${i}]`, inner));
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value as Record<string, unknown>)) {
      if (item !== undefined) out[key] = encodeArgs(item, `${path}.${key}`, inner);
    }
    return out;
  }
  return value;
}

function isReply(value: unknown): value is Reply {
  return value !== null && typeof value === "object" && typeof (value as Reply).ok === "boolean";
}

/** Turns whatever a refused or broken call produced into a failure value. */
export function toFailure(error: unknown): Failure {
  if (typeof error === "string") return error;
  if (error !== null && typeof error === "object") {
    const record = error as Partial<ErrorRecord>;
    if (typeof record.kind === "string" && typeof record.message === "string") return record as ErrorRecord;
    if (error instanceof Error) return error.message;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/**
 * Calls a back-end command. Resolves with its JSON result; rejects with a failure
 * value (the error record, or a plain text for a call the shell refused).
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  let message: { cmd: string; args: unknown };
  try {
    message = { cmd, args: encodeArgs(args) };
  } catch (error) {
    if (error instanceof InvalidArgument) throw `invalid call: ${error.message}`;
    throw toFailure(error);
  }
  const shell = handler();
  if (!shell) {
    const demo = demoHarness();
    if (!demo) throw NOT_IN_SHELL;
    try {
      return (await demo.invoke(cmd, message.args as Record<string, unknown>)) as T;
    } catch (error) {
      throw toFailure(error);
    }
  }
  let reply: unknown;
  try {
    reply = await shell.postMessage(message);
  } catch (error) {
    throw toFailure(error);
  }
  if (typeof reply === "string") {
    // A shell may hand the reply over as JSON text rather than as an object.
    try {
      reply = JSON.parse(reply);
    } catch {
      throw `malformed reply to ${cmd}`;
    }
  }
  if (!isReply(reply)) throw `malformed reply to ${cmd}`;
  if (reply.ok) return reply.value as T;
  throw toFailure(reply.error);
}

/** The window queries the shell answers; nothing the page calls changes the window. */
export const windowQueries = {
  size: () => invoke<{ width: number; height: number }>("__window", { query: "size" }),
  isMaximized: () => invoke<boolean>("__window", { query: "isMaximized" }),
};
