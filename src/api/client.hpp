#pragma once
// The account-service client: the account record and the service's base URL. The HTTP
// pipeline lands with the account subsystem.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "app/uuid.hpp"
#include "app/url.hpp"

namespace tv {

// The service's built-in https origin.
inline constexpr const char* kDefaultServerUrl = "https://orvendale.com";

struct AccountUser {
  std::string id, email, name, nickname;
};

struct AccountFile {
  std::uint32_t version = 0;
  std::optional<std::string> server;
  std::string device_id;
  std::optional<AccountUser> user;
  std::optional<std::string> session_id;
};

// Reads the text of account.json: every key (also inside `user`) may be missing and takes its
// empty value, unknown keys are skipped, a repeated key or a value of the wrong type makes the
// text invalid (the reader's description in the error, kind `other`).
Result<AccountFile> account_file_parse(std::string_view text);
// Writes account.json pretty-printed with the keys in their fixed order, atomically and
// private (the folder is created private when missing).
Status account_file_write(const std::filesystem::path& path, const AccountFile& file);

// This computer's name: COMPUTERNAME, else HOSTNAME, else the first line of /etc/hostname;
// worked out once per process.
const std::string& device_name();

// Checks a server address: https, or http on localhost/127.0.0.1; no user, query, fragment or path.
Status validate_server_url(std::string_view url);

class ApiClient {
 public:
  static constexpr std::chrono::seconds kConnectTimeout{10};
  static constexpr std::chrono::seconds kRequestTimeout{30};

  ApiClient(AccountFile account, std::optional<std::filesystem::path> file);

  // The stored server when it passes the check, otherwise the built-in origin.
  Url server_url() const;
  AccountFile account() const;
  // Where the record is saved; none when this run never saves it.
  std::optional<std::filesystem::path> file() const;
  std::string user_agent() const { return user_agent_; }

 private:
  mutable std::mutex mu_;
  AccountFile account_;
  std::optional<std::filesystem::path> file_;
  std::string user_agent_;
};

// Builds the client from the record and the path of account.json (none: it never saves the
// file). The last value is the test hook for another HTTP transport; start-up passes none.
// Never fails.
std::shared_ptr<ApiClient> api_client_new(AccountFile account, std::optional<std::filesystem::path> file,
                                          std::optional<std::string> transport = std::nullopt);

// The account part of the setup step: reads account.json from the application data folder
// (when it resolved), repairs a missing or invalid device id and builds the client.
std::shared_ptr<ApiClient> api_client_at_startup(const Result<std::filesystem::path>& data_dir);

inline Url api_server_url(const ApiClient& api) { return api.server_url(); }

}  // namespace tv
