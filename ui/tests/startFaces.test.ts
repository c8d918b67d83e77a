import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { loadStartFaces, startFaces, startFacesScript } from "../vite/startFaces";

// The two families' style sheets as the page imports them, and a rule of another family.
const fontsource = (name: string) => readFileSync(resolve(__dirname, `../node_modules/@fontsource-variable/${name}/index.css`), "utf8");
const css = fontsource("inter") + fontsource("jetbrains-mono");
const other = "@font-face{font-family:Other;src:url(/assets/other-latin-wght-normal-abc.woff2)}";
const facesInSheet = (sheet: string) => [...sheet.matchAll(/@font-face/g)].length;

/** Runs the generated script against a recording FontFace and font set, as the page would. */
function run(script: string, lang: string) {
  const declared: { family: string; source: string; descriptors: Record<string, string>; loaded: boolean }[] = [];
  class FakeFace {
    entry: (typeof declared)[number];
    constructor(family: string, source: string, descriptors: Record<string, string>) {
      this.entry = { family, source, descriptors, loaded: false };
    }
    load() {
      this.entry.loaded = true;
      return Promise.resolve(this);
    }
  }
  const fonts = { add: (f: FakeFace) => declared.push(f.entry) };
  const root = { getAttribute: (name: string) => (name === "lang" ? lang : null) };
  new Function("window", "document", script)({ FontFace: FakeFace }, { fonts, documentElement: root });
  return declared;
}

describe("faces loaded by the pre-paint script", () => {
  it("takes every face of the two families in the sheet's order, each with its descriptors", () => {
    const faces = startFaces(css + other);
    expect(faces).toHaveLength(facesInSheet(css));
    expect(faces.map((f) => f.family)).toEqual([...css.matchAll(/font-family: '([^']+)'/g)].map((m) => m[1]));
    const latin = faces.find((f) => f.source.includes("inter-latin-wght-normal"))!;
    expect(latin.descriptors).toEqual({ style: "normal", weight: "100 900", display: "swap", unicodeRange: expect.stringContaining("U+0000-00FF") });
    expect(latin.source).toMatch(/^url\(\.\/files\/inter-latin-wght-normal\.woff2\) format\('woff2-variations'\)$/);
  });

  it.each([
    ["en", ["inter-latin-wght", "jetbrains-mono-latin-wght"]],
    ["ru", ["inter-cyrillic-wght", "inter-latin-wght", "jetbrains-mono-cyrillic-wght", "jetbrains-mono-latin-wght"]],
  ])("declares them all and loads the first page's in %s", (lang, loaded) => {
    const faces = startFaces(css);
    const declared = run(startFacesScript(faces), lang);
    expect(declared.map(({ family, source, descriptors }) => ({ family, source, descriptors }))).toEqual(
      faces.map(({ family, source, descriptors }) => ({ family, source, descriptors })),
    );
    expect(declared.filter((d) => d.loaded).map((d) => /files\/(.*)-normal/.exec(d.source)![1])).toEqual(loaded);
  });

  it("keeps a source whose data holds a semicolon whole", () => {
    const inline = "@font-face{font-family:Inter Variable;src:url(data:font/woff2;base64,d09G)format(\"woff2\");font-weight:100 900}";
    expect(startFaces(inline)).toEqual([
      expect.objectContaining({ source: 'url(data:font/woff2;base64,d09G)format("woff2")', descriptors: { weight: "100 900" }, lang: null }),
    ]);
  });

  it("moves the faces from the built sheet into the pre-paint script, leaving the rest", () => {
    const sheet = { type: "asset", fileName: "assets/index-x.css", source: `body{color:red}${css}${other}` };
    const html = '<head><script id="tv-prepaint">(function(){})();</script></head>';
    const transform = loadStartFaces().transformIndexHtml as { handler: (html: string, ctx: unknown) => string };
    const page = transform.handler(html, { bundle: { [sheet.fileName]: sheet } });
    expect(sheet.source).toContain("body{color:red}");
    expect(sheet.source).toContain(other);
    expect(facesInSheet(sheet.source)).toBe(1);
    expect(page).toContain(startFacesScript(startFaces(css)) + "</script>");
  });
});
