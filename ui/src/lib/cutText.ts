// A text cut short with an ellipsis (or after its last allowed line) shows itself whole as a
// tooltip while the pointer is over it: one listener for the whole page instead of a title on
// every element that might be cut in some language or width.
const MARK = "data-cut-title";

function isCutStyle(el: HTMLElement): boolean {
  const style = getComputedStyle(el);
  const clamp = style.webkitLineClamp;
  return style.textOverflow === "ellipsis" || (typeof clamp === "string" && clamp !== "" && clamp !== "none");
}

/** Whether the element's text does not fit its box. */
export function isCut(el: HTMLElement): boolean {
  return el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1;
}

/** Gives a cut element its whole text as a tooltip, and takes it away once the text fits again. */
export function updateCutTitle(el: HTMLElement): void {
  const own = el.hasAttribute("title") && !el.hasAttribute(MARK);
  if (own) return;
  const text = (el.textContent ?? "").trim();
  if (text !== "" && isCutStyle(el) && isCut(el)) {
    el.setAttribute("title", text);
    el.setAttribute(MARK, "");
  } else if (el.hasAttribute(MARK)) {
    el.removeAttribute("title");
    el.removeAttribute(MARK);
  }
}

let installed = false;
export function installCutTitles(root: Document = document): void {
  if (installed) return;
  installed = true;
  root.addEventListener("mouseover", (event) => {
    // The text under the pointer, or the cut box a few levels around it.
    let el = event.target instanceof HTMLElement ? event.target : null;
    for (let depth = 0; el && depth < 3; depth++, el = el.parentElement) {
      if (isCutStyle(el)) {
        updateCutTitle(el);
        return;
      }
    }
  }, { passive: true, capture: true });
}
