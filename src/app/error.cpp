/*
 * Builds error values and turns them into a kind name, an English message and a JSON record. The
 * factories put their arguments into shared fields (path, a to d, number), and error_display and
 * error_to_ui read those fields back by position, so a factory and its readers must change
 * together. error_to_ui is the last step: it takes the kind from error_kind and the message from
 * error_display, then adds extra keys for two of the codes. Nothing here keeps state between
 * calls.
 */
#include "app/error.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "app/text.hpp"

namespace tv {
namespace {

// Indexed by the numeric value of ErrorCode, so the order must match the enum: HostKeyChanged is 7
// and finds "hostKeyChanged", the eighth entry. A list that is too short still compiles and leaves
// empty names at its end. The first entry holds the place of Io, which error_kind sends to io_kind
// instead.
constexpr std::array<std::string_view, kErrorCodeCount> kKinds = {
    "io",           "invalidPath",   "invalidName",   "alreadyExists",    "intoItself",
    "notADirectory", "unsupported",  "hostKeyChanged", "connect",         "authFailed",
    "cancelled",    "notConnected",  "notSupported",  "conflict",         "syncConflict",
    "timeout",      "ssh",           "notSignedIn",   "unauthorized",     "network",
    "serviceUnavailable", "http",    "wrongPassword", "weakPassword",     "vaultLocked",
    "vaultExists",  "orgVaultExists", "orgKeyChanged", "memberKeyChanged", "noVault",
    "keyring",      "crypto",        "revoked",       "deviceLimit",      "quota",
    "resolve",      "tooManyRuns",   "toolUnavailable", "busy",           "updateSignature",
    "updateFailed", "other",
};

// Some results repeat names from kKinds: EEXIST gives "alreadyExists", just as
// ErrorCode::AlreadyExists does, so the kind alone does not tell which code an error carries. An
// errno not listed falls back to "io".
std::string_view io_kind(int err) {
  switch (err) {
    case ENOENT: return "notFound";
    case EACCES:
    case EPERM: return "permissionDenied";
    case EEXIST: return "alreadyExists";
    case ENOTDIR: return "notADirectory";
    case ENOTEMPTY: return "notEmpty";
    case EROFS: return "readOnly";
    case ENOSPC: return "noSpace";
    case ENAMETOOLONG: return "invalidName";
    default: return "io";
  }
}

AppError with_path(ErrorCode code, const std::filesystem::path& p) {
  AppError e;
  e.code = code;
  e.path = path_text(p);
  return e;
}

}  // namespace

// For ENOENT, which is 2 on Linux, the result in the C locale is "No such file or directory (os
// error 2)".
std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

AppError AppError::io(const std::filesystem::path& p, int err) {
  AppError e = with_path(ErrorCode::Io, p);
  e.os_error = err;
  return e;
}
// The condition still chooses the kind, while the text replaces only the system's wording: ENOENT
// with the text "gone" has kind "notFound" and a message ending in ": gone". An empty text brings
// the system's wording back.
AppError AppError::io_own(const std::filesystem::path& p, int condition, std::string text) {
  AppError e = with_path(ErrorCode::Io, p);
  e.os_error = condition;
  e.own_text = std::move(text);
  return e;
}
AppError AppError::invalid_path(std::string text) { return AppError::text(ErrorCode::InvalidPath, std::move(text)); }
AppError AppError::invalid_path_component(std::string text) {
  AppError e = AppError::text(ErrorCode::InvalidPath, std::move(text));
  // A marker, not message text: error_display compares b with this exact word to choose between
  // its two invalidPath wordings.
  e.b = "component";
  return e;
}
AppError AppError::invalid_name(std::string detail) { return AppError::text(ErrorCode::InvalidName, std::move(detail)); }
AppError AppError::already_exists(const std::filesystem::path& p) { return with_path(ErrorCode::AlreadyExists, p); }
AppError AppError::into_itself(const std::filesystem::path& p) { return with_path(ErrorCode::IntoItself, p); }
AppError AppError::not_a_directory(const std::filesystem::path& p) { return with_path(ErrorCode::NotADirectory, p); }
AppError AppError::unsupported(const std::filesystem::path& p) { return with_path(ErrorCode::Unsupported, p); }
// The expected key goes to b and the actual one to c. error_to_ui exports b, c, d and number under
// named keys, so swapping two slots would mislabel the keys in the record as well as in the
// message.
AppError AppError::host_key_changed(std::string host, std::string expected, std::string actual,
                                    std::string known_hosts, std::uint64_t line) {
  AppError e;
  e.code = ErrorCode::HostKeyChanged;
  e.a = std::move(host);
  e.b = std::move(expected);
  e.c = std::move(actual);
  e.d = std::move(known_hosts);
  e.number = line;
  return e;
}
AppError AppError::connect(std::string target, std::string reason) {
  AppError e;
  e.code = ErrorCode::Connect;
  e.a = std::move(target);
  e.b = std::move(reason);
  return e;
}
// c stays empty here; error_display adds its part about unused key files only once c has been
// filled.
AppError AppError::auth_failed(std::string user, std::string host) {
  AppError e;
  e.code = ErrorCode::AuthFailed;
  e.a = std::move(user);
  e.b = std::move(host);
  return e;
}
AppError AppError::cancelled() { return AppError::text(ErrorCode::Cancelled); }
AppError AppError::not_connected(std::uint32_t session_id) {
  AppError e;
  e.code = ErrorCode::NotConnected;
  e.number = session_id;
  return e;
}
// The text lands in a, the slot that the one-text messages read. Kinds with a fixed message ignore
// it, so it may be left empty.
AppError AppError::text(ErrorCode code, std::string text) {
  AppError e;
  e.code = code;
  e.a = std::move(text);
  return e;
}
AppError AppError::http(std::uint16_t status, std::string code, std::string message) {
  AppError e;
  e.code = ErrorCode::Http;
  e.number = status;
  e.a = std::move(code);
  e.b = std::move(message);
  return e;
}
AppError AppError::resolve(std::string target, std::string reason) {
  AppError e;
  e.code = ErrorCode::Resolve;
  e.a = std::move(target);
  e.b = std::move(reason);
  return e;
}
AppError AppError::too_many_runs(std::uint64_t limit) {
  AppError e;
  e.code = ErrorCode::TooManyRuns;
  e.number = limit;
  return e;
}
AppError AppError::other(std::string text) { return AppError::text(ErrorCode::Other, std::move(text)); }

std::string_view error_kind(const AppError& e) {
  // os_error counts only for Io; for any other code it has no effect on the kind.
  if (e.code == ErrorCode::Io) return io_kind(e.os_error);
  return kKinds[static_cast<std::size_t>(e.code)];
}

// The switch has no default, so a compiler that warns about unhandled enumerators points out a new
// code without a message here.
std::string error_display(const AppError& e) {
  using C = ErrorCode;
  switch (e.code) {
    // The own text wins over the system's, and without it the "(os error N)" ending appears.
    case C::Io: return e.path + ": " + (e.own_text.empty() ? os_error_text(e.os_error) : e.own_text);
    case C::InvalidPath:
      return (e.b == "component" ? "path has a . or .. component: " : "path must be absolute: ") + e.a;
    case C::InvalidName: return "invalid name: " + e.a;
    case C::AlreadyExists: return "already exists: " + e.path;
    case C::IntoItself: return "a folder cannot be copied or moved into itself: " + e.path;
    case C::NotADirectory: return "not a folder: " + e.path;
    case C::Unsupported: return "unsupported file type: " + e.path;
    case C::HostKeyChanged:
      // The slots are not printed in order: b, then d and number as file:line, and c last.
      return "host key for " + e.a + " changed: recorded " + e.b + " (" + e.d + ":" +
             std::to_string(e.number) + "), server sent " + e.c;
    case C::Connect: return "could not connect to " + e.a + ": " + e.b;
    case C::AuthFailed:
      return "authentication failed for " + e.a + "@" + e.b + (e.c.empty() ? "" : "; key files not used: " + e.c);
    case C::Cancelled: return "cancelled by the user";
    case C::NotConnected: return "SSH session " + std::to_string(e.number) + " is not connected";
    case C::NotSupported: return e.a + " is not supported yet";
    case C::Conflict: return e.a + " was changed by another program";
    case C::SyncConflict: return e.a + " was changed on another device";
    case C::Timeout: return e.a;
    case C::Ssh: return "ssh: " + e.a;
    case C::NotSignedIn: return "not signed in to Orvendale";
    case C::Unauthorized: return "the Orvendale session has expired or was revoked";
    case C::Network: return "network error: " + e.a;
    case C::ServiceUnavailable: return "Orvendale is unavailable: " + e.a;
    // Status 404 with code "missing" and message "no item" reads "the server answered 404 missing:
    // no item".
    case C::Http: return "the server answered " + std::to_string(e.number) + " " + e.a + ": " + e.b;
    case C::WrongPassword: return "wrong password or recovery phrase";
    case C::WeakPassword: return "the password is too weak";
    case C::VaultLocked: return "the sync vault is locked";
    case C::VaultExists: return "a sync vault already exists for this account";
    case C::OrgVaultExists: return "this organization already has a shared vault";
    case C::OrgKeyChanged: return "the organization vault key differs from the one this PC trusted";
    case C::MemberKeyChanged: return "the identity key of member " + e.a + " changed since it was checked";
    case C::NoVault: return "this account has no sync vault yet";
    case C::Keyring: return "OS keychain: " + e.a;
    case C::Crypto: return "decryption failed";
    case C::Revoked: return "this device was revoked";
    case C::DeviceLimit: return "the account has reached its limit of active devices";
    case C::Quota: return "sync storage limit reached: " + e.a;
    case C::Resolve: return "could not resolve " + e.a + ": " + e.b;
    case C::TooManyRuns: return "at most " + std::to_string(e.number) + " diagnostics can run at once";
    case C::ToolUnavailable: return e.a + " is not available on this computer";
    case C::Busy: return "still " + e.a;
    case C::UpdateSignature: return "the update signature is invalid: " + e.a;
    case C::UpdateFailed: return "the update could not be installed: " + e.a;
    case C::Other: return e.a;
  }
  // Reached only when code holds a value outside the enum; it also gives the function a return on
  // every path.
  return e.a;
}

Json error_to_ui(const AppError& e) {
  Json rec = Json::object();
  rec["kind"] = std::string(error_kind(e));
  // JSON strings must be valid UTF-8, so the finished message is converted as a whole, whichever
  // fields went into it. The kind needs no conversion because it comes from the ASCII literals
  // above.
  rec["message"] = to_valid_utf8(error_display(e));
  if (e.code == ErrorCode::Http) {
    // number is 64 bits wide, but http() fills it from a 16-bit status, so narrowing it back loses
    // nothing.
    rec["status"] = static_cast<std::uint16_t>(e.number);
    rec["code"] = to_valid_utf8(e.a);
  } else if (e.code == ErrorCode::HostKeyChanged) {
    rec["expected"] = to_valid_utf8(e.b);
    rec["actual"] = to_valid_utf8(e.c);
    rec["knownHosts"] = to_valid_utf8(e.d);
    rec["line"] = e.number;
  }
  return rec;
}

}  // namespace tv
