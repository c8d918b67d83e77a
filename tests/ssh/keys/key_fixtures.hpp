#pragma once
// Key files made by the real tools (ssh-keygen, puttygen, openssl) for the key tests.

#include <filesystem>
#include <string>

namespace tvtest {

// ssh-keygen -t type [-b bits] -N passphrase -C comment [-m format] -f path; true on success.
bool keygen(const std::filesystem::path& path, const std::string& type, const std::string& passphrase = "",
            const std::string& comment = "", const std::string& format = "", int bits = 0);
// puttygen writing a PPK of `version` (2 or 3), protected when `passphrase` is not empty; `params`
// are further --ppk-param settings ("kdf=argon2i,passes=2"), `bits` the key size (0: its default).
bool puttygen(const std::filesystem::path& path, const std::string& type, int version, const std::string& passphrase,
              const std::string& comment, const std::string& params = "", int bits = 0);
// The OpenSSH public key line of a PPK as puttygen prints it (comment included); empty on failure.
std::string puttygen_public(const std::filesystem::path& path, const std::string& passphrase = "");
// The public key line that ssh-keygen -y derives (with -P when a passphrase is given); empty when
// it fails (a wrong passphrase among other things).
std::string keygen_public(const std::filesystem::path& path, const std::string& passphrase = "");
// The "SHA256:..." fingerprint ssh-keygen -lf reports.
std::string keygen_fingerprint(const std::filesystem::path& path);

}  // namespace tvtest
