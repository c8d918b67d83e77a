// Texts of the Keychain page (namespace keys), in English.

export const keys = {
  unknownFormat: "Unknown format",
  types: {
    ed25519: "Recommended: fast and short", ecdsaP256: "If the server doesn't know Ed25519",
    rsa4096: "For old servers and devices",
  },
  nameProblems: {
    empty: "Enter a file name.", tooLong: "The name is too long.", dot: "The name can't start with a dot.",
    chars: "Latin letters, digits and . _ - @ + only",
    pub: "Enter the name without .pub: the public key gets it automatically.",
    reserved: "This name is taken by an OpenSSH service file.", exists: "A file with this name already exists.",
  },
  card: {
    passphrase: "passphrase", noPassphrase: "no passphrase", onlyPub: ".pub only", noPub: "no .pub", comment: "Comment",
    fingerprint: "Fingerprint", hosts: "Hosts", notUsed: "not used in IdentityFile", copyPublic: "Copy public key",
    fingerprintCopied: "Fingerprint copied", copyFingerprint: "Copy fingerprint", delete: "Delete key",
  },
  delete: {
    title: "Delete key “{name}”?",
    bothFiles: "Both files of the pair are moved to the trash — you can restore them from there.",
    oneFile: "The file is moved to the trash — you can restore it from there.",
    usedBy: "The key is used in IdentityFile of hosts {hosts} — you won't be able to sign in to them with this key any more.",
    confirm: "Move to trash",
  },
  page: {
    title: "Keychain", count: "{dir} · keys: {count}", searchLabel: "Search keys", searchPlaceholder: "Name, comment, host",
    reload: "Reload folder", create: "Create key", reading: "Reading ~/.ssh…", emptyTitle: "No keys in ~/.ssh yet",
    emptyText: "Create a pair: the private key stays on this computer, and you add the public one to the server's authorized_keys.",
    list: "SSH keys",
  },
  generate: {
    mismatch: "The passphrase and its confirmation don't match.",
    commentTooLong: "The comment is longer than 256 characters.", title: "New SSH key",
    description: "The pair appears in ~/.ssh: the private key and a .pub file next to it for servers.", type: "Type",
    fileName: "File name", publicPart: "Public part: {name}.pub", comment: "Comment",
    commentHint: "Visible on the server in authorized_keys — helps to tell whose key it is.", optional: "Optional",
    passphrase: "Passphrase", hidePassphrase: "Hide passphrase", showPassphrase: "Show passphrase",
    repeatPassphrase: "Repeat passphrase",
    passphraseHint: "Without a passphrase the private key lies on disk unprotected. The app doesn't remember it.",
    creating: "Creating…", create: "Create key", created: "Key {name} created",
    createdHint: "Add the public part to ~/.ssh/authorized_keys on the server — and connect with this key.",
    publicKey: "Public key",
  },
};
