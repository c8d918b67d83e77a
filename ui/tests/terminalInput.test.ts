import { describe, expect, it } from "vitest";
import { TerminalInput, TerminalResizer } from "../src/lib/terminal/input";
import { deferred, flush } from "./fakeShell";

describe("terminal input", () => {
  it("keeps one write in flight and joins what is typed meanwhile, in order", async () => {
    const sent: string[] = [];
    const answers: ReturnType<typeof deferred<null>>[] = [];
    const input = new TerminalInput((text) => { sent.push(text); const d = deferred<null>(); answers.push(d); return d.promise; });
    for (const key of "head -c") input.write(key);
    expect(sent).toEqual(["h"]);
    answers[0].resolve(null);
    await flush();
    expect(sent).toEqual(["h", "ead -c"]);
    input.write("\r");
    answers[1].reject({ kind: "other", message: "terminal 0 is closed" });
    await flush();
    expect(sent).toEqual(["h", "ead -c", "\r"]);
  });

  it("sends nothing after close", async () => {
    const sent: string[] = [];
    const first = deferred<null>();
    const input = new TerminalInput((text) => { sent.push(text); return first.promise; });
    input.write("a");
    input.write("b");
    input.close();
    input.write("c");
    first.resolve(null);
    await flush();
    expect(sent).toEqual(["a"]);
  });
});

describe("terminal resizer", () => {
  it("sends the newest size after the one in flight, skipping those in between", async () => {
    const sent: string[] = [];
    const first = deferred<null>();
    const r = new TerminalResizer((c, w) => { sent.push(`${c}x${w}`); return sent.length === 1 ? first.promise : Promise.resolve(null); });
    r.resize(80, 24);
    r.resize(100, 30);
    r.resize(120, 40);
    first.resolve(null);
    await flush();
    expect(sent).toEqual(["80x24", "120x40"]);
  });
});
