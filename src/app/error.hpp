#pragma once
// The one error type of the back end and its wire record.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/json.hpp"

namespace tv {

// Declaration order is the wire order of the kind and message tables; keep it.
enum class ErrorCode : std::uint8_t {
  Io,
  InvalidPath,
  InvalidName,
  AlreadyExists,
  IntoItself,
  NotADirectory,
  Unsupported,
  HostKeyChanged,
  Connect,
  AuthFailed,
  Cancelled,
  NotConnected,
  NotSupported,
  Conflict,
  SyncConflict,
  Timeout,
  Ssh,
  NotSignedIn,
  Unauthorized,
  Network,
  ServiceUnavailable,
  Http,
  WrongPassword,
  WeakPassword,
  VaultLocked,
  VaultExists,
  OrgVaultExists,
  OrgKeyChanged,
  MemberKeyChanged,
  NoVault,
  Keyring,
  Crypto,
  Revoked,
  DeviceLimit,
  Quota,
  Resolve,
  TooManyRuns,
  ToolUnavailable,
  Busy,
  UpdateSignature,
  UpdateFailed,
  Other,
};

inline constexpr int kErrorCodeCount = 42;

// One error. Which fields are used depends on `code`:
//   path-carrying kinds keep the path as text (invalid UTF-8 already replaced);
//   `io` keeps the system error number, or an own text when the program made the error;
//   other kinds keep up to four texts and one number in the order of their message template.
struct AppError {
  ErrorCode code = ErrorCode::Other;
  std::string path;
  int os_error = 0;       // io: errno of the condition (also for errors the program creates)
  std::string own_text;   // io: the program's own description; empty means strerror(os_error)
  std::string a, b, c, d; // texts in template order
  std::uint64_t number = 0;

  // Constructors, one per shape.
  static AppError io(const std::filesystem::path& p, int err);
  static AppError io_own(const std::filesystem::path& p, int condition, std::string text);
  static AppError invalid_path(std::string text);
  // An absolute path refused for a "." or ".." component in it (kind invalidPath too).
  static AppError invalid_path_component(std::string text);
  static AppError invalid_name(std::string detail);
  static AppError already_exists(const std::filesystem::path& p);
  static AppError into_itself(const std::filesystem::path& p);
  static AppError not_a_directory(const std::filesystem::path& p);
  static AppError unsupported(const std::filesystem::path& p);
  static AppError host_key_changed(std::string host, std::string expected, std::string actual,
                                   std::string known_hosts, std::uint64_t line);
  static AppError connect(std::string target, std::string reason);
  static AppError auth_failed(std::string user, std::string host);
  static AppError cancelled();
  static AppError not_connected(std::uint32_t session_id);
  static AppError text(ErrorCode code, std::string text = {});  // kinds with one text or none
  static AppError http(std::uint16_t status, std::string code, std::string message);
  static AppError resolve(std::string target, std::string reason);
  static AppError too_many_runs(std::uint64_t limit);
  static AppError other(std::string text);
};

// The kind name, with the `io` refinement by system condition.
std::string_view error_kind(const AppError& e);
// The English message.
std::string error_display(const AppError& e);
// The error record {kind, message, ...extra keys}.
Json error_to_ui(const AppError& e);

// Text of a system error: strerror text + " (os error N)".
std::string os_error_text(int err);

}  // namespace tv
