/*
 * A document is turned into one exact text, which is then hashed, so that equal content gives an
 * equal fingerprint on both sides. The text depends on the kind, and its prefix keeps kinds with
 * different layouts apart. Changing any byte of these layouts changes the hashes and makes kept
 * ones stop matching.
 */
#include "sync/records/base_hash.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/hash.hpp"
#include "app/text.hpp"
#include "sync/records/documents.hpp"

namespace tv {

namespace {

void append_string(std::string& out, const std::string& s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void append_canonical(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      std::vector<std::pair<const std::string*, const Json*>> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
      // Sorting pointers avoids copying members; the order comes from the stored key bytes, before
      // to_valid_utf8 repairs them for output.
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [k, m] : members) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, to_valid_utf8(*k));
        out.push_back(':');
        append_canonical(out, *m);
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        append_canonical(out, e);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::string: append_string(out, to_valid_utf8(v.get_ref<const std::string&>())); break;
    default:
      // Numbers (the shortest round-trip form, ".0" kept on whole floats), booleans and null.
      out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
      break;
  }
}

std::string trim_ws(const std::string& s) { return trim_unicode(s); }

}  // namespace

std::string json_canonical(const Json& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

std::string record_base_hash(SyncItemKind kind, const Json& data) {
  std::string text;
  switch (kind) {
    case SyncItemKind::SshConfig: text = "t:" + json_str_field(data, "text"); break;
    case SyncItemKind::SshKey:
      text = "k:" + json_str_field(data, "private");
      // The zero byte marks where the private text ends; without it, "ab" with "c" would hash like
      // "a" with "bc".
      text.push_back('\0');
      text += trim_ws(json_str_field(data, "public"));
      break;
    case SyncItemKind::KnownHosts: {
      std::vector<std::string> lines = record_lines(data);
      // Order and repeats do not count: the lines b, a, b give "h:a", a line feed and "b".
      std::sort(lines.begin(), lines.end());
      lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
      text = "h:";
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text.push_back('\n');
        text += lines[i];
      }
      break;
    }
    // The whole document counts, "updatedAt" included, so a changed time alone gives a new hash.
    default: text = "j:" + json_canonical(data); break;
  }
  return sha256_hex(text);
}

}  // namespace tv
