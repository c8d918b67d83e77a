import { describe, expect, it } from "vitest";
import {
  alsoTried, blockText, currentBlock, effectiveValue, findHostBlock, parseConfig, patternListMatches, readLine,
} from "../src/lib/sshConfig/model";
import {
  addHost, appendParameter, deleteBlock, duplicateBlock, renamePatterns, setLineValue, setValue, setValues,
} from "../src/lib/sshConfig/edits";
import { parameterNameProblem, patternsProblem, valueProblem } from "../src/lib/sshConfig/problems";

const block = (text: string, alias: string) => findHostBlock(parseConfig(text), alias);

describe("reading the config", () => {
  it.each([
    ["  HostName  example.org", { indent: "  ", keyRaw: "HostName", separator: "  ", args: ["example.org"] }],
    ["User=root", { indent: "", keyRaw: "User", separator: "=", args: ["root"] }],
    ["\tIdentityFile = \"~/my keys/id\" extra", { indent: "\t", keyRaw: "IdentityFile", separator: " = ", args: ["~/my keys/id", "extra"] }],
    ["SetEnv A=\"\"", { indent: "", keyRaw: "SetEnv", separator: " ", args: ["A="] }],
    ["LocalCommand \"\" x", { indent: "", keyRaw: "LocalCommand", separator: " ", args: ["", "x"] }],
    ["Compression", { indent: "", keyRaw: "Compression", separator: "", args: [] }],
  ])("reads %j", (line, want) => {
    expect(readLine(line)).toEqual(want);
  });

  it("skips comments and blank lines, and moves a header up over the comments right above it", () => {
    const p = parseConfig("Port 2200\n\n# about web\n# more\nHost web\n  User a\n\n# lone\n\nHost db\n");
    expect(p.blocks.map((b) => [b.kind, b.start, b.end])).toEqual([["global", 0, 0], ["host", 2, 5], ["host", 9, 9]]);
  });

  it.each([
    [["web*", "!web-old"], "web-1", true],
    [["web*", "!web-old"], "web-old", false],
    [["!web"], "db", false],
    [["*.EXAMPLE.org"], "a.example.ORG", true],
    [["db?"], "db12", false],
  ])("patterns %j against %s: %s", (patterns, name, want) => {
    expect(patternListMatches(patterns, name)).toBe(want);
  });
});

describe("inheritance", () => {
  const text = "User everyone\n\nHost web\n  HostName w\n\nHost db\n  User dbadmin\n\nMatch host web\n  Port 1\n\nHost *\n  Port 2222\n  IdentityFile ~/.ssh/id_all\n";
  const p = parseConfig(text);

  it("a global directive before the first Host wins and is named as the source", () => {
    expect(effectiveValue(p, block(text, "web"), "user")).toEqual({ kind: "inherited", value: "everyone", block: 0, line: 0 });
    expect(effectiveValue(p, block(text, "db"), "user")).toEqual({ kind: "overridden", value: "everyone", block: 0, line: 0 });
  });

  it("a catch-all below gives its value where the host sets none; Match blocks never count", () => {
    expect(effectiveValue(p, block(text, "web"), "port")).toEqual({ kind: "inherited", value: "2222", block: 4, line: 12 });
    expect(effectiveValue(p, block(text, "web"), "hostname")).toEqual({ kind: "own", value: "w" });
    expect(alsoTried(p, block(text, "web"))).toEqual([{ value: "~/.ssh/id_all", block: 4, line: 13 }]);
  });

  it("a pattern block shows only its own value", () => {
    expect(effectiveValue(p, 4, "user")).toEqual({ kind: "none" });
  });

  it("an empty global block is not shown; a selection past the last block shows the last", () => {
    const q = parseConfig("Host a\nHost b\n");
    expect(currentBlock(q, 0)).toBe(1);
    expect(currentBlock(q, 7)).toBe(2);
    expect(currentBlock(parseConfig(""), 0)).toBeNull();
  });
});

describe("edits", () => {
  it("adds a host above a final Host * so the catch-all keeps applying", () => {
    const r = addHost("Host web\n  User a\nHost *\n  User b\n");
    expect(r.text).toBe("Host web\n  User a\n\nHost new-host\n\nHost *\n  User b\n");
    expect(r.alias).toBe("new-host");
    expect(parseConfig(r.text).blocks[r.index].patterns).toEqual(["new-host"]);
  });

  it.each([
    ["", "Host new-host\n"],
    ["Host a\n\n\n", "Host a\n\nHost new-host\n"],
    ["Host new-host\nHost new-host-2\n", "Host new-host\nHost new-host-2\n\nHost new-host-3\n"],
  ])("adds a host to %j", (text, want) => {
    expect(addHost(text).text).toBe(want);
  });

  it("sets, quotes, inserts in canonical order and removes single values", () => {
    const t0 = "Host web\n\tHostName w\n\tIdentityFile k\n";
    const t1 = setValue(t0, 1, "user", "John Smith");
    expect(t1).toBe("Host web\n\tHostName w\n\tUser \"John Smith\"\n\tIdentityFile k\n");
    const t2 = setValue(t1, 1, "port", "2222");
    expect(t2).toBe("Host web\n\tHostName w\n\tUser \"John Smith\"\n\tPort 2222\n\tIdentityFile k\n");
    expect(setValue(t2, 1, "port", "")).toBe(t1);
    expect(setValue("host x\n  port=1\n  PORT 2\n", 1, "port", "3")).toBe("host x\n  port=3\n");
  });

  it("new lines of a block without directives take the file's indent", () => {
    expect(setValue("Host a\n   User u\nHost b\n", 2, "hostname", "h")).toBe("Host a\n   User u\nHost b\n   HostName h\n");
    expect(setValue("Host b\n", 1, "hostname", "h")).toBe("Host b\n    HostName h\n");
    expect(setValue("Host b\n", 0, "user", "g")).toBe("User g\nHost b\n");
  });

  it("rewrites identity files in place, removes the surplus and appends new ones", () => {
    const t = "Host a\n  identityfile=one\n  User u\n  identityfile=two\n";
    expect(setValues(t, 1, "identityfile", ["uno"])).toBe("Host a\n  identityfile=uno\n  User u\n");
    expect(setValues(t, 1, "identityfile", ["one", "two", "three"])).toBe(`${t}  identityfile three\n`);
  });

  it("other parameters keep their key and separator; new ones go after the last directive", () => {
    expect(setLineValue("Host a\n  SendEnv\tLANG\n", 1, "LC_* \"A B\"")).toBe("Host a\n  SendEnv\tLC_* \"A B\"\n");
    expect(appendParameter("Host a\n  User u\n\nHost b\n", 1, " Compression ", " yes ")).toBe("Host a\n  User u\n  Compression yes\n\nHost b\n");
    expect(renamePatterns("host  web # x\n", 1, ["web", "web-1"])).toBe("host  web web-1\n");
  });

  it("deleting a block takes the comments right above it, not one separated by a blank line", () => {
    const t = "# general\n\n# about web\nHost web\n  User a\n  # trailing note\n\nHost db\n  User b\n";
    expect(deleteBlock(t, 1)).toBe("# general\n\nHost db\n  User b\n");
    expect(deleteBlock("Host a\n\nHost b\n\n\n", 2)).toBe("Host a\n\n");
    expect(deleteBlock("Host a\n\nHost b\n", 1)).toBe("Host b\n");
    expect(deleteBlock("Host a\n", 1)).toBe("");
  });

  it("duplicating web twice gives web-copy and web-copy-2", () => {
    const first = duplicateBlock("Host web\n  User a\nHost db\n", 1);
    expect(first.text).toBe("Host web\n  User a\n\nHost web-copy\n  User a\n\nHost db\n");
    const second = duplicateBlock(first.text, 1);
    expect(parseConfig(second.text).blocks[second.index].patterns).toEqual(["web-copy-2"]);
    expect(blockText(parseConfig(second.text), second.index)).toBe("Host web-copy-2\n  User a");
  });
});

describe("problems", () => {
  it.each([
    ["port", "2222x", "config.problems.port"],
    ["port", "65536", "config.problems.port"],
    ["port", " 22 ", null],
    ["hostname", "a b", "config.problems.spaces"],
    ["user", "a b", null],
    ["user", "a\"b", "config.problems.quotes"],
    ["connecttimeout", "-1", "config.problems.integer"],
    ["hostname", "", null],
  ])("%s = %j: %s", (key, value, want) => {
    expect(valueProblem(key, value)).toBe(want);
  });

  it.each([
    ["", "config.problems.patternsEmpty"],
    ["web #x", "config.problems.patternsQuotes"],
    ["!a !b", "config.problems.onlyNegations"],
    ["web !web-old", null],
  ])("patterns %j: %s", (text, want) => {
    expect(patternsProblem(text)).toBe(want);
  });

  it.each([
    ["", "config.problems.keyEmpty"],
    ["Local-Forward", "config.problems.keyLatin"],
    ["1x", "config.problems.keyLatin"],
    ["MATCH", "config.problems.keyHostMatch"],
    ["port", "config.form.hasField"],
    ["ProxyCommand", null],
  ])("parameter %j: %s", (name, want) => {
    expect(parameterNameProblem(name)).toBe(want);
  });
});
