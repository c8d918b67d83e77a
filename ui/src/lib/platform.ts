export type Platform = "windows" | "macos" | "linux";

export function platformOf(userAgent: string): Platform {
  if (/windows/i.test(userAgent)) return "windows";
  if (userAgent.includes("Mac OS X") || userAgent.includes("Macintosh")) return "macos";
  return "linux";
}

export const platform = (): Platform => platformOf(typeof navigator !== "undefined" ? navigator.userAgent : "");
