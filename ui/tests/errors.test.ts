import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLanguagePreference } from "../src/i18n/i18n";
import { describeError, errorLine } from "../src/lib/errors";
import { dismissToast, showToast, toastDuration, toastError, toastStore, MAX_TOASTS } from "../src/lib/toasts";

beforeEach(() => {
  vi.useFakeTimers();
  setLanguagePreference("en");
});
afterEach(() => {
  vi.runAllTimers();
  vi.useRealTimers();
});

describe("describeError", () => {
  it.each([
    ["a known kind", { kind: "notFound", message: "/x: gone" }, "File or folder not found — it may have been deleted or moved.", "/x: gone"],
    ["kind other", { kind: "other", message: "background task failed: x" }, "The operation failed.", "background task failed: x"],
    ["an unknown kind", { kind: "brandNew", message: "m" }, "The operation failed.", "m"],
    ["a plain text", "Command x not found", "The operation failed.", "Command x not found"],
    ["an Error object", new Error("bridge gone"), "The operation failed.", "bridge gone"],
  ])("gives the catalogue text for %s", (_name, failure, text, detail) => {
    expect(describeError(failure)).toEqual({ text, detail });
  });

  it.each([
    ["en", { kind: "wrongPassword", message: "wrong password or recovery phrase" }, "Wrong password or recovery phrase.", ""],
    ["ru", { kind: "wrongPassword", message: "wrong password or recovery phrase" }, "Неверный пароль или фраза восстановления.", ""],
    ["en", { kind: "other", message: "the operation failed" }, "The operation failed.", ""],
    ["en", { kind: "timeout", message: "sftp read timed out after 30 s" }, "The operation timed out.", "sftp read timed out after 30 s"],
  ])("leaves out a detail that only says the text again (%s, %o)", (lang, failure, text, detail) => {
    setLanguagePreference(lang as "en" | "ru");
    expect(describeError(failure)).toEqual({ text, detail });
  });

  it("follows the language of the moment", () => {
    setLanguagePreference("ru");
    expect(describeError({ kind: "timeout", message: "" }).text).toBe("Операция не завершилась вовремя.");
    expect(errorLine({ kind: "timeout", message: "" })).toBe("Операция не завершилась вовремя.");
    expect(errorLine({ kind: "io", message: "/a: EIO" })).toBe("Ошибка ввода-вывода. /a: EIO");
  });
});

describe("toasts", () => {
  it.each([
    [{ tone: "info" as const, text: "" }, 4000],
    [{ tone: "success" as const, text: "" }, 4000],
    [{ tone: "warn" as const, text: "" }, 6000],
    [{ tone: "error" as const, text: "" }, 8000],
    [{ tone: "info" as const, text: "", actions: [{ label: "a", run() {} }] }, 10000],
    [{ tone: "error" as const, text: "", actions: [{ label: "a", run() {} }] }, 10000],
    [{ tone: "error" as const, text: "", ttlMs: 2000 }, 2000],
  ])("display time of %o is %i ms", (toast, ms) => {
    expect(toastDuration(toast)).toBe(ms);
  });

  it("keep the newest four, count ids for the page's life and expire on time", () => {
    const ids = [1, 2, 3, 4, 5].map((n) => showToast({ tone: "info", text: `t${n}` }));
    expect(ids).toEqual([ids[0], ids[0] + 1, ids[0] + 2, ids[0] + 3, ids[0] + 4]);
    expect(toastStore.get().toasts.map((t) => t.text)).toEqual(["t2", "t3", "t4", "t5"]);
    expect(toastStore.get().toasts).toHaveLength(MAX_TOASTS);
    const error = showToast({ tone: "error", text: "e" });
    vi.advanceTimersByTime(4000);
    expect(toastStore.get().toasts.map((t) => t.text)).toEqual(["e"]);
    vi.advanceTimersByTime(3999);
    expect(toastStore.get().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(toastStore.get().toasts).toHaveLength(0);
    const before = toastStore.get();
    dismissToast(error);
    expect(toastStore.get()).toBe(before);
  });

  it("toastError is silent for cancelled and shows the translated kind with its detail", () => {
    expect(toastError({ kind: "cancelled", message: "cancelled by the user" })).toBeNull();
    expect(toastStore.get().toasts).toHaveLength(0);
    toastError({ kind: "other", message: "disk on fire" });
    toastError("invalid args");
    toastError({ kind: "busy", message: "" });
    expect(toastStore.get().toasts.map(({ tone, text, detail }) => ({ tone, text, detail }))).toEqual([
      { tone: "error", text: "The operation failed.", detail: "disk on fire" },
      { tone: "error", text: "The operation failed.", detail: "invalid args" },
      { tone: "error", text: "The previous request is still running — try again in a moment.", detail: undefined },
    ]);
  });
});
