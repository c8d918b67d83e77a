// Display rules for hosts, shared by every view that lists or names a host.
import type { SshHost } from "./commands/ssh";
import type { HostGroup, HostMeta, HostsMeta } from "./commands/stores";

export interface OsInfo { id: string; label: string; mark: string; color: string }

export const OS_TABLE: OsInfo[] = [
  { id: "linux", label: "Linux", mark: "Lx", color: "#d99e0b" },
  { id: "ubuntu", label: "Ubuntu", mark: "Ub", color: "#e95420" },
  { id: "debian", label: "Debian", mark: "De", color: "#c70036" },
  { id: "centos", label: "CentOS", mark: "Co", color: "#932279" },
  { id: "fedora", label: "Fedora", mark: "Fe", color: "#3c6eb4" },
  { id: "redhat", label: "Red Hat", mark: "RH", color: "#cc0000" },
  { id: "arch", label: "Arch Linux", mark: "Ar", color: "#1793d1" },
  { id: "alpine", label: "Alpine", mark: "Al", color: "#0d597f" },
  { id: "suse", label: "SUSE", mark: "Su", color: "#30ba78" },
  { id: "freebsd", label: "FreeBSD", mark: "BSD", color: "#ab2b28" },
  { id: "raspberry", label: "Raspberry Pi", mark: "Pi", color: "#c51a4a" },
  { id: "windows", label: "Windows", mark: "Win", color: "#0078d4" },
  { id: "macos", label: "macOS", mark: "Mac", color: "#6e6e73" },
  { id: "docker", label: "Docker", mark: "Dk", color: "#2496ed" },
  { id: "aws", label: "AWS", mark: "AWS", color: "#ff9900" },
  { id: "generic", label: "", mark: "", color: "#64748b" },
];

export const OS_PICKER_ORDER = [
  "ubuntu", "debian", "centos", "fedora", "redhat", "arch", "alpine", "suse", "linux", "freebsd", "raspberry",
  "windows", "macos", "docker", "aws", "generic",
];

export function osInfo(id: string | null | undefined): OsInfo | null {
  return OS_TABLE.find((o) => o.id === id) ?? null;
}

export const EMPTY_META: HostMeta = { group: null, tags: [], os: null, color: null, terminalTheme: null, notes: "" };

export function hostMeta(doc: HostsMeta | null, alias: string): HostMeta {
  const meta = doc?.hosts?.[alias];
  return meta ? { ...EMPTY_META, ...meta } : EMPTY_META;
}

const word = (w: string) => new RegExp(`(^|[^a-z])${w}($|[^a-z])`);
const RULES: [string, (t: string) => boolean][] = [
  ["aws", (t) => t.endsWith("amazonaws.com") || word("ec2").test(t) || word("aws").test(t)],
  ["ubuntu", (t) => t.includes("ubuntu")],
  ["debian", (t) => t.includes("debian")],
  ["centos", (t) => t.includes("centos")],
  ["fedora", (t) => t.includes("fedora")],
  ["redhat", (t) => word("rhel").test(t) || word("redhat").test(t)],
  ["arch", (t) => word("arch").test(t)],
  ["alpine", (t) => t.includes("alpine")],
  ["suse", (t) => word("suse").test(t) || word("sles").test(t) || word("opensuse").test(t)],
  ["freebsd", (t) => t.includes("freebsd")],
  ["raspberry", (t) => t.includes("raspberry") || word("rpi").test(t) || word("raspi").test(t)],
  ["docker", (t) => t.includes("docker") || word("k8s").test(t)],
  ["windows", (t) => /(^|[^a-z])(win|windows)($|[0-9]|[^a-z0-9])/.test(t)],
  ["macos", (t) => word("mac").test(t) || word("macos").test(t) || word("macmini").test(t) || word("mac-mini").test(t)],
];

/** The OS a host's alias or host name suggests, or null. */
export function guessOs(alias: string, hostname: string): string | null {
  const texts = [alias.toLowerCase(), hostname.toLowerCase()];
  for (const [id, test] of RULES) if (texts.some(test)) return id;
  return null;
}

export function effectiveOs(host: Pick<SshHost, "alias" | "hostname">, meta: HostMeta): string | null {
  return meta.os ?? guessOs(host.alias, host.hostname);
}

export function addressLine(host: Pick<SshHost, "user" | "hostname" | "port">): string {
  return `${host.user ? `${host.user}@` : ""}${host.hostname}${host.port !== 22 ? `:${host.port}` : ""}`;
}

export function subtitle(host: SshHost, meta: HostMeta): string {
  return meta.tags.length > 0 ? meta.tags.join(", ") : addressLine(host);
}

/** The setting that keeps a host from being connected by this program, or null. */
export function notSupported(host: Pick<SshHost, "proxyJump" | "proxyCommand">): "ProxyJump" | "ProxyCommand" | null {
  if (host.proxyJump !== null && host.proxyJump !== undefined) return "ProxyJump";
  if (host.proxyCommand !== null && host.proxyCommand !== undefined) return "ProxyCommand";
  return null;
}

const HEX = /^#[0-9a-fA-F]{6}$/;

/** Black or white text on a colour, whichever contrasts more; white for anything not #rrggbb. */
export function contrastText(color: string | null | undefined): "#000000" | "#ffffff" {
  if (!color || !HEX.test(color)) return "#ffffff";
  const channel = (i: number) => {
    const c = parseInt(color.slice(1 + i * 2, 3 + i * 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const l = 0.2126 * channel(0) + 0.7152 * channel(1) + 0.0722 * channel(2);
  return (l + 0.05) / 0.05 > 1.05 / (l + 0.05) ? "#000000" : "#ffffff";
}

export function tileColors(host: Pick<SshHost, "alias" | "hostname">, meta: HostMeta): { background: string; foreground: string } | null {
  const background = meta.color ?? osInfo(effectiveOs(host, meta))?.color ?? null;
  return background ? { background, foreground: contrastText(background) } : null;
}

export function groupOf(doc: HostsMeta | null, meta: HostMeta): HostGroup | null {
  if (meta.group === null) return null;
  return doc?.groups.find((g) => g.id === meta.group) ?? null;
}

/** Whether a host passes a search (alias, host name, user, tags, group name) and an optional group filter. */
export function matchesSearch(host: SshHost, doc: HostsMeta | null, query: string, groupId?: string | null): boolean {
  const meta = hostMeta(doc, host.alias);
  if (groupId !== undefined && groupId !== null && meta.group !== groupId) return false;
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const group = groupOf(doc, meta);
  return [host.alias, host.hostname, host.user ?? "", ...meta.tags, group?.name ?? ""].some((t) => t.toLowerCase().includes(q));
}

export function groupCounts(hosts: SshHost[], doc: HostsMeta | null): Map<string, number> {
  const counts = new Map<string, number>();
  for (const g of doc?.groups ?? []) counts.set(g.id, 0);
  for (const h of hosts) {
    const id = hostMeta(doc, h.alias).group;
    if (id !== null && counts.has(id)) counts.set(id, (counts.get(id) ?? 0) + 1);
  }
  return counts;
}

/** What the Hosts page lists: the groups that pass the search (top level only) and the hosts to show. */
export function hostsPageContent(hosts: SshHost[], doc: HostsMeta | null, query: string, openGroup: string | null) {
  const groups = doc?.groups ?? [];
  const open = openGroup !== null && groups.some((g) => g.id === openGroup) ? openGroup : null;
  const q = query.trim().toLowerCase();
  const shownGroups = open !== null ? [] : groups.filter((g) => !q || g.name.toLowerCase().includes(q));
  let shownHosts: SshHost[];
  if (open !== null || q) shownHosts = hosts.filter((h) => matchesSearch(h, doc, query, open));
  else {
    const ids = new Set(groups.map((g) => g.id));
    shownHosts = hosts.filter((h) => {
      const g = hostMeta(doc, h.alias).group;
      return g === null || !ids.has(g);
    });
  }
  return { openGroup: open, groups: shownGroups, hosts: shownHosts };
}

/** The eleven host colours (also the Windows Terminal tab colours), named by `colors.<name>`. */
export const PALETTE: [string, string][] = [
  ["red", "#E5484D"], ["orange", "#F76B15"], ["yellow", "#FFC53D"], ["green", "#46A758"], ["teal", "#12A594"], ["cyan", "#00A2C7"],
  ["blue", "#0090FF"], ["indigo", "#3E63DD"], ["violet", "#8E4EC6"], ["pink", "#D6409F"], ["gray", "#8B8D98"],
];
