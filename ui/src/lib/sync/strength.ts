// The page's own estimate of a new sync password (the back end judges it again with its rule).
import { translate } from "../../i18n/i18n";

export interface Strength {
  score: 0 | 1 | 2 | 3 | 4;
  label: string;
  hints: string[];
}

export const MIN_LENGTH = 10;

const COMMON = [
  "password", "passw0rd", "qwerty", "123456", "111111", "admin", "letmein", "welcome", "iloveyou", "monkey", "dragon",
  "master", "parol", "пароль", "йцукен",
];
const SEQUENCES = [
  "abcdefghijklmnopqrstuvwxyz", "0123456789", "qwertyuiop", "asdfghjkl", "zxcvbnm", "йцукенгшщзхъ", "фывапролджэ",
];

function hasSequence(lower: string): boolean {
  const chars = Array.from(lower);
  for (let i = 0; i + 4 <= chars.length; i++) {
    const run = chars.slice(i, i + 4).join("");
    const back = chars.slice(i, i + 4).reverse().join("");
    if (SEQUENCES.some((s) => s.includes(run) || s.includes(back))) return true;
  }
  return false;
}

export function passwordStrength(password: string): Strength {
  const minHint = translate("sync.strength.minLength", { count: MIN_LENGTH });
  if (password === "") return { score: 0, label: "", hints: [minHint] };
  const chars = Array.from(password);
  const isLetter = (c: string) => /\p{L}/u.test(c);
  let pool = 0;
  if (/[a-z]/.test(password)) pool += 26;
  if (/[A-Z]/.test(password)) pool += 26;
  if (/[0-9]/.test(password)) pool += 10;
  if (chars.some((c) => !isLetter(c) && !/[0-9]/.test(c))) pool += 33;
  if (chars.some((c) => !/[ -~]/.test(c)) && chars.some(isLetter)) pool += 66;
  const length = chars.length;
  let bits = length * Math.log2(Math.max(pool, 2));
  const hints: string[] = [];
  if (length < MIN_LENGTH) hints.push(minHint);
  const lower = password.toLowerCase();
  if (COMMON.some((w) => lower.includes(w))) {
    bits = Math.min(bits, 20);
    hints.push(translate("sync.strength.common"));
  }
  if (/(.)\1\1/u.test(password) || hasSequence(lower)) {
    bits *= 0.7;
    hints.push(translate("sync.strength.patterns"));
  }
  if (new Set(Array.from(lower)).size < length / 2) bits *= 0.8;
  if (pool <= 36 && length < 16) hints.push(translate("sync.strength.variety"));
  let score: Strength["score"] = bits < 25 ? 0 : bits < 35 ? 1 : bits < 45 ? 2 : bits < 60 ? 3 : 4;
  if (length < MIN_LENGTH && score > 2) score = 2;
  return { score, label: translate(`sync.strength.${score}`), hints };
}

/** The page's rule for a new sync password. */
export const passwordAcceptable = (password: string): boolean =>
  Array.from(password).length >= MIN_LENGTH && passwordStrength(password).score >= 3;
