// The file the form writes is shared with OpenSSH: every value the form accepts is read back
// unchanged by OpenSSH itself (`ssh -G`) and by this program's own reader (`ssh_hosts` of the
// headless client); every value it refuses is one of them would read otherwise.

import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { addHost, setValue, setValues } from "../src/lib/sshConfig/edits";
import { findHostBlock, parseConfig } from "../src/lib/sshConfig/model";
import { otherValueProblem, valueProblem } from "../src/lib/sshConfig/problems";

const CMD = process.env.TV_CMD ?? resolve(__dirname, "../../build/tools/tessivar-cmd/tessivar-cmd");
const haveSsh = spawnSync("ssh", ["-V"]).status === 0;
const home = mkdtempSync(join(tmpdir(), "tv-config-readers-"));
afterAll(() => rmSync(home, { recursive: true, force: true }));

// Values for User and for IdentityFile (an absolute path: OpenSSH expands "~" with the account's
// own home, not $HOME).
const accepted = [
  "deploy", "bob's_key", "#hash", "tail\\", "a b", "it's mine", "a\\ b", "x#y", "=x", "a=b", "Мир", "a\tb", "!neg",
  "'quoted'", "a\\b",
];
const refused: [string, string][] = [
  ['say "hi"', "config.problems.quotes"],
  ["a\\\\b", "config.problems.backslash"],
  ["a\\'b", "config.problems.backslash"],
  ["a b\\", "config.problems.backslash"],
  ["it's\\", "config.problems.backslash"],
  ["#tail\\", "config.problems.backslash"],
];

// The config the form makes: one host per value, its User and its IdentityFile set by the form.
function formConfig(values: string[]): string {
  let text = "";
  values.forEach((value, i) => {
    const added = addHost(text);
    text = added.text;
    text = setValue(text, added.index, "hostname", "127.0.0.1");
    text = setValue(text, added.index, "user", value);
    text = setValues(text, added.index, "identityfile", [`/keys/${i}/${value}`]);
    // The host is found again by its alias, the way the form's next edit finds it.
    expect(findHostBlock(parseConfig(text), added.alias)).toBe(added.index);
  });
  return text;
}

function alias(i: number): string {
  return i === 0 ? "new-host" : `new-host-${i + 1}`;
}

describe("values the form writes", () => {
  it.each(refused)("refuses %j", (value, problem) => {
    expect(valueProblem("user", value)).toBe(problem);
    expect(valueProblem("identityfile", value)).toBe(problem);
  });

  it("refuses a typed parameter value whose arguments cannot be written", () => {
    expect(otherValueProblem('"it\'s mine" x#y')).toBeNull();
    expect(otherValueProblem('"a b\\"')).toBe("config.problems.backslash");
    expect(otherValueProblem("a\\\\b")).toBe("config.problems.backslash");
  });

  it("accepts every value of the table", () => {
    for (const v of accepted) expect(valueProblem("user", v), v).toBeNull();
  });

  it.skipIf(!haveSsh)("are read back unchanged by OpenSSH", () => {
    const file = join(home, "openssh-config");
    writeFileSync(file, formConfig(accepted));
    accepted.forEach((value, i) => {
      const out = execFileSync("ssh", ["-G", "-F", file, alias(i)], { encoding: "utf8" });
      const lines = out.split("\n");
      expect(lines.find((l) => l.startsWith("user "))?.slice(5), value).toBe(value);
      expect(lines.filter((l) => l.startsWith("identityfile ")).map((l) => l.slice(13)), value).toEqual([`/keys/${i}/${value}`]);
    });
  });

  it.skipIf(!existsSync(CMD))("are read back unchanged by the program's own reader", () => {
    mkdirSync(join(home, ".ssh"), { recursive: true });
    writeFileSync(join(home, ".ssh", "config"), formConfig(accepted));
    const run = spawnSync(CMD, [], {
      input: `${JSON.stringify({ id: 1, cmd: "ssh_hosts", args: {} })}\n`,
      env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "conf") },
      encoding: "utf8",
    });
    const answer = run.stdout.split("\n").filter((l) => l !== "").map((l) => JSON.parse(l)).find((j) => j.id === 1);
    expect(answer?.ok, run.stdout + run.stderr).toBe(true);
    expect(answer.value.warnings).toEqual([]);
    const hosts = answer.value.hosts as { alias: string; user: string; identityFiles: string[] }[];
    expect(hosts.map((h) => h.alias)).toEqual(accepted.map((_, i) => alias(i)));
    accepted.forEach((value, i) => {
      expect(hosts[i].user, value).toBe(value);
      expect(hosts[i].identityFiles, value).toEqual([`/keys/${i}/${value}`]);
    });
  });
});
