import { beforeEach, describe, expect, it } from "vitest";
import { setLanguagePreference, translate } from "../src/i18n/i18n";
import { isCommitShown, parseBuildDate, systemText } from "../src/lib/appInfo";
import { buildDateText, supportText } from "../src/components/AppInfoList";

const INFO = {
  name: "Tessivar", version: "0.2.0", commit: "0123456789abcdef0123456789abcdef01234567", commitShort: "0123456789ab",
  dirty: true, buildDate: "2026-03-05", os: "linux", arch: "x86_64",
};

beforeEach(() => setLanguagePreference("en"));

describe("application information", () => {
  it.each([
    ["linux", "x86_64", "Linux · x64"],
    ["macos", "aarch64", "macOS · arm64"],
    ["windows", "x86", "Windows · x86"],
    ["freebsd", "riscv64", "freebsd · riscv64"],
  ])("%s on %s reads %s", (os, arch, text) => {
    expect(systemText({ os, arch })).toBe(text);
  });

  it.each([
    ["abcdef1", true], ["ABCDEF1234", true], ["a".repeat(64), true],
    ["abcdef", false], ["a".repeat(65), false], ["unknown", false], ["0123456g", false], ["", false],
  ])("commit %s shown: %s", (commit, shown) => {
    expect(isCommitShown(commit)).toBe(shown);
  });

  it.each([
    ["2026-02-28", "February 28, 2026"],
    ["2024-02-29", "February 29, 2024"],
    ["2026-02-30", "2026-02-30"],
    ["2026-13-01", "2026-13-01"],
    ["26-1-1", "26-1-1"],
    ["", "unknown"],
  ])("build date %s shows %s", (text, shown) => {
    expect(buildDateText(text, translate("about.unknown"))).toBe(shown);
  });

  it("build date is the day itself at noon UTC, and Russian months are spelled out", () => {
    expect(parseBuildDate("2026-01-01")!.toISOString()).toBe("2026-01-01T12:00:00.000Z");
    setLanguagePreference("ru");
    expect(buildDateText("2026-03-05", "")).toBe("5 марта 2026 г.");
  });

  it("support text lists the labelled values, marks a dirty commit and appends the caller's lines", () => {
    expect(supportText(INFO, translate, ["Server: x"])).toBe([
      "Tessivar", "Version: 0.2.0", "Commit: 0123456789abcdef0123456789abcdef01234567-dirty",
      "Build date: 2026-03-05", "System: Linux · x64", "Server: x",
    ].join("\n"));
    expect(supportText({ ...INFO, commit: "bad", buildDate: "" }, translate)).toContain("Commit: unknown\nBuild date: unknown");
    expect(supportText(null, translate)).toBe("Tessivar\nVersion: unknown");
  });
});
