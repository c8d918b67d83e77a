// Texts of organizations: the orgs namespace and the Organizations section of the settings, in English.

export const orgs = {
  notBuilt: "Organizations are not available in this build",
  stage: {
    none: { label: "No vault", hint: "Shared organization keys are not enabled yet." },
    keyChanged: { label: "Key changed", hint: "Until you accept the new key, shared keys are not decrypted or downloaded here." },
    orphaned: { label: "Key lost", hint: "No member holds this vault's key any more — the keys stored in it can't be decrypted." },
    ready: { label: "Available", hint: "Keys are decrypted on this computer." },
    waiting: { label: "Waiting for access", hint: "An organization editor will verify your key fingerprint and grant access." },
    notJoined: { label: "Not joined", hint: "Join to get access to the shared keys." },
  },
  member: "Member {id}",
  memberStatus: { new: "New", changed: "Key changed", known: "Key already verified" },
  access: {
    myFingerprint: "Your key fingerprint",
    myFingerprintHint: "An organization editor verifies it before granting you access. Share the fingerprint in person, by phone or in a messenger — not through this server.",
    copyFingerprint: "Copy key fingerprint", yourFingerprint: "Your fingerprint to verify:",
    pendingLabel: "Waiting for access to “{org}”", pendingTitle: "Waiting for access · {count}",
    previouslyChecked: "Another key was verified before: {fingerprint}", verify: "Verify and grant access…",
    approveTitle: "Grant access: {member}",
    approveText: "Compare the fingerprint with the member over another channel — in person, by phone or in a messenger. The member sees their fingerprint in Settings → Organizations. If the fingerprints don't match, the key was swapped — don't grant access.",
    serverFingerprint: "Key fingerprint sent by the server",
    changed: "This member's key has changed since the last check{was}. This happens after they reset their personal vault, but a key swapped by the server looks the same. Grant access only if the member confirmed the new fingerprint.",
    was: " (was {fingerprint})", approve: "Fingerprint matches", approved: "{member}: access to “{org}” granted",
  },
  keyChanged: {
    notice: "The vault key has changed. This happens when an administrator recreates the vault — or when the server swaps the key. Ask an administrator before accepting the new key.",
    open: "Accept new key…", title: "Accept the new key of “{org}”?",
    text: "Accept the key only if an organization administrator confirmed recreating the vault. Otherwise the server may have swapped the key — and it could read everything you add to the vault.",
    accept: "Accept key", accepted: "New vault key of “{org}” accepted",
  },
  recreate: {
    open: "Recreate vault…", title: "Recreate the vault of “{org}”?",
    text: "No member holds the key of the current vault any more, so the keys stored in it can't be recovered. A new vault with a new key will be created: shared keys have to be added again, and members have to get access again. Files in ~/.ssh stay unchanged.",
    confirm: "Recreate", done: "Vault of “{org}” recreated",
  },
  keys: {
    loading: "Loading keys…", empty: "The organization has no shared keys yet.", list: "Keys of organization {org}",
    addedBy: "Added by {who} · {when}", addedByYou: "Added by you · {when}", someone: "a member", installed: "Installed", install: "Install to ~/.ssh",
    installedToast: "Key installed: {path}", removeAria: "Remove key {key} from the organization",
    removeHint: "Remove from the organization", addFromSsh: "Add a key from ~/.ssh", addTitle: "Add a key to “{org}”",
    addText: "The key from ~/.ssh is encrypted with the organization key on this computer. Only members with access to shared keys can decrypt it.",
    reading: "Reading ~/.ssh…", noPrivate: "There are no keys with a private part in ~/.ssh.", pickLabel: "Key from ~/.ssh",
    alreadyIn: "already in the organization", installAs: "Colleagues get it installed as {path}.", add: "Add key",
    added: "Key “{key}” added to “{org}”", removeTitle: "Remove “{key}” from “{org}”?",
    removeText: "The key is deleted from the shared vault and new members won't receive it. Copies already installed in colleagues' ~/.ssh remain — if the key is compromised, replace it on the servers.",
    remove: "Remove key",
  },
};

export const orgsSettings = {
  description: "Your team's shared SSH keys in a separate encrypted organization vault. The vault key is encrypted for each member separately.",
  signInHint: "Sign in to see your organizations and their shared keys.", signIn: "Sign in",
  unlockFirst: "Unlock your personal sync vault — organization keys can't be decrypted without it.",
  setupFirst: "Set up personal sync first to create organization vaults and join them.", openSync: "Sync",
  loading: "Loading organizations…", empty: "You are not a member of any Orvendale organization yet.",
  list: "Organizations", editor: "editor", keyCount: "{count, plural, one {# key} other {# keys}}",
  pending: "{count, plural, one {# member is waiting for access — compare the key fingerprints below.} other {# members are waiting for access — compare the key fingerprints below.}}",
  create: "Create vault", created: "Vault for “{name}” created", join: "Join", joined: "You joined “{name}”",
  sync: "Sync", synced: "“{name}” synced",
  createNeedsEditor: "A member allowed to edit shared keys can create the vault.",
  recreateNeedsEditor: "A member allowed to edit shared keys can recreate the vault.",
};
