import { formatDate, formatTime, translate } from "../i18n/i18n";

/**
 * When something happened, as the sync and update views say it: "just now", minutes, hours
 * (under 6, today), "today at", "yesterday at", else the date; "never" for none.
 */
export function relativeTime(at: number | null, now: number): string {
  if (at === null) return translate("common.never");
  const minutes = Math.floor(Math.max(0, now - at) / 60_000);
  if (minutes < 1) return translate("sync.time.justNow");
  if (minutes < 60) return translate("sync.time.minutesAgo", { count: minutes });
  const hours = Math.floor(minutes / 60);
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  if (at >= midnight.getTime()) {
    return hours < 6 ? translate("sync.time.hoursAgo", { count: hours }) : translate("sync.time.todayAt", { time: formatTime(at) });
  }
  const yesterday = new Date(midnight);
  yesterday.setDate(yesterday.getDate() - 1);
  if (at >= yesterday.getTime()) return translate("sync.time.yesterdayAt", { time: formatTime(at) });
  return formatDate(at);
}
