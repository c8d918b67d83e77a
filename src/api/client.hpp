#pragma once
// The account-service client: the account record and the service's base URL. The HTTP
// pipeline lands with the account subsystem.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/result.hpp"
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

// Checks a server address: https, or http on localhost/127.0.0.1; no user, query, fragment or path.
Status validate_server_url(std::string_view url);

class ApiClient {
 public:
  ApiClient(AccountFile account, std::optional<std::filesystem::path> file)
      : account_(std::move(account)), file_(std::move(file)) {}

  // The stored server when it passes the check, otherwise the built-in origin.
  Url server_url() const;
  AccountFile account() const;

 private:
  mutable std::mutex mu_;
  AccountFile account_;
  std::optional<std::filesystem::path> file_;
};

inline Url api_server_url(const ApiClient& api) { return api.server_url(); }

}  // namespace tv
