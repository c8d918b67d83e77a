import { createStore } from "./store";
import { errorLine } from "./errors";
import { platform } from "./platform";
import { addressLine, PALETTE } from "./hostRules";
import type { SshHost } from "./commands/ssh";
import { wtCommands, type ProfileInput, type ProfileKind, type WtProfile, type WtScheme, type WtState } from "./commands/wt";

export type { ProfileInput, WtProfile, WtScheme, WtState } from "./commands/wt";

// The Windows Terminal store: the last WtState, the last load failure and the open editor.

export type EditorRequest = { profile: WtProfile } | { profile: null; host: string | null };

export interface WtStoreState {
  data: WtState | null;
  error: string | null;
  editor: EditorRequest | null;
}

export const wtStore = createStore<WtStoreState>({ data: null, error: null, editor: null });

/** The page and the host menu's entries exist only where the interface runs on Windows. */
export const wtOffered = (): boolean => platform() === "windows";

export async function loadWtState(): Promise<void> {
  try {
    wtStore.set({ data: await wtCommands.state(), error: null });
  } catch (failure) {
    wtStore.set({ error: errorLine(failure) });
  }
}

export async function saveWtProfile(profile: ProfileInput): Promise<void> {
  wtStore.set({ data: await wtCommands.save(profile) });
}

export async function deleteWtProfile(id: string): Promise<void> {
  wtStore.set({ data: await wtCommands.remove(id) });
}

export const openWtProfile = (id: string): Promise<null> => wtCommands.open(id);
export const openWtEditor = (request: EditorRequest): void => wtStore.set({ editor: request });
export const closeWtEditor = (): void => wtStore.set({ editor: null });

/** The SSH profile made for a host alias, if any. */
export function profileForHost(data: WtState | null, alias: string): WtProfile | null {
  return data?.profiles.find((p) => p.kind === "ssh" && p.host === alias) ?? null;
}

// ---- constants ----

export const NAME_MAX = 64;
export const DEFAULT_COMMAND = "powershell.exe -NoLogo";
export const DEFAULT_ICON = "🖥";
export const DEFAULT_SCHEME = "Tessivar Dark";
export const WT_DEFAULT_FONT = "Cascadia Mono";
export const CUSTOM_COLOR_START = "#5E6AD2";
export const MAX_HOST_SHORTCUTS = 6;

export const PRESETS: { label: string; labelKey?: string; command: string }[] = [
  { label: "PowerShell", command: "powershell.exe -NoLogo" },
  { label: "PowerShell 7", command: "pwsh.exe -NoLogo" },
  { label: "Command Prompt", labelKey: "wt.editor.presetCmd", command: "cmd.exe" },
  { label: "WSL", command: "wsl.exe ~" },
];

export const FONT_SUGGESTIONS = ["Cascadia Mono", "Cascadia Code", "Consolas", "JetBrains Mono", "Fira Code", "Lucida Console", "Courier New"];

/** The tab colours: the host palette. */
export const TAB_PALETTE = PALETTE.map(([name, color]) => ({ name, color }));

// ---- the editor's form ----

export interface ProfileForm {
  kind: ProfileKind;
  host: string;
  commandline: string;
  startingDirectory: string;
  name: string;
  nameTouched: boolean;
  icon: string | null;
  colorScheme: string | null;
  tabColor: string | null;
  fontFace: string;
  fontSize: string;
  attempted: boolean;
}

export function initialForm(request: EditorRequest, hosts: SshHost[]): ProfileForm {
  if (request.profile) {
    const p = request.profile;
    return {
      kind: p.kind, host: p.host ?? "", commandline: p.commandline ?? "", startingDirectory: p.startingDirectory ?? "",
      name: p.name, nameTouched: true, icon: p.icon, colorScheme: p.colorScheme, tabColor: p.tabColor,
      fontFace: p.fontFace ?? "", fontSize: p.fontSize === null ? "" : String(p.fontSize), attempted: false,
    };
  }
  const host = request.host ?? hosts[0]?.alias ?? "";
  return {
    kind: "ssh", host, commandline: DEFAULT_COMMAND, startingDirectory: "", name: host, nameTouched: false,
    icon: DEFAULT_ICON, colorScheme: DEFAULT_SCHEME, tabColor: null, fontFace: "", fontSize: "", attempted: false,
  };
}

/** The form's identity: a fresh form for every request. */
export function formKey(request: EditorRequest): string {
  return request.profile ? request.profile.id : `new:${request.host ?? ""}`;
}

const codePoints = (s: string) => [...s].length;

/** The size field as a number: the first comma becomes a point; none for an empty field. */
export function parseFontSize(text: string): number | null | "invalid" {
  const t = text.trim().replace(",", ".");
  if (t === "") return null;
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t)) return "invalid";
  const n = Number(t);
  return Number.isFinite(n) && n >= 4 && n <= 72 ? n : "invalid";
}

export interface FormErrors {
  name?: string;
  host?: string;
  command?: string;
  fontSize?: string;
}

/** The client-side rules; the size rule shows at once, the others after the first save attempt. */
export function formErrors(form: ProfileForm): FormErrors {
  const errors: FormErrors = {};
  if (parseFontSize(form.fontSize) === "invalid") errors.fontSize = "wt.editor.fontSizeRange";
  if (!form.attempted) return errors;
  const name = form.name.trim();
  if (name === "") errors.name = "wt.editor.nameRequired";
  else if (codePoints(name) > NAME_MAX) errors.name = "wt.editor.nameTooLong";
  if (form.kind === "ssh" && form.host.trim() === "") errors.host = "wt.editor.hostRequired";
  if (form.kind === "command" && form.commandline.trim() === "") errors.command = "wt.editor.commandRequired";
  return errors;
}

export function hasErrors(errors: FormErrors): boolean {
  return Object.keys(errors).length > 0;
}

const orNull = (s: string) => (s.trim() === "" ? null : s.trim());

export function formToInput(form: ProfileForm, id: string | null): ProfileInput {
  const size = parseFontSize(form.fontSize);
  return {
    id,
    name: form.name.trim(),
    kind: form.kind,
    host: form.kind === "ssh" ? form.host : null,
    commandline: form.kind === "command" ? form.commandline.trim() : null,
    startingDirectory: form.kind === "command" ? orNull(form.startingDirectory) : null,
    icon: form.icon,
    colorScheme: form.colorScheme,
    tabColor: form.tabColor,
    fontFace: orNull(form.fontFace),
    fontSize: typeof size === "number" ? size : null,
  };
}

/** Line breaks are removed as they are typed (and double quotes too in the font field). */
export const oneLine = (s: string) => s.replace(/[\r\n]/g, "");
export const fontFaceText = (s: string) => s.replace(/[\r\n"]/g, "");

export function hostOptionText(host: SshHost): string {
  return `${host.alias} — ${addressLine(host)}`;
}

// ---- the preview ----

export const WT_DEFAULT_COLORS = {
  background: "#0C0C0C", foreground: "#CCCCCC", green: "#13A10E", blue: "#3B78FF", yellow: "#C19C00", cyan: "#3A96DD",
  purple: "#881798", red: "#C50F1F", brightBlack: "#767676", brightCyan: "#61D6D6", other: "#808080",
} as const;

export type PreviewColors = Record<string, string>;

/** The colours the preview draws with: the scheme's, else Windows Terminal's defaults. */
export function previewColors(scheme: WtScheme | null): (key: string) => string {
  return (key) => {
    const own = scheme ? (scheme as Record<string, unknown>)[key] : undefined;
    if (typeof own === "string" && own) return own;
    const fallback = (WT_DEFAULT_COLORS as Record<string, string>)[key];
    return fallback ?? WT_DEFAULT_COLORS.other;
  };
}

/** sRGB relative luminance of "#RRGGBB" (or "#RGB"); 0 for anything else. */
export function luminance(color: string): number {
  let hex = color.trim();
  if (/^#[0-9a-fA-F]{3}$/.test(hex)) hex = "#" + [...hex.slice(1)].map((c) => c + c).join("");
  if (!/^#[0-9a-fA-F]{6}/.test(hex)) return 0;
  const ch = (i: number) => {
    const c = parseInt(hex.slice(1 + i * 2, 3 + i * 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * ch(0) + 0.7152 * ch(1) + 0.0722 * ch(2);
}

export function tabStrip(background: string): { background: string; text: string } {
  return luminance(background) > 0.4 ? { background: "#E9E9EC", text: "#3F3F46" } : { background: "#202024", text: "#D4D4D8" };
}

/** Black or white text on a tab colour, whichever contrasts more. */
export function tabText(color: string): "#000000" | "#ffffff" {
  const l = luminance(color);
  return (l + 0.05) / 0.05 > 1.05 / (l + 0.05) ? "#000000" : "#ffffff";
}

export function previewFontStack(face: string | null): string {
  const own = face ? `"${face.replace(/"/g, "")}", ` : "";
  return `${own}"Cascadia Mono", "JetBrains Mono Variable", ui-monospace, monospace`;
}

export function previewFontSize(size: number | null, compact: boolean): number {
  if (compact) return 11;
  if (size === null) return 12;
  return Math.min(15, Math.max(10, size));
}
