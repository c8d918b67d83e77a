// Contrast of every text colour against every background it is drawn on, in both themes and
// with every accent, measured from the style sheet's own colour tokens and Tailwind's palette
// (WCAG 2 relative luminance; 4.5:1 is AA for normal text). The pairs come from the sources: each
// class string that sets a text colour is measured against the backgrounds in the same string,
// else against the page, a card and a hovered row.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const UI = join(__dirname, "..");
const css = readFileSync(join(UI, "src/index.css"), "utf8");
const palette = readFileSync(join(UI, "node_modules/tailwindcss/theme.css"), "utf8");

type Rgba = [number, number, number, number];
type Theme = "light" | "dark";

function hex(text: string): Rgba {
  let h = text.trim().replace(/^#/, "");
  if (h.length === 3) h = [...h].map((c) => c + c).join("");
  return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16), 1];
}

// oklch → sRGB (gamma-encoded 0..255), as the browser draws Tailwind's palette.
function oklch(l: number, c: number, hDeg: number): Rgba {
  const h = (hDeg * Math.PI) / 180;
  const a = c * Math.cos(h);
  const b = c * Math.sin(h);
  const l_ = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m_ = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s_ = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const lin = [
    4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_,
    -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_,
    -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_,
  ];
  const enc = (v: number) => {
    const x = Math.min(1, Math.max(0, v));
    return 255 * (x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055);
  };
  return [enc(lin[0]), enc(lin[1]), enc(lin[2]), 1];
}

const PALETTE = new Map<string, Rgba>();
for (const m of palette.matchAll(/--color-([a-z]+-\d+):\s*oklch\(([\d.]+)%\s+([\d.]+)\s+([\d.]+)\)/g)) {
  PALETTE.set(m[1], oklch(Number(m[2]) / 100, Number(m[3]), Number(m[4])));
}
PALETTE.set("white", [255, 255, 255, 1]);
PALETTE.set("black", [0, 0, 0, 1]);

function block(selector: string): Map<string, string> {
  const at = css.indexOf(`${selector} {`);
  const body = css.slice(css.indexOf("{", at) + 1, css.indexOf("}", at));
  return new Map([...body.matchAll(/(--tv-[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}
const ROOT = block(":root");
const DARK = block(":root.dark");
const ACCENTS = [...css.matchAll(/:root\[data-accent="(\w+)"\] \{ --tv-accent: (#\w+); --tv-accent-text: (#\w+); --tv-accent-text-dark: (#\w+); \}/g)]
  .map((m) => ({ id: m[1], solid: m[2], text: m[3], textDark: m[4] }));
// The style sheet's own names (Tailwind's --color-X) for the tokens.
const TOKEN_NAMES = new Map([...css.matchAll(/--color-([\w-]+):\s*var\((--tv-[\w-]+)\)/g)].map((m) => [m[1], m[2]]));

interface Look { theme: Theme; accent: (typeof ACCENTS)[number] }

function tokenValue(name: string, look: Look): string {
  if (name === "--tv-accent") return look.accent.solid;
  if (name === "--tv-accent-text") return look.theme === "dark" ? look.accent.textDark : look.accent.text;
  return (look.theme === "dark" ? DARK.get(name) : undefined) ?? ROOT.get(name)!;
}

/** The colour of a Tailwind colour name ("card", "amber-500", "accent-soft/40") in a look; null when not a colour. */
function colour(name: string, look: Look): Rgba | null {
  const [base, alphaText] = name.split("/");
  const alpha = alphaText === undefined ? 1 : Number(alphaText) / 100;
  let rgba: Rgba | null = null;
  if (base === "accent-soft") {
    const mix = Number(tokenValue("--tv-soft-mix", look).replace("%", "")) / 100;
    const [r, g, b] = hex(look.accent.solid);
    rgba = [r, g, b, mix];
  } else if (TOKEN_NAMES.has(base)) {
    rgba = hex(tokenValue(TOKEN_NAMES.get(base)!, look));
  } else if (PALETTE.has(base)) {
    rgba = PALETTE.get(base)!;
  }
  if (!rgba) return null;
  return [rgba[0], rgba[1], rgba[2], rgba[3] * alpha];
}

const over = (top: Rgba, under: Rgba): Rgba =>
  [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1) as Rgba;

function luminance([r, g, b]: Rgba): number {
  const f = (v: number) => { const x = v / 255; return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
}
export function ratio(a: Rgba, b: Rgba): number {
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

// ---- the pairs the sources draw ----

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? sources(path) : /\.tsx?$/.test(name) ? [path] : [];
  });
}

interface Pair { file: string; text: string; bg: string | null; dark: boolean }

const TEXT_RE = /(?:^|\s)(dark:)?text-([a-z]+(?:-[a-z]+)*(?:-\d+)?(?:\/\d+)?)(?=\s|$)/g;
const BG_RE = /(?:^|\s)!?(dark:)?bg-([a-z]+(?:-[a-z]+)*(?:-\d+)?(?:\/\d+)?)(?=\s|$)/g;
const SOLID_UNDER_WHITE = new Set(["danger-solid", "warn-solid"]);

function pairsOf(file: string, segment: string): Pair[] {
  const probe: Look = { theme: "light", accent: ACCENTS[0] };
  const texts = [...segment.matchAll(TEXT_RE)].map((m) => ({ dark: !!m[1], name: m[2] })).filter((x) => colour(x.name, probe));
  const bgs = [...segment.matchAll(BG_RE)].map((m) => ({ dark: !!m[1], name: m[2] })).filter((x) => colour(x.name, probe));
  // A solid fill that only ever carries white text (destructive buttons, count badges).
  if (texts.length === 0 && bgs.some((b) => SOLID_UNDER_WHITE.has(b.name))) texts.push({ dark: false, name: "white" });
  const out: Pair[] = [];
  for (const text of texts) {
    // White marks on a colour given by an inline style (group tiles, accent swatches) have no class background.
    if (text.name === "white" && bgs.length === 0) continue;
    if (bgs.length === 0) out.push({ file, text: text.name, bg: null, dark: text.dark });
    for (const bg of bgs) if (bg.dark === text.dark || !bg.dark) out.push({ file, text: text.name, bg: bg.name, dark: text.dark || bg.dark });
  }
  return out;
}

const PAIRS: Pair[] = [];
const SEGMENTS: { file: string; segment: string }[] = [];
for (const file of sources(join(UI, "src"))) {
  const text = readFileSync(file, "utf8");
  for (const m of text.matchAll(/"([^"\n]*)"|`([^`]*)`/g)) {
    const segment = m[1] ?? m[2];
    if (!/(?:^|\s)(?:dark:)?(?:text|bg)-/.test(segment)) continue;
    SEGMENTS.push({ file: file.slice(UI.length + 1), segment });
    PAIRS.push(...pairsOf(file.slice(UI.length + 1), segment));
  }
}

const SURFACES = ["page", "card", "hover"];
const LOOKS: Look[] = (["light", "dark"] as const).flatMap((theme) => ACCENTS.map((accent) => ({ theme, accent })));

interface Measured { look: string; text: string; on: string; ratio: number; file: string; needs: number }

// The solid accent colours icons and marks (WCAG's non-text contrast, 3:1); text in the brand
// colour uses accent-text.
const NON_TEXT = new Set(["accent"]);

function measure(): Measured[] {
  const out: Measured[] = [];
  const seen = new Set<string>();
  for (const look of LOOKS) {
    for (const pair of PAIRS) {
      if (pair.dark && look.theme !== "dark") continue;
      const fg = colour(pair.text, look)!;
      // A tinted background (a badge, a banner) sits on the page or a card; plain text also on a hovered row.
      for (const surface of pair.bg === null ? SURFACES : ["page", "card"]) {
        const under = colour(surface, look)!;
        const bg = pair.bg === null ? under : over(colour(pair.bg, look)!, under);
        const shownText = fg[3] < 1 ? over(fg, bg) : fg;
        const key = `${look.theme}/${look.accent.id}/${pair.text}/${pair.bg}/${surface}`;
        if (seen.has(key)) continue;
        seen.add(key);
        out.push({ look: `${look.theme} ${look.accent.id}`, text: pair.text, on: pair.bg === null ? surface : `${pair.bg} on ${surface}`, ratio: ratio(shownText, bg), file: pair.file, needs: NON_TEXT.has(pair.text) ? 3 : 4.5 });
      }
    }
  }
  return out;
}

describe("contrast", () => {
  it("reads the tokens, the accents and the palette", () => {
    expect(ACCENTS.map((a) => a.id)).toEqual(["blue", "violet", "green", "teal", "orange", "rose", "amber", "slate"]);
    expect(ROOT.get("--tv-card")).toBe("#fff");
    expect(DARK.get("--tv-card")).toBe("#171d2e");
    expect(PAIRS.length).toBeGreaterThan(100);
    // A known value: red-500 is #fb2c36 in Tailwind 4's palette.
    expect(PALETTE.get("red-500")!.slice(0, 3).map(Math.round)).toEqual([251, 44, 54]);
  });

  it("every text colour is a token of the style sheet (so that the table below covers it)", () => {
    const raw = SEGMENTS.flatMap(({ file, segment }) => [...segment.matchAll(TEXT_RE)]
      .filter((m) => PALETTE.has(m[2].split("/")[0]) && m[2] !== "white" && m[2] !== "black")
      .map((m) => `${file}: text-${m[2]}`));
    expect(raw).toEqual([]);
  });

  it("keeps 4.5:1 for every text and background pair, in both themes and every accent", () => {
    const low = measure().filter((m) => m.ratio < m.needs).map((m) => `${m.look}: ${m.text} on ${m.on} ${m.ratio.toFixed(2)}:1 (${m.file})`);
    expect([...new Set(low)]).toEqual([]);
  });

  it.each([
    ["white on a destructive button", "white", "danger-solid"],
    ["white on the Logs badge", "white", "danger-solid"],
    ["a green status", "ok", null],
    ["the passphrase badge", "ok", "green-500/15"],
    ["the amber ProxyJump text", "warn", null],
  ])("%s", (_, text, bg) => {
    for (const theme of ["light", "dark"] as const) {
      const look = { theme, accent: ACCENTS[0] };
      for (const surface of SURFACES) {
        const under = colour(surface, look)!;
        const back = bg === null ? under : over(colour(bg, look)!, under);
        expect(ratio(colour(text, look)!, back), `${theme} ${text} on ${bg ?? surface}`).toBeGreaterThanOrEqual(4.5);
      }
    }
  });
});
