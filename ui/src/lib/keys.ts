// Rules of the Keychain page: the name of a new key (mirroring the back end's rule, plus the
// existence test), the type's default file name, the kind label and the search.
import type { KeyType, SshKeyInfo } from "./commands/ssh";

export const KEY_TYPES: { type: KeyType; label: string; file: string }[] = [
  { type: "ed25519", label: "Ed25519", file: "id_ed25519" },
  { type: "ecdsaP256", label: "ECDSA P-256", file: "id_ecdsa" },
  { type: "rsa4096", label: "RSA 4096", file: "id_rsa" },
];

const RESERVED = ["config", "known_hosts", "known_hosts.old", "authorized_keys", "authorized_keys2", "environment", "rc"];

export const KEY_NAME_MAX = 100;
export const COMMENT_MAX = 256;

/** The catalogue key of the first rule the name breaks, or null. */
export function keyNameProblem(name: string, keys: SshKeyInfo[]): string | null {
  if (name === "") return "keys.nameProblems.empty";
  if ([...name].length > KEY_NAME_MAX) return "keys.nameProblems.tooLong";
  if (name.startsWith(".")) return "keys.nameProblems.dot";
  if (!/^[A-Za-z0-9._\-@+]+$/.test(name)) return "keys.nameProblems.chars";
  const lower = name.toLowerCase();
  if (lower.endsWith(".pub")) return "keys.nameProblems.pub";
  if (RESERVED.includes(lower)) return "keys.nameProblems.reserved";
  if (keys.some((k) => k.name === name || k.name === `${name}.pub`)) return "keys.nameProblems.exists";
  return null;
}

/** A type's default file name, with _2, _3 … appended while a listed key has it. */
export function uniqueKeyName(base: string, keys: SshKeyInfo[]): string {
  const taken = new Set(keys.map((k) => k.name));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}_${n}`)) return `${base}_${n}`;
}

/** The kind, with the bits unless there are none or the kind is an Ed25519 one; null without a kind. */
export function kindLabel(key: Pick<SshKeyInfo, "kind" | "bits">): string | null {
  if (!key.kind) return null;
  if (key.bits === null || key.kind.startsWith("Ed25519")) return key.kind;
  return `${key.kind} ${key.bits}`;
}

/**
 * The label of an SSH algorithm name (an organization key's `algorithm`) in the words the local
 * keys use, so that one type reads the same wherever it shows: ssh-ed25519 → Ed25519,
 * ecdsa-sha2-nistp256 → ECDSA 256. An RSA name carries no size; a name not known stays as it is.
 */
export function algorithmLabel(algorithm: string): string {
  if (algorithm === "ssh-ed25519") return "Ed25519";
  if (algorithm === "sk-ssh-ed25519@openssh.com") return "Ed25519-SK";
  if (algorithm === "ssh-dss") return "DSA 1024";
  if (algorithm === "ssh-rsa" || algorithm.startsWith("rsa-sha2-")) return "RSA";
  const ecdsa = /^(sk-)?ecdsa-sha2-nistp(\d+)(@openssh\.com)?$/.exec(algorithm);
  if (ecdsa) return `ECDSA${ecdsa[1] ? "-SK" : ""} ${ecdsa[2]}`;
  return algorithm;
}

export function matchesKey(key: SshKeyInfo, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [key.name, key.comment ?? "", key.fingerprint ?? "", kindLabel(key) ?? "", ...key.usedBy].some((t) => t.toLowerCase().includes(q));
}

/** The comment limit counts characters here; the back end counts bytes and says so itself. */
export function commentTooLong(comment: string): boolean {
  return [...comment.trim()].length > COMMENT_MAX;
}
