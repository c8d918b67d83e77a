import { hasKey, translate } from "../i18n/i18n";

export interface ErrorText {
  text: string;
  detail: string;
}

function isRecord(error: unknown): error is { kind: unknown; message: unknown } {
  return error !== null && typeof error === "object" && "kind" in error && "message" in error;
}

// Kinds whose message from the back end is always the same sentence, the kind said in English
// ("wrong password or recovery phrase"): the kind's own text says all of it, in either language.
const FIXED_MESSAGE_KINDS = new Set([
  "cancelled", "notSignedIn", "unauthorized", "wrongPassword", "weakPassword", "vaultLocked", "vaultExists",
  "orgVaultExists", "noVault", "crypto", "revoked", "deviceLimit",
]);

const sameSentence = (a: string, b: string) => {
  const plain = (s: string) => s.trim().replace(/[.!]+$/, "").toLocaleLowerCase();
  return plain(a) === plain(b);
};

/**
 * Turns any failure value into the catalogue text of its kind and the back end's detail; a
 * detail that only says the text again is left out.
 */
export function describeError(error: unknown): ErrorText {
  if (isRecord(error)) {
    const kind = String(error.kind);
    const key = `errors.kinds.${kind}`;
    const text = hasKey(key) ? translate(key) : translate("errors.fallback");
    const detail = String(error.message ?? "");
    return { text, detail: FIXED_MESSAGE_KINDS.has(kind) || sameSentence(detail, text) ? "" : detail };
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
