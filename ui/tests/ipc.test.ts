import { afterEach, describe, expect, it, vi } from "vitest";
import { Channel, decodeFrames, invoke, NOT_IN_SHELL, PULL_AHEAD_BYTES, runMode } from "../src/lib/ipc";

function fakeShell(answer: (message: { cmd: string; args: Record<string, unknown> }) => unknown) {
  const postMessage = vi.fn(async (message: { cmd: string; args: Record<string, unknown> }) => answer(message));
  window.webkit = { messageHandlers: { tessivar: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  delete window.webkit;
  delete window.__OVD_DEV_MOCK__;
});

describe("command calls", () => {
  it("send the name and camelCase arguments and resolve with the value", async () => {
    const post = fakeShell(() => ({ ok: true, value: { name: "Tessivar", version: "0.2.0" } }));
    await expect(invoke("get_app_info")).resolves.toEqual({ name: "Tessivar", version: "0.2.0" });
    await invoke("app_set_locale", { locale: "ru", skipped: undefined });
    expect(post.mock.calls[0][0]).toEqual({ cmd: "get_app_info", args: {} });
    expect(post.mock.calls[1][0]).toEqual({ cmd: "app_set_locale", args: { locale: "ru" } });
  });

  it.each([
    ["an error record", { kind: "notFound", message: "/x: No such file" }, { kind: "notFound", message: "/x: No such file" }],
    ["an http record with its extras", { kind: "http", message: "m", status: 409, code: "c" }, { kind: "http", message: "m", status: 409, code: "c" }],
    ["a shell refusal text", "Command nope not found", "Command nope not found"],
    ["an invalid-args text", "invalid args `url` for command `app_open_url`: x", "invalid args `url` for command `app_open_url`: x"],
  ])("reject with the failure value for %s", async (_name, error, expected) => {
    fakeShell(() => ({ ok: false, error }));
    await expect(invoke("x")).rejects.toEqual(expected);
  });

  it("rejects with a text when the bridge itself fails or answers nonsense", async () => {
    window.webkit = { messageHandlers: { tessivar: { postMessage: async () => { throw new Error("bridge gone"); } } } };
    await expect(invoke("x")).rejects.toBe("bridge gone");
    fakeShell(() => undefined);
    await expect(invoke("x")).rejects.toBe("malformed reply to x");
  });

  it("pass a channel as {__tvChannel: id}, nested values included", async () => {
    const post = fakeShell(() => ({ ok: true, value: null }));
    const a = new Channel();
    const b = new Channel();
    await invoke("ssh_connect", { alias: "web", onEvent: a, more: { list: [b] } });
    expect(b.id).toBe(a.id + 1);
    expect(post.mock.calls[0][0].args).toEqual({ alias: "web", onEvent: { __tvChannel: a.id }, more: { list: [{ __tvChannel: b.id }] } });
  });

  it.each([
    ["a symbol", { name: Symbol("x") }, "invalid call: args.name is a symbol, which JSON cannot carry"],
    ["a function", { options: { onDone: () => 1 } }, "invalid call: args.options.onDone is a function, which JSON cannot carry"],
    ["a bigint in a list", { ids: [1, 2n] }, "invalid call: args.ids[1] is a bigint, which JSON cannot carry"],
    ["an object that holds itself", (() => { const a: Record<string, unknown> = {}; a.self = a; return { a }; })(), "invalid call: args.a.self holds itself, which JSON cannot carry"],
  ])("answer a call whose arguments hold %s as invalid, without sending it", async (_name, args, expected) => {
    // As the web view does: a message it cannot serialize is never delivered, nor answered.
    const post = fakeShell((message) => {
      try {
        structuredClone(message);
      } catch {
        return new Promise(() => {});
      }
      return { ok: true, value: null };
    });
    const settled = Promise.race([
      invoke("x", args as Record<string, unknown>).then(
        () => "resolved",
        (failure) => failure,
      ),
      new Promise((resolve) => setTimeout(() => resolve("never settled"), 1000)),
    ]);
    await expect(settled).resolves.toBe(expected);
    expect(post).not.toHaveBeenCalled();
    // A value met twice without a cycle is plain data.
    const shared = { n: 1 };
    await expect(invoke("x", { a: shared, b: [shared] })).resolves.toBeNull();
  });

  it("outside the shell reject with a text, or go to the demo harness", async () => {
    expect(runMode()).toBe("plain");
    await expect(invoke("get_app_info")).rejects.toBe(NOT_IN_SHELL);
    const harness = { invoke: vi.fn(async () => ({ demo: true })) };
    window.__OVD_DEV_MOCK__ = harness;
    expect(runMode()).toBe("demo");
    await expect(invoke("get_app_info", { a: 1 })).resolves.toEqual({ demo: true });
    expect(harness.invoke).toHaveBeenCalledWith("get_app_info", { a: 1 });
  });
});

describe("channel delivery", () => {
  it("is installed before any call and keeps the order across channels", () => {
    expect(typeof window.__tvChannels?.deliver).toBe("function");
    const seen: string[] = [];
    const a = new Channel((m) => seen.push(`a:${JSON.stringify(m)}`));
    const b = new Channel((m) => seen.push(`b:${JSON.stringify(m)}`));
    window.__tvChannels!.deliver([
      [a.id, 0, { type: "stage", stage: "connecting" }],
      [b.id, 0, 1],
      [a.id, 0, { type: "stage", stage: "connected" }],
    ]);
    window.__tvChannels!.deliver([[b.id, 0, 2]]);
    expect(seen).toEqual([
      'a:{"type":"stage","stage":"connecting"}',
      "b:1",
      'a:{"type":"stage","stage":"connected"}',
      "b:2",
    ]);
  });

  it("decodes raw bytes from base64", () => {
    const got: unknown[] = [];
    const c = new Channel((m) => got.push(m));
    window.__tvChannels!.deliver([[c.id, 1, btoa("\x00\xffhi")]]);
    expect(got[0]).toBeInstanceOf(Uint8Array);
    expect([...(got[0] as Uint8Array)]).toEqual([0, 255, 104, 105]);
  });

  it("ignores unknown and closed channels, and a throwing handler does not stop the batch", () => {
    const got: unknown[] = [];
    const bad = new Channel(() => { throw new Error("boom"); });
    const good = new Channel((m) => got.push(m));
    const closed = new Channel((m) => got.push(`closed ${m}`));
    closed.close();
    vi.spyOn(console, "error").mockImplementation(() => {});
    window.__tvChannels!.deliver([[bad.id, 0, 1], [9999, 0, "x"], [closed.id, 0, 3], [good.id, 0, 2], [good.id, 1, "%%%"]]);
    expect(got).toEqual([2]);
  });
});

describe("pulled channels", () => {
  const frame = (kind: number, payload: Uint8Array) => {
    const out = new Uint8Array(5 + payload.length);
    out[0] = kind;
    new DataView(out.buffer).setUint32(1, payload.length, true);
    out.set(payload, 5);
    return out;
  };
  const join = (...parts: Uint8Array[]) => {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) { out.set(p, at); at += p.length; }
    return out.buffer;
  };

  it("read an answer's frames in order: bytes as they are, JSON as values, an empty payload too", () => {
    const bytes = new Uint8Array([0, 1, 0xfe, 0xff, 0x1b]);
    const json = new TextEncoder().encode(JSON.stringify({ type: "exit", code: 0, note: "ё" }));
    const got = decodeFrames(join(frame(1, bytes), frame(0, json), frame(1, new Uint8Array(0))));
    expect(got).toHaveLength(3);
    expect(Array.from(got[0] as Uint8Array)).toEqual([0, 1, 0xfe, 0xff, 0x1b]);
    expect(got[1]).toEqual({ type: "exit", code: 0, note: "ё" });
    expect((got[2] as Uint8Array).length).toBe(0);
  });

  it("stop at a frame cut short and skip an unreadable JSON message, keeping the rest", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const whole = join(frame(0, new TextEncoder().encode("{not json")), frame(1, new Uint8Array([7])), frame(1, new Uint8Array([8, 9])));
    const got = decodeFrames(whole.slice(0, whole.byteLength - 1));
    expect(got.map((m) => Array.from(m as Uint8Array))).toEqual([[7]]);
    expect(error).toHaveBeenCalled();
  });

  it("give an answer's memory back once every message in it is confirmed, not before", async () => {
    // The engine frees a buffer given back at once; here the giving back is what is checked.
    const given: ArrayBuffer[] = [];
    const proto = ArrayBuffer.prototype as ArrayBuffer & { transfer?: (n: number) => ArrayBuffer };
    const had = Object.getOwnPropertyDescriptor(proto, "transfer");
    proto.transfer = function (this: ArrayBuffer) { given.push(this); return new ArrayBuffer(0); };
    vi.stubGlobal("location", { protocol: "tessivar:" });
    const post = fakeShell(() => ({ ok: true, value: null }));
    const first = join(frame(1, new Uint8Array([1])), frame(1, new Uint8Array([2])));
    const second = join(frame(0, new TextEncoder().encode('{"type":"exit","code":0}')));
    const answers = [first, second, new ArrayBuffer(0)];
    vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response(answers.shift()!));
    try {
      const got: unknown[] = [];
      const channel = new Channel((m) => got.push(m), { pulled: true });
      channel.pull();
      await vi.waitFor(() => expect(got).toHaveLength(3));
      expect(given).toEqual([]);
      channel.acknowledge(1);
      expect(given).toEqual([]);
      channel.acknowledge(1);
      expect(given).toHaveLength(1);
      expect(given[0].byteLength).toBe(first.byteLength);
      expect((got[0] as Uint8Array).buffer).toBe(given[0]);
      channel.acknowledge(1);
      expect(given).toHaveLength(2);
      // Every confirmation still reaches the shell.
      expect(post.mock.calls.map((c) => c[0].args)).toEqual([1, 1, 1].map((count) => ({ channel: channel.id, count })));
      channel.close();
    } finally {
      if (had) Object.defineProperty(proto, "transfer", had);
      else delete proto.transfer;
      vi.unstubAllGlobals();
    }
  });

  it("fetch the next answer only once the handler has confirmed all but a little of what came", async () => {
    vi.stubGlobal("location", { protocol: "tessivar:" });
    fakeShell(() => ({ ok: true, value: null }));
    // Two messages that together are more than the page fetches ahead, one that alone is not.
    const big = PULL_AHEAD_BYTES / 2 + 1;
    const answers = [join(frame(1, new Uint8Array(big)), frame(1, new Uint8Array(big))), join(frame(1, new Uint8Array([9])))];
    const fetchSpy = vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response(answers.shift() ?? new ArrayBuffer(0)));
    try {
      const got: unknown[] = [];
      const channel = new Channel((m) => got.push(m), { pulled: true });
      channel.pull();
      await vi.waitFor(() => expect(got).toHaveLength(2));
      await new Promise((r) => setTimeout(r, 10));
      expect(fetchSpy).toHaveBeenCalledTimes(1);
      // Within the mark again, it goes on fetching: the next answer, then the channel's end.
      channel.acknowledge(1);
      await vi.waitFor(() => expect(got).toHaveLength(3));
      await vi.waitFor(() => expect(fetchSpy).toHaveBeenCalledTimes(3));
      channel.close();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("announce themselves as acknowledged and pulled, and fetch nothing outside the window", () => {
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    const channel = new Channel(() => {}, { pulled: true });
    expect(channel.acknowledged).toBe(true);
    expect(channel.toJSON()).toEqual({ __tvChannel: channel.id, ack: true, pull: true });
    channel.pull();
    expect(fetchSpy).not.toHaveBeenCalled();
    channel.close();
  });
});

describe("window events", () => {
  it("reach listeners by name until they unlisten", async () => {
    const { listen } = await import("../src/lib/ipc");
    const sizes: unknown[] = [];
    const off = listen("resize", (p) => sizes.push(p));
    window.__tvEvents!.emit("resize", { width: 1280, height: 800 });
    window.__tvEvents!.emit("drop", { paths: ["/a"] });
    off();
    window.__tvEvents!.emit("resize", { width: 1, height: 1 });
    expect(sizes).toEqual([{ width: 1280, height: 800 }]);
  });
});

describe("reply forms", () => {
  it("accept a reply handed over as JSON text", async () => {
    fakeShell(() => JSON.stringify({ ok: false, error: { kind: "busy", message: "still running" } }));
    await expect(invoke("x")).rejects.toEqual({ kind: "busy", message: "still running" });
    fakeShell(() => "not json");
    await expect(invoke("x")).rejects.toBe("malformed reply to x");
  });
});
