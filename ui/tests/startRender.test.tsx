import { waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

// The page's entry as the window runs it: its first render waits for the faces still loading.
function faceLoading() {
  let settle!: { resolve: () => void; reject: (e: Error) => void };
  const loaded = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
  const face = { status: "loading", loaded };
  const fonts = [face, { status: "unloaded", loaded: new Promise(() => {}) }];
  Object.defineProperty(document, "fonts", { configurable: true, value: Object.assign(fonts, { forEach: fonts.forEach.bind(fonts) }) });
  return settle;
}

async function start() {
  document.body.innerHTML = '<div id="root"></div>';
  vi.resetModules();
  await import("../src/main");
  const { languageReady } = await import("../src/i18n/i18n");
  await languageReady;
  // A few turns for anything queued behind the texts.
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  return document.getElementById("root")!;
}

afterEach(() => {
  delete (document as { fonts?: unknown }).fonts;
  document.body.innerHTML = "";
});

describe("the first render", () => {
  it.each([
    ["arrives", (s: ReturnType<typeof faceLoading>) => s.resolve()],
    ["fails", (s: ReturnType<typeof faceLoading>) => s.reject(new Error("no face"))],
  ])("waits for a face still loading, and draws once it %s", async (_name, settle) => {
    const face = faceLoading();
    const root = await start();
    expect(root.childElementCount).toBe(0);
    settle(face);
    await waitFor(() => expect(root.querySelector('[data-testid="frame"]')).not.toBeNull());
  });

  it("draws after a second when a face's load never ends", async () => {
    faceLoading();
    const root = await start();
    expect(root.childElementCount).toBe(0);
    await waitFor(() => expect(root.querySelector('[data-testid="frame"]')).not.toBeNull(), { timeout: 5000 });
  });

  it("draws at once where no face is loading", async () => {
    const root = await start();
    await waitFor(() => expect(root.querySelector('[data-testid="frame"]')).not.toBeNull());
  });
});
