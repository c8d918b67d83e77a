import { describe, expect, it } from "vitest";
import { formatMessage } from "../src/i18n/format";

const HOSTS_EN = "{count, plural, one {# host} other {# hosts}}";
const HOSTS_RU = "{count, plural, one {# хост} few {# хоста} many {# хостов} other {# хоста}}";

describe("formatMessage", () => {
  it.each([
    [1, "1 host", "1 хост"],
    [2, "2 hosts", "2 хоста"],
    [3, "3 hosts", "3 хоста"],
    [5, "5 hosts", "5 хостов"],
    [11, "11 hosts", "11 хостов"],
    [21, "21 hosts", "21 хост"],
    [22, "22 hosts", "22 хоста"],
    [25, "25 hosts", "25 хостов"],
    [111, "111 hosts", "111 хостов"],
    [0, "0 hosts", "0 хостов"],
    [1.5, "1.5 hosts", "1,5 хоста"],
    [1234, "1,234 hosts", "1\u00a0234 хоста"],
    ["2", "2 hosts", "2 хоста"],
  ])("plural of %s", (count, en, ru) => {
    expect(formatMessage(HOSTS_EN, { count }, "en")).toBe(en);
    expect(formatMessage(HOSTS_RU, { count }, "ru")).toBe(ru);
  });

  it("prefers an exact case to the language's rule", () => {
    const text = "{n, plural, =0 {none} one {# item} other {# items}}";
    expect(formatMessage(text, { n: 0 }, "en")).toBe("none");
    expect(formatMessage(text, { n: 1 }, "en")).toBe("1 item");
  });

  it("falls back to other when the rule's case is missing", () => {
    expect(formatMessage("{n, plural, other {# дн.}}", { n: 3 }, "ru")).toBe("3 дн.");
  });

  it("formats placeholders and nested choices inside a chosen body", () => {
    const text = "{n, plural, one {# file in {dir}} other {# files in {dir}, {m, plural, one {one error} other {errors}}}}";
    expect(formatMessage(text, { n: 2, dir: "/tmp", m: 1 }, "en")).toBe("2 files in /tmp, one error");
    // Every "#" of the chosen body is the outer count, nested bodies included.
    expect(formatMessage("{n, plural, other {{m, plural, other {#}}}}", { n: 7, m: 1 }, "en")).toBe("7");
  });

  it.each([
    ["a word for a count", HOSTS_EN, { count: "two" }, HOSTS_EN],
    ["a missing count", HOSTS_EN, {}, HOSTS_EN],
    ["an infinite count", HOSTS_EN, { count: Infinity }, HOSTS_EN],
    ["an empty text for a count", HOSTS_EN, { count: "" }, HOSTS_EN],
    ["a missing placeholder", "Hello {name}!", {}, "Hello {name}!"],
    ["two words in braces", "a {two words} b", { two: 1 }, "a {two words} b"],
    ["an unbalanced brace", "open {name and {x}", { x: 1 }, "open {name and {x}"],
    ["an unknown selector", "{n, plural, lots {many}}", { n: 3 }, "{n, plural, lots {many}}"],
    ["a case without a body", "{n, plural, one}", { n: 1 }, "{n, plural, one}"],
    ["no case at all", "{n, plural, }", { n: 1 }, "{n, plural, }"],
    ["no case for the count and no other", "{n, plural, one {x}}", { n: 5 }, "{n, plural, one {x}}"],
  ])("leaves %s as written", (_name, text, params, expected) => {
    expect(formatMessage(text, params, "en")).toBe(expected);
  });

  it("keeps '#' outside a plural body and text without braces unchanged", () => {
    expect(formatMessage("# {n}", { n: 4 }, "en")).toBe("# 4");
    expect(formatMessage("no braces #", { n: 4 }, "en")).toBe("no braces #");
  });

  it("formats a given placeholder of any type as text", () => {
    expect(formatMessage("{a}/{b}/{c}", { a: 0, b: false, c: null }, "en")).toBe("0/false/null");
  });
});
