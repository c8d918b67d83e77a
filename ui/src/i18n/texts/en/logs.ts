// Texts of the Logs page (namespace logs), in English.

export const logs = {
  entries: "Log entries", syncTab: "Sync", syncNotSet: "Sync is not set up", openSync: "Open sync settings",
  syncNotSetText: "The sync log appears here: what was sent, what came from other devices and which errors occurred.",
  noEntries: "No entries yet", title: "Logs",
  description: "Events of this app session: connections, errors, terminals, transfers, diagnostics.",
  searchLabel: "Search the log", searchPlaceholder: "Text or host", which: "Which entries", all: "All",
  problems: "Problems", copied: "Log copied", copy: "Copy log", clearLabel: "Clear log", clear: "Clear", tabs: "Logs",
  connections: "Connections", emptyTitle: "The log is empty",
  emptyText: "Connect to a host — sign-in steps, key questions, errors and opened terminals appear here. The log lives until the app is closed.",
  level: { info: "Info", warn: "Warning", error: "Error" },
};
