#pragma once
// Opening links in the user's browser, for links on a short allow-list only.

#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "app/url.hpp"

namespace tv {

// Build configuration of the allow-list (the service's origin is the first rule and follows
// the configured server).
inline constexpr const char* kServiceHosts[] = {"orvendale.com", "www.orvendale.com"};
inline constexpr const char* kCodeHost = "github.com";
inline constexpr const char* kCodePathPrefix = "/orvendale-desktop/";

AppError link_refused_error();
// The link as it will be opened (parsed and re-serialised), or the refusal.
Result<std::string> link_check(std::string_view text, const Url& service);
// Starts $BROWSER with the URL, or the desktop's default handler; does not wait.
Status open_in_browser(const std::string& url);

}  // namespace tv
