/*
 * Decides which links may leave the app and hands them to a browser. link_check screens the raw
 * text, parses it and compares the parsed parts with the service's origin and the fixed hosts.
 * open_in_browser checks nothing itself, so it should be given link_check's result.
 */
#include "app/links.hpp"

#include <gio/gio.h>

#include <cstdlib>

#include "app/process.hpp"
#include "app/text.hpp"

namespace tv {

AppError link_refused_error() { return AppError::invalid_name("this link cannot be opened from the app"); }

Result<std::string> link_check(std::string_view text, const Url& service) {
  if (!is_valid_utf8(text) || utf8_length(text) > 2048) return link_refused_error();
  std::size_t i = 0;
  while (i < text.size()) {
    auto cp = utf8_next(text, i);
    // Refuses spaces, control characters, DEL and 0x80 to 0x9F in the raw text, before the parser
    // can treat them its own way.
    if (!cp || *cp <= 0x20 || (*cp >= 0x7F && *cp <= 0x9F) || is_unicode_space(*cp)) return link_refused_error();
  }
  auto url = parse_http_url(text);
  if (!url) return link_refused_error();
  if (!url->username.empty() || !url->password.empty()) return link_refused_error();

  const bool same_origin = url->scheme == service.scheme && url->host == service.host &&
                           url->effective_port() == service.effective_port();
  bool allowed = same_origin;
  if (!allowed && url->scheme == "https" && !url->port) {
    for (const char* h : kServiceHosts) {
      if (url->host == h) allowed = true;
    }
    // The prefix must match at position 0, and its closing slash keeps out a sibling such as
    // "/orvendale-desktop-x/".
    if (url->host == kCodeHost && url->path.rfind(kCodePathPrefix, 0) == 0) allowed = true;
  }
  if (!allowed) return link_refused_error();
  return url->serialize();
}

Status open_in_browser(const std::string& url) {
  if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
    auto r = spawn_detached({browser, url});
    if (!r) return AppError::other("could not open the browser: " + error_display(r.error()));
    return {};
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "no handler for web links";
    if (err) g_error_free(err);
    return AppError::other("could not open the browser: " + msg);
  }
  return {};
}

}  // namespace tv
