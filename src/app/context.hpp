#pragma once
// The application context: what is fixed at build time and handed to the window shell — the
// one window, the page's content-security policy and the table of embedded interface files —
// and the algorithm that answers the page's requests from that table. Nothing here touches a
// display, so tests exercise it directly.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct WindowConfig {
  const char* label = "main";
  const char* title = "Tessivar";
  const char* url = "index.html";
  int width = 1280;
  int height = 800;
  int min_width = 960;
  int min_height = 600;
};
inline constexpr WindowConfig kMainWindow{};

// The sizes a window opens with on a monitor whose work area (the part panels and docks leave
// free) is `area_width` x `area_height`: the configured size and minimum, each cut down to the
// work area, so that a small screen shows the whole window. An unknown area (zero or less)
// leaves the configuration as it is.
struct WindowFit {
  int width;
  int height;
  int min_width;
  int min_height;
};
WindowFit fit_window(const WindowConfig& config, int area_width, int area_height);

// The page's origin: our own scheme and a fixed host.
inline constexpr const char* kAppScheme = "tessivar";
inline constexpr const char* kAppOrigin = "tessivar://app";
inline constexpr const char* kAppStartUrl = "tessivar://app/index.html";

// True when `uri` lies on the page's own origin (scheme, host and no port or user part).
bool is_app_origin_uri(std::string_view uri);

// One embedded file: its key ("/index.html") and its Brotli-compressed bytes.
struct AssetEntry {
  std::string_view key;
  std::string_view compressed;
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  // Hash sources ('sha256-...') of the inline scripts of the built page; appended to
  // script-src of every HTML answer.
  std::span<const std::string_view> script_hashes;
  // False for the small stand-in page used when the interface was not built.
  bool interface_built = true;
};

// The table compiled into this program (generated from ui/dist at build time).
const AssetTable& embedded_assets();

// The policy header value for an HTML answer, script-src extended by the given hashes.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

struct AssetResponse {
  bool ok = false;
  std::string key;           // the table key finally used
  std::string body;          // decompressed bytes
  std::string content_type;
  std::string csp;           // the policy header, on every answer
  std::string error;         // "asset not found: {}" and decode failures
};

// Answers one request path of the page's origin from the table.
AssetResponse serve_asset(const AssetTable& table, std::string_view request_path);

// Pieces of the algorithm, exposed for tests.
std::string percent_decode(std::string_view text);
std::string content_type_for(std::string_view key, std::string_view bytes);
// Plain Brotli decoding; none when the data is not a complete Brotli stream.
std::optional<std::string> brotli_decode(std::string_view compressed);

}  // namespace tv
