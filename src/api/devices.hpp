#pragma once
// This installation at the service: its readable name and its registration, with the one
// renewal of a revoked device id that a sign-in allows.

#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"

namespace tv {

// This computer's name: the first of COMPUTERNAME, HOSTNAME and the content of /etc/hostname
// that exists, cleaned and cut to 128 characters, or "Tessivar"; worked out once per process.
std::string device_name();
// The cleaning rule of `device_name` (for tests): none when nothing usable remains.
std::optional<std::string> device_name_clean(std::string_view text);
// The name from the given sources, in their order of precedence.
std::string device_name_from(const char* computername, const char* hostname, const std::optional<std::string>& etc_hostname);

// One registration request through the authorized request steps.
asio::awaitable<Status> api_post_device(ApiPtr api);
// Registers this device; after a sign-in, one answer that the device was revoked makes a new
// device id (written to account.json) and one more registration.
asio::awaitable<Status> api_register_device(ApiPtr api);

}  // namespace tv
