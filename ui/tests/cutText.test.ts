import { afterEach, describe, expect, it } from "vitest";
import { installCutTitles } from "../src/lib/cutText";

// happy-dom lays nothing out: the boxes' sizes are given as a narrow sidebar would give them.
function box(html: string, { scroll, client }: { scroll: number; client: number }): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = html;
  document.body.append(host);
  const el = host.firstElementChild as HTMLElement;
  Object.defineProperty(el, "scrollWidth", { configurable: true, get: () => scroll });
  Object.defineProperty(el, "clientWidth", { configurable: true, get: () => client });
  return el;
}
const hover = (el: Element) => el.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));

afterEach(() => { document.body.innerHTML = ""; });

describe("cut texts", () => {
  installCutTitles();

  it.each([
    ["a cut line gets its whole text", `<span style="text-overflow: ellipsis; overflow: hidden">Синхронизация и ключи организаций</span>`, 240, 180, "Синхронизация и ключи организаций"],
    ["a line that fits gets no tooltip", `<span style="text-overflow: ellipsis; overflow: hidden">Sync</span>`, 40, 180, null],
    ["a text that is not cut by style gets none", `<span>Синхронизация и ключи организаций</span>`, 240, 180, null],
    ["an own tooltip stays", `<span title="own" style="text-overflow: ellipsis; overflow: hidden">long text</span>`, 240, 180, "own"],
  ])("%s", (_, html, scroll, client, title) => {
    const el = box(html, { scroll, client });
    hover(el);
    expect(el.getAttribute("title")).toBe(title);
  });

  it("a pointer over a child of the cut box finds it, and the tooltip goes once the text fits", () => {
    const el = box(`<div style="text-overflow: ellipsis; overflow: hidden"><b>Синхронизация</b> и ключи</div>`, { scroll: 240, client: 100 });
    hover(el.querySelector("b")!);
    expect(el.getAttribute("title")).toBe("Синхронизация и ключи");
    Object.defineProperty(el, "clientWidth", { configurable: true, get: () => 400 });
    hover(el);
    expect(el.hasAttribute("title")).toBe(false);
  });
});
