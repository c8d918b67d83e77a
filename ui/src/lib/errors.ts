import { hasKey, translate } from "../i18n/i18n";

export interface ErrorText {
  text: string;
  detail: string;
}

function isRecord(error: unknown): error is { kind: unknown; message: unknown } {
  return error !== null && typeof error === "object" && "kind" in error && "message" in error;
}

/** Turns any failure value into the catalogue text of its kind and the back end's detail. */
export function describeError(error: unknown): ErrorText {
  if (isRecord(error)) {
    const key = `errors.kinds.${String(error.kind)}`;
    return {
      text: hasKey(key) ? translate(key) : translate("errors.fallback"),
      detail: String(error.message ?? ""),
    };
  }
  const detail = error instanceof Error ? error.message : String(error);
  return { text: translate("errors.fallback"), detail };
}

/** One line for views that keep a failure in a store: the text, a space and the detail. */
export function errorLine(error: unknown): string {
  const { text, detail } = describeError(error);
  return detail ? `${text} ${detail}` : text;
}

export function isCancelled(error: unknown): boolean {
  return isRecord(error) && error.kind === "cancelled";
}

/** The shell's answer for a command this build's back end does not have. */
export function isUnknownCommand(error: unknown): boolean {
  return typeof error === "string" && /^Command \S+ not found$/.test(error);
}
