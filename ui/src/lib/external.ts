import { useCallback, useEffect, useRef, useState } from "react";
import { runMode } from "./ipc";
import { appCommands } from "./commands/app";
import { translate } from "../i18n/i18n";

/** Opens a link: in a browser tab outside the shell, else through the back end's allow-list. */
export async function openExternal(url: string): Promise<void> {
  if (runMode() === "plain") {
    window.open(url, "_blank", "noopener,noreferrer");
    return;
  }
  await appCommands.openUrl(url);
}

export const COPIED_MS = 1500;

/** Clipboard writes with "copied" feedback for the key copied last. */
export function useCopyText() {
  const [copied, setCopied] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copyText = useCallback(async (key: string, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      setFailure(null);
      setCopied(key);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(null), COPIED_MS);
    } catch {
      setFailure(translate("connections.copyFailed"));
    }
  }, []);
  return { copied, failure, copyText };
}
