#pragma once
// Loading an identity file for public-key authentication. The SSH library and OpenSSL read a
// passphrase from the console when they are given none and no callback; here every load goes
// through a callback that refuses, so an encrypted key is reported as such at once and its
// passphrase can be asked through the page.

#include <libssh/libssh.h>

#include <filesystem>
#include <string>

namespace tv {

struct IdentityLoad {
  enum class Outcome {
    Loaded,           // `key` holds the private key (the caller frees it)
    NeedsPassphrase,  // loaded without a passphrase: the file is encrypted
    WrongPassphrase,  // loaded with a passphrase that does not open it
    Unusable,         // cannot be used at all; `reason` says why
  } outcome = Outcome::Unusable;
  ssh_key key = nullptr;
  std::string reason;
};

// `passphrase` null: load without one. Never reads the console.
IdentityLoad identity_load(const std::filesystem::path& path, const char* passphrase);

}  // namespace tv
