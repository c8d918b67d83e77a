/*
 * Turns an identity file into a private key in memory, or into the reason why it cannot be used.
 * The text is read and its format detected first; PuTTY keys are then decoded and re-encoded as
 * OpenSSH, while the other formats go to libssh as they are. Both paths end in the same libssh
 * import, whose callback refuses to prompt and records that a passphrase was wanted.
 */
#include "ssh/session/identity.hpp"

#include "app/error.hpp"
#include "app/secret.hpp"
#include "ssh/keys/putty_key.hpp"
#include "ssh/keys/list.hpp"

namespace tv {
namespace {

// Stands in for the console prompt the libraries would otherwise open: notes that a passphrase
// was wanted and gives none.
int refuse_passphrase(const char*, char*, std::size_t, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return SSH_ERROR;
}

struct WipeText {
  std::string& s;
  ~WipeText() { wipe_string(s); }
};

}  // namespace

IdentityLoad identity_load(const std::filesystem::path& path, const char* passphrase) {
  IdentityLoad out;
  auto text = key_file_text_read(path);
  if (!text) {
    out.reason = "not a key file (a text file of at most 64 KiB)";
    return out;
  }
  // Declared after `text`, so it is destroyed first and wipes the key text on every return below
  // while the string still exists.
  WipeText wipe{*text};
  const auto format = key_file_format(*text);
  if (!format) {
    out.reason = "not a private key file";
    return out;
  }
  bool asked = false;
  ssh_key key = nullptr;
  if (*format == SshKeyFormat::Putty) {
    // Read here, then handed to the SSH library as an unencrypted OpenSSH container in memory.
    auto read = keys::putty_key_read(*text, passphrase ? std::optional<std::string_view>(passphrase) : std::nullopt);
    using O = keys::PuttyKeyRead::Outcome;
    if (read.outcome == O::NeedsPassphrase) out.outcome = IdentityLoad::Outcome::NeedsPassphrase;
    if (read.outcome == O::WrongPassphrase) out.outcome = IdentityLoad::Outcome::WrongPassphrase;
    if (read.outcome == O::Unusable) out.reason = read.reason;
    // `out` starts as Unusable, so that outcome needs only its reason before returning here.
    if (read.outcome != O::Decoded) return out;
    auto container = keys::openssh_key_encode(read.key, "");
    if (!container) {
      out.reason = "the PuTTY key could not be converted: " + error_display(container.error());
      return out;
    }
    if (ssh_pki_import_privkey_base64(container->c_str(), nullptr, refuse_passphrase, &asked, &key) == SSH_OK && key) {
      out.outcome = IdentityLoad::Outcome::Loaded;
      out.key = key;
    } else {
      out.reason = "the SSH library does not take PuTTY keys of type " + read.key.algorithm;
    }
    return out;
  }
  if (ssh_pki_import_privkey_base64(text->c_str(), passphrase, refuse_passphrase, &asked, &key) == SSH_OK && key) {
    out.outcome = IdentityLoad::Outcome::Loaded;
    out.key = key;
    return out;
  }
  // A failed import gives no finer cause: with a passphrase it counts as WrongPassphrase; without
  // one, `asked` tells an encrypted key from one that could not be parsed.
  if (passphrase) {
    out.outcome = IdentityLoad::Outcome::WrongPassphrase;
  } else if (asked) {
    out.outcome = IdentityLoad::Outcome::NeedsPassphrase;
  } else {
    out.reason = std::string("the ") + (*format == SshKeyFormat::Openssh ? "OpenSSH" : "PEM") +
                 " key could not be read (damaged, or of a type the SSH library does not know)";
  }
  return out;
}

}  // namespace tv
