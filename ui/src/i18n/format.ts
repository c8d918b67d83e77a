// The catalogue's message format: {name} placeholders and
// {name, plural, =N {…} one {…} few {…} many {…} other {…}} choices, where "#" in a
// chosen body is the count. Malformed syntax never fails: the braced part stays as written.

export type Params = Record<string, unknown>;
export type Lang = "ru" | "en";

export const LOCALE_TAGS: Record<Lang, string> = { ru: "ru-RU", en: "en-US" };

const NAME = /^\s*([A-Za-z_][A-Za-z0-9_]*)\s*$/;
const PLURAL_HEAD = /^\s*([A-Za-z_][A-Za-z0-9_]*)\s*,\s*plural\s*,/;
const SELECTOR = /^\s*(=\d+|zero|one|two|few|many|other)\s*/;

const pluralRules = new Map<Lang, Intl.PluralRules>();
const countFormats = new Map<Lang, Intl.NumberFormat>();

function rulesFor(lang: Lang): Intl.PluralRules {
  let rules = pluralRules.get(lang);
  if (!rules) pluralRules.set(lang, (rules = new Intl.PluralRules(LOCALE_TAGS[lang])));
  return rules;
}

function countFormat(lang: Lang): Intl.NumberFormat {
  let format = countFormats.get(lang);
  if (!format) {
    format = new Intl.NumberFormat(LOCALE_TAGS[lang], { maximumFractionDigits: 2 });
    countFormats.set(lang, format);
  }
  return format;
}

/** Index of the "}" that closes the "{" at `open`, or -1. */
function matchingBrace(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === "{") depth++;
    else if (text[i] === "}" && --depth === 0) return i;
  }
  return -1;
}

function plural(name: string, cases: string, params: Params, lang: Lang): string | null {
  const bodies = new Map<string, string>();
  let rest = cases;
  while (rest.trim() !== "") {
    const selector = SELECTOR.exec(rest);
    if (!selector) return null;
    rest = rest.slice(selector[0].length);
    if (rest[0] !== "{") return null;
    const close = matchingBrace(rest, 0);
    if (close < 0) return null;
    if (!bodies.has(selector[1])) bodies.set(selector[1], rest.slice(1, close));
    rest = rest.slice(close + 1);
  }
  if (bodies.size === 0) return null;

  if (!(name in params)) return null;
  const raw = params[name];
  let count: number;
  if (typeof raw === "number") count = raw;
  else if (typeof raw === "string" && raw.trim() !== "") count = Number(raw);
  else return null;
  if (!Number.isFinite(count)) return null;

  const body = bodies.get(`=${count}`) ?? bodies.get(rulesFor(lang).select(count)) ?? bodies.get("other");
  if (body === undefined) return null;
  return formatMessage(body.replaceAll("#", countFormat(lang).format(count)), params, lang);
}

export function formatMessage(text: string, params: Params = {}, lang: Lang = "en"): string {
  if (!text.includes("{")) return text;
  let out = "";
  let i = 0;
  while (i < text.length) {
    const open = text.indexOf("{", i);
    if (open < 0) {
      out += text.slice(i);
      break;
    }
    out += text.slice(i, open);
    const close = matchingBrace(text, open);
    if (close < 0) {
      out += text.slice(open);
      break;
    }
    const whole = text.slice(open, close + 1);
    const inside = text.slice(open + 1, close);
    const head = PLURAL_HEAD.exec(inside);
    const name = NAME.exec(inside);
    if (head) {
      out += plural(head[1], inside.slice(head[0].length), params, lang) ?? whole;
    } else if (name) {
      const value = params[name[1]];
      out += name[1] in params && value !== undefined ? String(value) : whole;
    } else {
      out += whole;
    }
    i = close + 1;
  }
  return out;
}
