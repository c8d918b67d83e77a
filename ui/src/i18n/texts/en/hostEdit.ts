// Texts of the host drawer, the host dialogs and the group editor (namespaces hosts and colors), in English.

export const hostEdit = {
  newGroupName: "New group",
  look: {
    title: "OS and color · {alias}", description: "The tile on the card and the dot on the terminal tab. Appearance only.",
    tileColor: "Tile color", osColor: "Operating system color",
  },
  theme: { title: "Terminal theme · {alias}", description: "Applies to this host only. Others use the default theme from Settings." },
  group: {
    nameRequired: "Enter a name.", nameTaken: "A group with this name already exists.",
    hostMoved: "Host {alias} is now in group “{group}”", created: "Group “{group}” created", title: "Group", newTitle: "New group",
    assignHint: "Host {alias} goes into it right away.",
    hint: "Groups gather hosts on the Hosts page; ~/.ssh/config does not change.", name: "Name", color: "Color",
    colorLabel: "Group color", accentColor: "Accent color", deleteTitle: "Delete group “{group}”?",
    deleteWithHosts: "{count} stay where they are, just without a group. Hosts in ~/.ssh/config are not touched.",
    deleteEmpty: "The group has no hosts. ~/.ssh/config is not touched.", delete: "Delete group",
  },
  meta: {
    customColor: "Custom color", os: "Operating system", auto: "Automatic", guessed: "by name: {os}", unknown: "not detected",
    themeGroup: "Terminal themes", autoShort: "auto", defaultTheme: "Default", currentTheme: "Now: {name}", group: "Group",
    noGroup: "No group", theme: "Terminal theme", tags: "Tags",
    tagsHint: "Comma-separated. Shown on the card instead of the address and searchable.", collapse: "Collapse",
    choose: "Choose", osGuessed: "{os} (from the host name)", osNone: "Not set", tileColor: "Tile color", notes: "Notes",
    notesPlaceholder: "What runs here, whom to contact, how to restart…",
  },
  drawer: {
    discardTitle: "Close without saving?",
    discardText: "The host changes are not written to ~/.ssh/config or saved in the app yet — they will be lost.",
    keepEditing: "Keep editing", discard: "Discard changes", nameRequired: "Enter a host name.",
    nameRequiredDetail: "At least one name without * and ? is needed — it is how you call the host: ssh name.",
    removed: "Host {alias} removed from ~/.ssh/config", added: "Host {alias} added", saved: "Host {alias} saved",
    newTitle: "New host", host: "Host", metaTitle: "Group and appearance",
    metaDescription: "Stored in the app (and synced), not in ~/.ssh/config.", fromInclude: "defined in an included file",
    reading: "Reading ~/.ssh/config…", blockRemoved: "The host block was removed from the draft",
    blockRemovedHint: "Save to remove it from ~/.ssh/config (the previous version stays in ~/.ssh/.ovd-backup), or bring it back.",
    restoreBlock: "Restore block",
    outside: "Host {alias} is defined not in ~/.ssh/config but in an included file — its parameters are edited there. Here you can change its group and appearance.",
    wholeConfig: "Whole ~/.ssh/config", deleteHost: "Delete host",
    conflict: "Another program changed ~/.ssh/config while the host was open. Saving stopped.",
    reload: "Load the version from disk", overwrite: "Overwrite with my version",
  },
};

export const colors = {
  red: "Red", orange: "Orange", yellow: "Yellow", green: "Green", teal: "Teal", cyan: "Cyan", blue: "Blue",
  indigo: "Indigo", violet: "Violet", pink: "Pink", gray: "Gray",
};
