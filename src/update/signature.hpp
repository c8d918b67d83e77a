#pragma once
// Update signatures in the minisign format (Ed25519): the public key setting, the signature of a
// release and its check over the downloaded file. The signature's trusted comment names the
// version it was made for, so a valid signature of one release cannot be replayed for another.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/updater_error.hpp"

namespace tv {

struct UpdatePublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The setting is the base64 text of a two-line public-key file ("untrusted comment: ...", then
// the base64 of "Ed", the key id and the key). None with a reason when it is not one.
std::optional<UpdatePublicKey> update_public_key_parse(std::string_view setting, std::string* reason = nullptr);

struct UpdateSignature {
  bool prehashed = true;  // "ED": the file's BLAKE2b-512 is signed; "Ed": the file itself
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};  // over signature + trusted comment
};

// A manifest's signature: the base64 text of a four-line signature file.
UpdaterResult<UpdateSignature> update_signature_parse(std::string_view text);

// The version a trusted comment binds: the value of its "version:" field.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Checks the file against the signature and the key, and that it was signed for `version`.
UpdaterResult<Done> update_signature_verify(const UpdatePublicKey& key, const UpdateSignature& sig,
                                            const std::filesystem::path& file, std::string_view version);

}  // namespace tv
