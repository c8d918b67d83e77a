#pragma once
// The web sign-in hand-off: a sign-in code asked for with the desktop session, and the
// service's hand-off page that turns it into a web session in the panel.

#include <string>

#include "api/client.hpp"
#include "platform/view_state.hpp"

namespace tv {

// A code of 16 to 128 characters, each a letter, a digit, "-" or "_".
bool handoff_code_usable(std::string_view code);
// The code, through the authorized pipeline, within its time limit.
asio::awaitable<Result<std::string>> web_handoff_request(ApiPtr api);
// The service's origin, "/desktop/handoff" and "?code={}&next={}" (next: the start path when
// it is allowed, else "/dashboard"), both percent-encoded.
std::string handoff_url(const Url& base, std::string_view code, std::string_view start);
// The automatic hand-off of a panel that reached the sign-in page.
asio::awaitable<void> platform_view_handoff_task(ViewPtr v, ApiPtr api, Url base, std::string start, std::uint64_t id);

}  // namespace tv
