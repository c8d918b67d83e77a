import { ChevronDown, Plus, SquareTerminal, X } from "lucide-react";
import { useT } from "../../i18n/i18n";
import { SCHEME_COLOR_KEYS, type ProfileKind, type WtScheme } from "../../lib/commands/wt";
import { previewColors, previewFontSize, previewFontStack, tabStrip, tabText } from "../../lib/wt";

export interface PreviewProfile {
  kind: ProfileKind;
  name: string;
  host: string | null;
  commandline: string | null;
  icon: string | null;
  tabColor: string | null;
  fontFace: string | null;
  fontSize: number | null;
}

const PROMPT = "PS C:\\Users\\me> ";

/** A mock Windows Terminal window showing the profile: its tab, colours and font. */
export function WtPreview({ profile, scheme, compact }: { profile: PreviewProfile; scheme: WtScheme | null; compact?: boolean }) {
  const t = useT();
  const c = previewColors(scheme);
  const background = c("background");
  const foreground = c("foreground");
  const strip = tabStrip(background);
  const tab = profile.tabColor
    ? { background: profile.tabColor, color: tabText(profile.tabColor) }
    : { background, color: foreground };
  const name = profile.name.trim() || t("wt.editor.untitled");
  const ssh = profile.kind === "ssh";
  const command = ssh ? null : (profile.commandline?.trim() || "…");
  const host = profile.host?.trim() || "server";
  const sshPrompt = (
    <>
      <span style={{ color: c("green"), fontWeight: 700 }}>deploy@{host}</span>:
      <span style={{ color: c("blue"), fontWeight: 700 }}>~</span>{"$ "}
    </>
  );
  return (
    <div className="overflow-hidden rounded-lg border border-line shadow-sm" aria-hidden="true" data-testid={compact ? "wt-preview-compact" : "wt-preview"}>
      <div className="flex items-end gap-1 px-2 pt-1.5" style={{ background: strip.background, color: strip.text }} data-testid="wt-preview-strip">
        <div className="flex min-w-0 max-w-[70%] items-center gap-1.5 rounded-t-md px-2 py-1 text-[11px]"
          style={{ background: tab.background, color: tab.color }} data-testid="wt-preview-tab">
          {profile.icon ? <span>{profile.icon}</span> : <SquareTerminal size={11} />}
          <span className="truncate">{name}</span>
          <X size={10} className="shrink-0 opacity-70" />
        </div>
        <Plus size={12} className="mb-1.5 opacity-70" />
        <ChevronDown size={12} className="mb-1.5 opacity-70" />
      </div>
      <div className="whitespace-pre px-3 py-2" data-testid="wt-preview-body"
        style={{
          background, color: foreground, fontFamily: previewFontStack(profile.fontFace),
          fontSize: previewFontSize(profile.fontSize, !!compact), lineHeight: 1.45,
        }}>
        {ssh ? (
          <>
            <div>{PROMPT}<span style={{ color: c("yellow") }}>ssh.exe {profile.host?.trim() ?? ""}</span></div>
            {!compact && (
              <>
                <div>Welcome to Ubuntu 24.04 LTS</div>
                <div>{sshPrompt}ls</div>
              </>
            )}
          </>
        ) : (
          <div className="truncate">{PROMPT}<span style={{ color: c("yellow") }}>{command}</span></div>
        )}
        {!compact && (
          <>
            <div>
              <span style={{ color: c("blue"), fontWeight: 700 }}>apps</span>{"  "}
              <span style={{ color: c("cyan") }}>backup.tar.gz</span>{"  "}
              <span style={{ color: c("purple") }}>notes.md</span>{"  "}
              <span style={{ color: c("green"), fontWeight: 700 }}>deploy.sh</span>
            </div>
            <div>
              <span style={{ color: c("red") }}>error</span>{" "}
              <span style={{ color: c("yellow") }}>warning</span>{" "}
              <span style={{ color: c("brightBlack") }}>debug</span>{" "}
              <span style={{ color: c("brightCyan") }}>info</span>
            </div>
            <div>
              {ssh ? sshPrompt : PROMPT}
              <span className="inline-block align-middle" style={{ width: "0.6em", height: "1.1em", background: scheme?.cursorColor ?? foreground }} data-testid="wt-preview-cursor" />
            </div>
            <div className="mt-1.5 flex gap-0.5">
              {SCHEME_COLOR_KEYS.map((key) => <span key={key} className="h-2 flex-1 rounded-sm" style={{ background: c(key) }} />)}
            </div>
          </>
        )}
      </div>
    </div>
  );
}
