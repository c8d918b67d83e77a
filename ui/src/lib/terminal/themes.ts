// The built-in terminal themes and how a theme and the settings become emulator options.
import type { TerminalSettings } from "../commands/stores";

export const ANSI = [
  "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
  "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue", "brightMagenta", "brightCyan", "brightWhite",
] as const;
export type AnsiName = (typeof ANSI)[number];

export type TerminalTheme = {
  id: string;
  name: string;
  dark: boolean;
  background: string;
  foreground: string;
  cursor: string;
  selection: string;
  selectionForeground?: string;
} & Record<AnsiName, string>;

function theme(
  id: string, name: string, dark: boolean, [background, foreground, cursor, selection]: string[], ansi: string,
  selectionForeground?: string,
): TerminalTheme {
  const colours = ansi.split(/[\s,;]+/).filter(Boolean);
  const t = { id, name, dark, background, foreground, cursor, selection } as TerminalTheme;
  ANSI.forEach((n, i) => { t[n] = colours[i]; });
  if (selectionForeground) t.selectionForeground = selectionForeground;
  return t;
}

export const THEMES: TerminalTheme[] = [
  theme("ovd-dark", "Tessivar Dark", true, ["#0f1424", "#e6e9f2", "#6ea8ff", "#2a3552"],
    "#1c2333, #ff6b81, #4ade80, #fbbf24, #60a5fa, #c084fc, #22d3ee, #cbd5e1; #5b6478, #ff8fa0, #86efac, #fde68a, #93c5fd, #d8b4fe, #67e8f9, #f8fafc"),
  theme("ovd-light", "Tessivar Light", false, ["#f8fafc", "#151a2b", "#2563eb", "#c9d7f2"],
    "#18181b, #dc2626, #15803d, #a16207, #2563eb, #9333ea, #0e7490, #e4e4e7; #71717a, #ef4444, #16a34a, #ca8a04, #3b82f6, #a855f7, #0891b2, #ffffff"),
  theme("tokyo-night", "Tokyo Night", true, ["#1a1b26", "#c0caf5", "#c0caf5", "#283457"],
    "#15161e, #f7768e, #9ece6a, #e0af68, #7aa2f7, #bb9af7, #7dcfff, #a9b1d6; #414868, #f7768e, #9ece6a, #e0af68, #7aa2f7, #bb9af7, #7dcfff, #c0caf5"),
  theme("tokyo-day", "Tokyo Day", false, ["#e1e2e7", "#3760bf", "#3760bf", "#b7c1e3"],
    "#e9e9ed, #f52a65, #587539, #8c6c3e, #2e7de9, #9854f1, #007197, #6172b0; #a1a6c5, #f52a65, #587539, #8c6c3e, #2e7de9, #9854f1, #007197, #3760bf"),
  theme("catppuccin-mocha", "Catppuccin Mocha", true, ["#1e1e2e", "#cdd6f4", "#f5e0dc", "#585b70"],
    "#45475a, #f38ba8, #a6e3a1, #f9e2af, #89b4fa, #f5c2e7, #94e2d5, #bac2de; #585b70, #f38ba8, #a6e3a1, #f9e2af, #89b4fa, #f5c2e7, #94e2d5, #a6adc8"),
  theme("catppuccin-latte", "Catppuccin Latte", false, ["#eff1f5", "#4c4f69", "#dc8a78", "#acb0be"],
    "#5c5f77, #d20f39, #40a02b, #df8e1d, #1e66f5, #ea76cb, #179299, #acb0be; #6c6f85, #d20f39, #40a02b, #df8e1d, #1e66f5, #ea76cb, #179299, #bcc0cc"),
  theme("gruvbox-dark", "Gruvbox Dark", true, ["#282828", "#ebdbb2", "#ebdbb2", "#665c54"],
    "#282828, #cc241d, #98971a, #d79921, #458588, #b16286, #689d6a, #a89984; #928374, #fb4934, #b8bb26, #fabd2f, #83a598, #d3869b, #8ec07c, #ebdbb2"),
  theme("gruvbox-light", "Gruvbox Light", false, ["#fbf1c7", "#3c3836", "#3c3836", "#d5c4a1"],
    "#fbf1c7, #cc241d, #98971a, #d79921, #458588, #b16286, #689d6a, #7c6f64; #928374, #9d0006, #79740e, #b57614, #076678, #8f3f71, #427b58, #3c3836"),
  theme("solarized-dark", "Solarized Dark", true, ["#002b36", "#839496", "#93a1a1", "#073642"],
    "#073642, #dc322f, #859900, #b58900, #268bd2, #d33682, #2aa198, #eee8d5; #002b36, #cb4b16, #586e75, #657b83, #839496, #6c71c4, #93a1a1, #fdf6e3",
    "#93a1a1"),
  theme("solarized-light", "Solarized Light", false, ["#fdf6e3", "#657b83", "#586e75", "#eee8d5"],
    "#073642, #dc322f, #859900, #b58900, #268bd2, #d33682, #2aa198, #eee8d5; #002b36, #cb4b16, #586e75, #657b83, #839496, #6c71c4, #93a1a1, #fdf6e3",
    "#586e75"),
  theme("dracula", "Dracula", true, ["#282a36", "#f8f8f2", "#f8f8f2", "#44475a"],
    "#21222c, #ff5555, #50fa7b, #f1fa8c, #bd93f9, #ff79c6, #8be9fd, #f8f8f2; #6272a4, #ff6e6e, #69ff94, #ffffa5, #d6acff, #ff92df, #a4ffff, #ffffff"),
  theme("nord", "Nord", true, ["#2e3440", "#d8dee9", "#d8dee9", "#434c5e"],
    "#3b4252, #bf616a, #a3be8c, #ebcb8b, #81a1c1, #b48ead, #88c0d0, #e5e9f0; #4c566a, #bf616a, #a3be8c, #ebcb8b, #81a1c1, #b48ead, #8fbcbb, #eceff4"),
  theme("one-half-dark", "One Half Dark", true, ["#282c34", "#dcdfe4", "#dcdfe4", "#474e5d"],
    "#282c34, #e06c75, #98c379, #e5c07b, #61afef, #c678dd, #56b6c2, #dcdfe4; #5a6374, #e06c75, #98c379, #e5c07b, #61afef, #c678dd, #56b6c2, #dcdfe4"),
  theme("one-half-light", "One Half Light", false, ["#fafafa", "#383a42", "#4f525d", "#bfceff"],
    "#383a42, #e45649, #50a14f, #c18301, #0184bc, #a626a4, #0997b3, #fafafa; #4f525d, #df6c75, #98c379, #e4c07a, #61afef, #c577dd, #56b5c1, #ffffff"),
  theme("monokai", "Monokai", true, ["#272822", "#f8f8f2", "#f8f8f0", "#49483e"],
    "#272822, #f92672, #a6e22e, #f4bf75, #66d9ef, #ae81ff, #a1efe4, #f8f8f2; #75715e, #f92672, #a6e22e, #f4bf75, #66d9ef, #ae81ff, #a1efe4, #f9f8f5"),
  theme("github-dark", "GitHub Dark", true, ["#0d1117", "#e6edf3", "#2f81f7", "#264f78"],
    "#484f58, #ff7b72, #3fb950, #d29922, #58a6ff, #bc8cff, #39c5cf, #b1bac4; #6e7681, #ffa198, #56d364, #e3b341, #79c0ff, #d2a8ff, #56d4dd, #ffffff"),
  theme("github-light", "GitHub Light", false, ["#ffffff", "#1f2328", "#0969da", "#add6ff"],
    "#24292f, #cf222e, #116329, #4d2d00, #0969da, #8250df, #1b7c83, #6e7781; #57606a, #a40e26, #1a7f37, #633c01, #218bff, #a475f9, #3192aa, #8c959f"),
  theme("campbell", "Campbell", true, ["#0c0c0c", "#cccccc", "#ffffff", "#3a3d41"],
    "#0c0c0c, #c50f1f, #13a10e, #c19c00, #0037da, #881798, #3a96dd, #cccccc; #767676, #e74856, #16c60c, #f9f1a5, #3b78ff, #b4009e, #61d6d6, #f2f2f2"),
];

export const DEFAULT_THEME = "ovd-dark";

export function themeById(id: string | null | undefined): TerminalTheme | undefined {
  return THEMES.find((t) => t.id === id);
}

export function effectiveTheme(hostTheme: string | null | undefined, defaultTheme: string): TerminalTheme {
  return themeById(hostTheme) ?? themeById(defaultTheme) ?? (themeById(DEFAULT_THEME) as TerminalTheme);
}

export function themeName(id: string | null | undefined): string | null {
  if (id === null || id === undefined) return null;
  return themeById(id)?.name ?? id;
}

export function themeSummary(t: TerminalTheme) {
  return { id: t.id, name: t.name, background: t.background, foreground: t.foreground, accent: t.green };
}

const BASE_STACK = `"JetBrains Mono Variable", ui-monospace, "Cascadia Mono", Consolas, Menlo, monospace`;

export function terminalFontStack(family: string): string {
  const clean = family.trim().replace(/["\\;{}]/g, "").trim();
  if (!clean || clean === "JetBrains Mono" || clean === "JetBrains Mono Variable") return BASE_STACK;
  return `"${clean}", ${BASE_STACK}`;
}

export interface EmulatorColors {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  selectionInactiveBackground: string;
  selectionForeground?: string;
  [ansi: string]: string | undefined;
}

export function emulatorColors(t: TerminalTheme): EmulatorColors {
  const colours: EmulatorColors = {
    background: t.background,
    foreground: t.foreground,
    cursor: t.cursor,
    cursorAccent: t.background,
    selectionBackground: t.selection,
    selectionInactiveBackground: t.selection,
  };
  if (t.selectionForeground) colours.selectionForeground = t.selectionForeground;
  for (const n of ANSI) colours[n] = t[n];
  return colours;
}

export interface EmulatorOptions {
  theme: EmulatorColors;
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  cursorStyle: TerminalSettings["cursorStyle"];
  cursorBlink: boolean;
  scrollback: number;
}
