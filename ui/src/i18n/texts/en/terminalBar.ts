// Texts of the terminal's status bar and side panel (namespace terminal), in English.

export const terminalBar = {
  hidePanelLabel: "Hide the theme and font panel", showPanelLabel: "Show the theme and font panel", hidePanel: "Hide panel",
  themeAndFont: "Theme and font",
  status: { opening: "Opening session…", open: "Connected", closed: "Session ended", error: "Error" },
  panel: {
    label: "Terminal appearance", section: "Panel section", theme: "Theme", font: "Font",
    fontHint: "Font and cursor are shared by all terminals and saved at once.", settings: "Terminal settings",
    dark: "Dark", light: "Light", ownTheme: "Host {alias} has its own theme. Other hosts use the default theme — “{name}”.",
    defaultTheme: "The default theme is “{name}”. Pick another one to use it for host {alias} only.",
    reset: "Reset to the default theme", themeOf: "Terminal theme of {alias}",
  },
  statusBar: {
    label: "Terminal status bar", stale: "No fresh data from the server — will retry shortly.",
    unsupported: "Server metrics are available for Linux servers only", os: "Server system: {os}", percent: "{value}%",
    cpu: { label: "CPU load: {value}%", waiting: "CPU load shows after the second sample", history: "Last 3 minutes" },
    memory: { value: "{used} GB / {total} GB", label: "Memory: {used} GB of {total} GB used ({percent}%), {free} GB available" },
    network: {
      value: "{value} Mb/s", label: "Network (all interfaces except lo): upload {up} Mb/s, download {down} Mb/s",
      waiting: "Network speed shows after the second sample",
    },
    uptime: {
      days: "{count, plural, one {# day} other {# days}}", hours: "{count} h", minutes: "{count} min",
      label: "Server up for {value}",
    },
    users: {
      label: "Logged in now: {count, plural, one {# session} other {# sessions}}", summary: "{label}. Active users: {names}",
      none: "Nobody is logged in with a terminal right now", userCount: "{user} ×{count}", more: "…and {count} more",
      hint: "Terminal logins on the server (who) — usually including this Tessivar session",
    },
    disk: { value: "{mount}: {percent}%", label: "Disk {mount}: {used} GB of {total} GB used ({percent}%), {free} GB free" },
    theme: { label: "Terminal theme of this host: {name}", byDefault: "Default · {name}", openPanel: "Open the appearance panel" },
  },
};
