/*
 * Parses minisign public keys and signatures and checks a downloaded file against them. Both
 * parsers undo an outer base64 layer, split the text into lines and decode the inner base64 into
 * fixed-size fields. The check goes from key id to file signature to trusted comment, and it reads
 * the version out of that comment only after the comment's own signature has held.
 */
#include "update/signature.hpp"

#include <sodium.h>

#include "app/base64.hpp"

#include <cstring>
#include <fstream>
#include <vector>

namespace tv {
namespace {

// Lines without their line ends ("\n" or "\r\n"); a final line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\nb\n" gives two lines, but "a\n\n"
  // gives "a" and an empty one, which matters because the parsers demand exact line counts.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

UpdaterError error(UpdaterErrorKind kind, std::string text) { return {kind, std::move(text), false}; }

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::optional<UpdatePublicKey> update_public_key_parse(std::string_view setting, std::string* reason) {
  auto fail = [reason](const char* why) -> std::optional<UpdatePublicKey> {
    if (reason) *reason = why;
    return std::nullopt;
  };
  // Repeated calls are allowed: sodium_init returns 1 once the library is ready, so only a
  // negative result is a failure.
  if (sodium_init() < 0) return fail("the cryptography library could not start");
  auto file = base64_decode(setting);
  if (!file) return fail("the public key is not base64 text");
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("the public key is not a key file");
  auto raw = base64_decode(lines[1]);
  // The 42 bytes are 2 of "Ed", 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail("the public key is not an Ed25519 key");
  UpdatePublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

UpdaterResult<UpdateSignature> update_signature_parse(std::string_view text) {
  auto file = base64_decode(text);
  if (!file) return error(UpdaterErrorKind::SignatureDecode, "the signature is not base64 text");
  auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return error(UpdaterErrorKind::SignatureText, "the signature is not a signature file");
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is a
  // bare 64. The copies below rely on these exact sizes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return error(UpdaterErrorKind::SignatureText, "the signature file holds no Ed25519 signature");
  }
  UpdateSignature out;
  if (sig->substr(0, 2) == "ED") {
    out.prehashed = true;
  } else if (sig->substr(0, 2) == "Ed") {
    out.prehashed = false;
  } else {
    return error(UpdaterErrorKind::SignatureText, "the signature uses an unknown algorithm");
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  // The prefix is dropped because the global signature covers the comment text without it.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

std::optional<std::string> signed_version(std::string_view comment) {
  // Fields are separated by spaces or tabs and the first match wins: "timestamp:1 version:0.3.0"
  // gives "0.3.0". A bare "version:" gives an empty string, not none.
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    const std::string_view field = comment.substr(i, end - i);
    if (field.starts_with("version:")) return std::string(field.substr(8));
    i = end;
  }
  return std::nullopt;
}

UpdaterResult<Done> update_signature_verify(const UpdatePublicKey& key, const UpdateSignature& sig,
                                            const std::filesystem::path& file, std::string_view version) {
  if (sodium_init() < 0) return error(UpdaterErrorKind::Other, "the cryptography library could not start");
  // A differing id only gives an early, clearer error; a matching one proves nothing until the
  // signatures below are checked.
  if (sig.key_id != key.key_id) {
    return error(UpdaterErrorKind::SignatureVerify, "the file was signed with another key");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return error(UpdaterErrorKind::Other, "the downloaded file cannot be read: " + file.string());
  int ok = -1;
  if (sig.prehashed) {
    crypto_generichash_state st;
    // No key and the full 64-byte output give the plain BLAKE2b-512 that a prehashed signature
    // covers.
    crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buf(1 << 16);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      // A short last block sets the stream's fail bit, yet its bytes count: 100000 bytes arrive as
      // 65536 and then 34464. They are therefore hashed before the loop tests the stream again.
      const auto n = in.gcount();
      if (n > 0) crypto_generichash_update(&st, reinterpret_cast<unsigned char*>(buf.data()), static_cast<unsigned long long>(n));
    }
    // Reaching the end sets only the eof and fail bits, so bad() singles out a read error, which
    // would otherwise show up as a wrong signature.
    if (in.bad()) return error(UpdaterErrorKind::Other, "the downloaded file cannot be read: " + file.string());
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&st, digest, sizeof digest);
    ok = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    // This form signs the file's own bytes and the library call takes them in one piece, so the
    // whole package is held in memory.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return error(UpdaterErrorKind::Other, "the downloaded file cannot be read: " + file.string());
    ok = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(all.data()),
                                     all.size(), key.key.data());
  }
  if (ok != 0) return error(UpdaterErrorKind::SignatureVerify, "the file does not match its signature");
  // The second signature covers the 64 signature bytes followed by the comment, so a comment taken
  // from another release's signature fails here.
  std::string signed_text(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_text += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(signed_text.data()),
                                  signed_text.size(), key.key.data()) != 0) {
    return error(UpdaterErrorKind::SignatureVerify, "the signature's trusted comment does not match");
  }
  auto v = signed_version(sig.trusted_comment);
  if (!v) return error(UpdaterErrorKind::SignatureNoVersion, "the signature names no version");
  // Compared as text, not as semantic versions: "0.3.0" and "v0.3.0" differ.
  if (*v != version) {
    return error(UpdaterErrorKind::SignatureOtherVersion,
                 "the file was signed for version " + *v + ", not " + std::string(version));
  }
  return Done{};
}

}  // namespace tv
