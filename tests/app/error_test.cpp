/*
 * Pins down what the interface receives for an error: a JSON record with a stable kind, a readable
 * message and, for two kinds, extra keys. The tests build errors through the AppError factories,
 * convert them with error_to_ui, or with error_kind and error_display for the single parts, and
 * compare the exact result. System errors are tested apart, because their kind depends on the
 * errno value they carry.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "app/error.hpp"

using tv::AppError;
using tv::ErrorCode;
using tv::Json;

namespace {

// One error with the kind and the complete message it must produce.
struct Case {
  AppError error;
  const char* kind;
  const char* message;
};

TEST(ErrorRecord, KindAndMessageOfEveryVariant) {
  using E = ErrorCode;
  // The factories differ in what they take: some put the text into a fixed sentence, such as
  // "config" into "config was changed by another program", while Timeout and other pass it through
  // unchanged. An empty text for other gives an empty message, with no default in its place. The
  // recorded key's file and line are joined, so "/k" and 4 read as "/k:4".
  const std::vector<Case> cases = {
      {AppError::invalid_path("rel/x"), "invalidPath", "path must be absolute: rel/x"},
      {AppError::invalid_path_component("/a/../b"), "invalidPath", "path has a . or .. component: /a/../b"},
      {AppError::invalid_name("locale: ru or en"), "invalidName", "invalid name: locale: ru or en"},
      {AppError::already_exists("/a/b"), "alreadyExists", "already exists: /a/b"},
      {AppError::into_itself("/a"), "intoItself", "a folder cannot be copied or moved into itself: /a"},
      {AppError::not_a_directory("/f"), "notADirectory", "not a folder: /f"},
      {AppError::unsupported("/dev/x"), "unsupported", "unsupported file type: /dev/x"},
      {AppError::host_key_changed("h", "SHA256:old", "SHA256:new", "/k", 4), "hostKeyChanged",
       "host key for h changed: recorded SHA256:old (/k:4), server sent SHA256:new"},
      {AppError::connect("h:22", "timed out"), "connect", "could not connect to h:22: timed out"},
      {AppError::auth_failed("u", "h"), "authFailed", "authentication failed for u@h"},
      {AppError::cancelled(), "cancelled", "cancelled by the user"},
      {AppError::not_connected(7), "notConnected", "SSH session 7 is not connected"},
      {AppError::text(E::NotSupported, "ProxyJump"), "notSupported", "ProxyJump is not supported yet"},
      {AppError::text(E::Conflict, "config"), "conflict", "config was changed by another program"},
      {AppError::text(E::SyncConflict, "config"), "syncConflict", "config was changed on another device"},
      {AppError::text(E::Timeout, "took too long"), "timeout", "took too long"},
      {AppError::text(E::Ssh, "bad"), "ssh", "ssh: bad"},
      {AppError::text(E::NotSignedIn), "notSignedIn", "not signed in to Orvendale"},
      {AppError::text(E::Unauthorized), "unauthorized", "the Orvendale session has expired or was revoked"},
      {AppError::text(E::Network, "down"), "network", "network error: down"},
      {AppError::text(E::ServiceUnavailable, "503"), "serviceUnavailable", "Orvendale is unavailable: 503"},
      {AppError::http(409, "conflict", "busy"), "http", "the server answered 409 conflict: busy"},
      {AppError::text(E::WrongPassword), "wrongPassword", "wrong password or recovery phrase"},
      {AppError::text(E::WeakPassword), "weakPassword", "the password is too weak"},
      {AppError::text(E::VaultLocked), "vaultLocked", "the sync vault is locked"},
      {AppError::text(E::VaultExists), "vaultExists", "a sync vault already exists for this account"},
      {AppError::text(E::OrgVaultExists), "orgVaultExists", "this organization already has a shared vault"},
      {AppError::text(E::OrgKeyChanged), "orgKeyChanged", "the organization vault key differs from the one this PC trusted"},
      {AppError::text(E::MemberKeyChanged, "ann"), "memberKeyChanged", "the identity key of member ann changed since it was checked"},
      {AppError::text(E::NoVault), "noVault", "this account has no sync vault yet"},
      {AppError::text(E::Keyring, "locked"), "keyring", "OS keychain: locked"},
      {AppError::text(E::Crypto), "crypto", "decryption failed"},
      {AppError::text(E::Revoked), "revoked", "this device was revoked"},
      {AppError::text(E::DeviceLimit), "deviceLimit", "the account has reached its limit of active devices"},
      {AppError::text(E::Quota, "1 GiB"), "quota", "sync storage limit reached: 1 GiB"},
      {AppError::resolve("x", "no address"), "resolve", "could not resolve x: no address"},
      {AppError::too_many_runs(32), "tooManyRuns", "at most 32 diagnostics can run at once"},
      {AppError::text(E::ToolUnavailable, "traceroute"), "toolUnavailable", "traceroute is not available on this computer"},
      {AppError::text(E::Busy, "syncing"), "busy", "still syncing"},
      {AppError::text(E::UpdateSignature, "bad"), "updateSignature", "the update signature is invalid: bad"},
      {AppError::text(E::UpdateFailed, "disk"), "updateFailed", "the update could not be installed: disk"},
      {AppError::other("plain"), "other", "plain"},
      {AppError::other(""), "other", ""},
  };
  for (const auto& c : cases) {
    // Goes through the same conversion for every case, so changing a kind or a wording here means
    // changing what the interface receives.
    const Json rec = tv::error_to_ui(c.error);
    EXPECT_EQ(rec["kind"], c.kind) << c.message;
    EXPECT_EQ(rec["message"], c.message) << c.kind;
    // These two kinds carry extra keys and have their own test below. All the others must have
    // exactly kind and message, so a stray key fails here.
    if (c.error.code != E::Http && c.error.code != E::HostKeyChanged) {
      EXPECT_EQ(rec.size(), 2u) << c.kind << " must add no keys";
    }
  }
}

// Several errno values may share a kind, as EACCES and EPERM do, and a full disk or a read-only
// file system gets its own. EIO and EBUSY have no finer kind and stay "io".
TEST(ErrorRecord, IoKindIsRefinedFromTheSystemCondition) {
  const std::vector<std::pair<int, const char*>> cases = {
      {ENOENT, "notFound"},  {EACCES, "permissionDenied"}, {EPERM, "permissionDenied"},
      {EEXIST, "alreadyExists"}, {ENOTDIR, "notADirectory"}, {ENOTEMPTY, "notEmpty"},
      {EROFS, "readOnly"},   {ENOSPC, "noSpace"},          {ENAMETOOLONG, "invalidName"},
      {EIO, "io"},           {EBUSY, "io"},
  };
  for (auto [err, kind] : cases) {
    const Json rec = tv::error_to_ui(AppError::io("/x/y", err));
    EXPECT_EQ(rec["kind"], kind) << err;
    // rfind with position 0 matches only at the very start, so this checks that the message opens
    // with the path and leaves the system's wording open.
    EXPECT_EQ(rec["message"].get<std::string>().rfind("/x/y: ", 0), 0u);
  }
}

TEST(ErrorRecord, IoMessageCarriesTheSystemTextAndNumber) {
  // ENOENT is number 2 on Linux; the message is the path, the system's text for that number, and
  // the number itself.
  EXPECT_EQ(tv::error_display(AppError::io("/missing", ENOENT)), "/missing: No such file or directory (os error 2)");
  // With io_own the caller's text replaces the system's text and number in the message, while the
  // errno still decides the kind.
  const AppError own = AppError::io_own("/p", ENOENT, "gone away");
  EXPECT_EQ(tv::error_kind(own), "notFound");
  EXPECT_EQ(tv::error_display(own), "/p: gone away");
}

// Both records keep the plain values in keys of their own, so the interface can use them without
// taking the message apart.
TEST(ErrorRecord, ExtraKeysOfHttpAndHostKeyChanged) {
  const Json http = tv::error_to_ui(AppError::http(409, "conflict", "busy"));
  EXPECT_EQ(http["status"], 409);
  EXPECT_EQ(http["code"], "conflict");
  // Kind and message plus status and code.
  EXPECT_EQ(http.size(), 4u);

  const Json hk = tv::error_to_ui(AppError::host_key_changed("h", "E", "A", "/kh", 12));
  EXPECT_EQ(hk["expected"], "E");
  EXPECT_EQ(hk["actual"], "A");
  EXPECT_EQ(hk["knownHosts"], "/kh");
  // The line must be a JSON number, not text holding digits.
  ASSERT_TRUE(hk["line"].is_number());
  EXPECT_EQ(hk["line"], 12);
  // Kind and message plus the four keys checked above.
  EXPECT_EQ(hk.size(), 6u);
}

// Linux paths are plain bytes and need not be UTF-8, but JSON text must be. The byte 0xff can
// never occur in UTF-8, so it becomes U+FFFD, which is the three bytes EF BF BD, while the
// characters around it are kept.
TEST(ErrorRecord, PathsThatAreNotUtf8ShowReplacementCharacters) {
  // The literal is split before the b because a hex escape takes in every hex digit that follows,
  // and b is one. The expected text below is split for the same reason.
  const Json rec = tv::error_to_ui(AppError::not_a_directory(std::string("/a\xff" "b")));
  EXPECT_EQ(rec["message"], "not a folder: /a\xEF\xBF\xBD" "b");
}

}  // namespace
