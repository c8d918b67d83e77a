#include "app/context.hpp"

#include <brotli/decode.h>

namespace tv {

WindowFit fit_window(const WindowConfig& config, int area_width, int area_height) {
  const auto cut = [](int want, int area) { return area > 0 && area < want ? area : want; };
  return {cut(config.width, area_width), cut(config.height, area_height), cut(config.min_width, area_width),
          cut(config.min_height, area_height)};
}

bool is_app_origin_uri(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  // "tessivar://app" must end there: "tessivar://app.evil/" or "tessivar://app:1/" are others.
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string script_src = "'self'";
  for (auto h : script_hashes) {
    script_src += " '";
    script_src += h;
    script_src += "'";
  }
  // The page talks to the back end through the web view's message handler, which no policy
  // directive governs; connections may go to the page's own files only, never the network.
  // The page has no frames: none may load, so every script that can reach the message
  // handler is the page's own.
  return "default-src 'self'; connect-src 'self'; font-src 'self' data:; img-src 'self' data:; "
         "script-src " + script_src + "; style-src 'self' 'unsafe-inline'; frame-src 'none'; "
         "object-src 'none'; base-uri 'self'";
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  for (const auto& e : table.entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);  // a stray "%" stays as it is
  }
  return out;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (bytes.substr(0, 4) == "wOF2") return "application/font-woff";
  const auto slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt") return "text/plain";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  // Bytes of an unknown kind are never offered as a page that could run scripts.
  return "application/octet-stream";
}

std::optional<std::string> brotli_decode(std::string_view compressed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = compressed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buf[65536];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buf;
    auto* next_out = reinterpret_cast<uint8_t*>(buf);
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buf, sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view request_path) {
  // The path is only ever a key of the table: "..", "%2e%2e" or an absolute file name can name
  // nothing but an entry, so no request reaches outside the table.
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const AssetEntry* entry = nullptr;
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    entry = find_entry(table, "/" + candidate);
    if (entry) break;
  }
  AssetResponse res;
  if (!entry) {
    res.error = "asset not found: " + path;
    return res;
  }
  res.key = std::string(entry->key);
  auto body = brotli_decode(entry->compressed);
  if (!body) {
    res.error = "asset could not be decoded: " + res.key;
    return res;
  }
  res.body = std::move(*body);
  res.content_type = content_type_for(res.key, res.body);
  // Every answer carries the policy, so no file of ours is ever shown without it.
  res.csp = content_security_policy(table.script_hashes);
  res.ok = true;
  return res;
}

}  // namespace tv
