// The emoji a Windows Terminal profile may use as its icon: the Unicode emoji set with English
// and Russian labels and tags, cut to what Windows Terminal shows in its menu and on a tab.

export interface EmojiRecord {
  hexcode: string;
  label: string;
  group?: number;
  order?: number;
  tags?: string[];
  unicode: string;
}

export interface EmojiEntry {
  unicode: string;  // as listed
  value: string;    // without U+FE0F
  group: number;
  en: string;
  ru: string;
  search: string;   // Russian label and tags, English label and tags, lower-cased
}

export const GROUPS = [0, 1, 3, 4, 5, 6, 7, 8, 9] as const;
export const GRID_COLUMNS = 9;
export const RECENT_MAX = 18;
export const OWN_EMOJI_MAX = 8;
export const SUGGESTED = [
  "🚀", "🖥", "💻", "🐧", "🐳", "☁", "🔥", "⚡", "🛠", "🧰", "🔒", "🔑", "🌐", "🗄", "📦", "🧪", "🐍", "🦀", "🏠",
  "🏢", "⭐", "🟢", "🟡", "🔴", "🔵", "🟣", "🟠", "⚫",
];

export const stripVs16 = (s: string): string => s.replace(/\uFE0F/g, "");

/** One code point (one or two UTF-16 units) that is no keycap. */
export function isSingleEmoji(value: string): boolean {
  return value.length >= 1 && value.length <= 2 && [...value].length === 1 && !value.includes("\u20E3");
}

export function buildEmojiList(en: EmojiRecord[], ru: EmojiRecord[]): EmojiEntry[] {
  const russian = new Map(ru.map((r) => [r.hexcode, r]));
  return en
    .filter((r) => typeof r.group === "number" && r.group !== 2 && isSingleEmoji(stripVs16(r.unicode)))
    .sort((a, b) => (a.order ?? 0) - (b.order ?? 0))
    .map((r) => {
      const other = russian.get(r.hexcode);
      const ruLabel = other?.label ?? r.label;
      return {
        unicode: r.unicode,
        value: stripVs16(r.unicode),
        group: r.group as number,
        en: r.label,
        ru: ruLabel,
        search: [ruLabel, ...(other?.tags ?? []), r.label, ...(r.tags ?? [])].join(" ").toLowerCase(),
      };
    });
}

/** Entries matching a search: the emoji itself, or every word of the text in its labels and tags. */
export function searchEmoji(list: EmojiEntry[], query: string): EmojiEntry[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [];
  const bare = stripVs16(q);
  const words = q.split(/\s+/).filter(Boolean);
  return list.filter((e) => e.value === bare || words.every((w) => e.search.includes(w)));
}

/** An emoji typed into the search that the list does not show: offered as it is (without U+FE0F). */
export function ownEmoji(query: string, shown: EmojiEntry[]): { value: string; single: boolean } | null {
  const q = query.trim();
  if (q === "" || /[\p{L}\p{N}\s]/u.test(q) || [...q].length > OWN_EMOJI_MAX) return null;
  const value = stripVs16(q);
  if (value === "" || shown.some((e) => e.value === value)) return null;
  return { value, single: isSingleEmoji(value) };
}

/** The recent list after picking `value`: first, without an older copy, at most 18. */
export function withRecent(recent: string[], value: string): string[] {
  return [value, ...recent.filter((v) => v !== value)].slice(0, RECENT_MAX);
}

export interface EmojiSection {
  id: string;
  titleKey: string;
  entries: EmojiEntry[];
}

/** Recent, For servers and the groups without a search; one "Found" section with one. Empty ones are left out. */
export function emojiSections(list: EmojiEntry[], recent: string[], query: string): EmojiSection[] {
  if (query.trim() !== "") {
    const found = searchEmoji(list, query);
    return found.length ? [{ id: "found", titleKey: "wt.emoji.found", entries: found }] : [];
  }
  const byValue = new Map(list.map((e) => [e.value, e]));
  const pick = (values: string[]) => values.map((v) => byValue.get(stripVs16(v))).filter((e): e is EmojiEntry => !!e);
  const sections: EmojiSection[] = [
    { id: "recent", titleKey: "wt.emoji.recent", entries: pick(recent) },
    { id: "suggested", titleKey: "wt.emoji.suggested", entries: pick(SUGGESTED) },
    ...GROUPS.map((g) => ({ id: `g${g}`, titleKey: `wt.emoji.groups.g${g}`, entries: list.filter((e) => e.group === g) })),
  ];
  return sections.filter((s) => s.entries.length > 0);
}

let loaded: Promise<EmojiEntry[]> | null = null;

/** Loads the list once for the page; a failed load is tried again at the next call. */
export function loadEmojiList(): Promise<EmojiEntry[]> {
  if (!loaded) {
    loaded = Promise.all([import("emojibase-data/en/compact.json"), import("emojibase-data/ru/compact.json")])
      .then(([en, ru]) => buildEmojiList(en.default as EmojiRecord[], ru.default as EmojiRecord[]))
      .catch((error) => {
        loaded = null;
        throw error;
      });
  }
  return loaded;
}
