#pragma once
// Signs test update packages in the minisign format with a key made for the test.

#include <array>
#include <string>
#include <string_view>

namespace tvtest {

class UpdateSigner {
 public:
  UpdateSigner();
  ~UpdateSigner();
  UpdateSigner(const UpdateSigner&) = delete;
  UpdateSigner& operator=(const UpdateSigner&) = delete;

  // The public key as the updater's setting: base64 of the two-line key file.
  std::string public_key_setting() const;
  // The manifest's signature of `bytes`: base64 of the four-line signature file. `comment` is
  // the trusted comment; `prehashed` picks "ED" (BLAKE2b of the file) over "Ed".
  std::string sign(std::string_view bytes, std::string_view comment, bool prehashed = true) const;
  // The usual trusted comment of a release.
  static std::string comment_for(std::string_view version);

 private:
  std::array<unsigned char, 32> pk_{};
  std::array<unsigned char, 64> sk_{};
  std::array<unsigned char, 8> id_{};
};

}  // namespace tvtest
