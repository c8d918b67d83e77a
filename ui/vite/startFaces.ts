import type { Plugin } from "vite";

// The faces the first page draws with (the interface's and the mono family's Latin faces, and their
// Cyrillic ones in Russian) are asked for by the pre-paint script, before the style sheet and the
// main script have arrived. Left to the style sheet, a face is asked for only once the first
// render is styled: the page is styled and laid out with fallback fonts, then again with the
// faces, before its first paint, which costs more than the faces take to arrive. At build time
// the two families' faces move from the built style sheet (fontsource's declarations, unchanged
// and in their order, which decides between faces whose ranges overlap) into the pre-paint
// script, which declares them all and loads those the first page needs at once; the first
// render waits for them (src/main.tsx). A face declared in both would be asked for twice.

const FAMILIES = ["Inter Variable", "JetBrains Mono Variable"];
// The subsets loaded at once, from a face's file name: the Latin ones always, the Cyrillic ones in
// Russian. The others load when text needs them, as from the style sheet.
const START_SUBSETS: Record<string, string> = { latin: "*", cyrillic: "ru" };

export interface StartFace {
  family: string;
  source: string;
  descriptors: Record<string, string>;
  /** The page language the face is loaded at once in ("*": every language); null: when needed. */
  lang: string | null;
  /** The face's rule in the style sheet. */
  rule: string;
}

const DESCRIPTORS: Record<string, string> = {
  "font-style": "style",
  "font-weight": "weight",
  "font-display": "display",
  "unicode-range": "unicodeRange",
};

/** A rule's declarations: split at semicolons outside brackets and strings (a data: source has one). */
function declarations(body: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let quote = "";
  let start = 0;
  for (let i = 0; i < body.length; i++) {
    const c = body[i];
    if (quote) {
      if (c === quote) quote = "";
    } else if (c === '"' || c === "'") quote = c;
    else if (c === "(") depth++;
    else if (c === ")") depth--;
    else if (c === ";" && depth === 0) {
      out.push(body.slice(start, i));
      start = i + 1;
    }
  }
  out.push(body.slice(start));
  return out;
}

/** The faces of the two families in `css` (a built style sheet), in its order. */
export function startFaces(css: string): StartFace[] {
  const faces: StartFace[] = [];
  for (const [rule, body] of css.matchAll(/@font-face\s*\{([^}]*)\}/g)) {
    const props = new Map<string, string>();
    for (const decl of declarations(body)) {
      const colon = decl.indexOf(":");
      if (colon > 0) props.set(decl.slice(0, colon).trim().toLowerCase(), decl.slice(colon + 1).trim());
    }
    const family = (props.get("font-family") ?? "").replace(/^["']|["']$/g, "");
    const source = props.get("src") ?? "";
    if (!FAMILIES.includes(family) || !source) continue;
    const subset = /-([a-z]+)-wght-normal(?:-[\w-]+)?\.woff2\)/.exec(source)?.[1] ?? "";
    const descriptors: Record<string, string> = {};
    for (const [css, js] of Object.entries(DESCRIPTORS)) {
      const value = props.get(css);
      if (value !== undefined) descriptors[js] = value;
    }
    faces.push({ family, source, descriptors, lang: START_SUBSETS[subset] ?? null, rule });
  }
  return faces;
}

/** The pre-paint script's part that declares `faces` and starts loading those of the page's language. */
export function startFacesScript(faces: readonly StartFace[]): string {
  const table = JSON.stringify(faces.map((f) => [f.family, f.source, f.descriptors, f.lang])).replace(/</g, "\\u003c");
  return (
    `(function(){var F=window.FontFace,s=document.fonts,l=document.documentElement.getAttribute("lang");` +
    `if(!F||!s)return;${table}.forEach(function(f){try{var x=new F(f[0],f[1],f[2]);s.add(x);` +
    `if(f[3]==="*"||f[3]===l)x.load()["catch"](function(){})}catch(e){}})})();`
  );
}

export function loadStartFaces(): Plugin {
  return {
    name: "tessivar-start-faces",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const faces: StartFace[] = [];
        for (const asset of Object.values(ctx.bundle ?? {})) {
          if (asset.type !== "asset" || !asset.fileName.endsWith(".css")) continue;
          let css = String(asset.source);
          const moved = startFaces(css);
          for (const face of moved) css = css.replace(face.rule, "");
          // The sheet keeps its file name: other chunks name it, and the shell serves nothing
          // for a cache to keep.
          asset.source = css;
          faces.push(...moved);
        }
        if (!faces.some((f) => f.lang === "*") || !faces.some((f) => f.lang === "ru")) {
          throw new Error("the first page's font faces are missing from the built style sheet");
        }
        const page = html.replace(/(<script id="tv-prepaint">[\s\S]*?)(<\/script>)/, (_m, body, end) => body + startFacesScript(faces) + end);
        if (page === html) throw new Error("index.html has no pre-paint script");
        return page;
      },
    },
  };
}
