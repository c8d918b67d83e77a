#include "app/json.hpp"

#include <sodium.h>

#include "app/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

namespace tv {
namespace {

// Builds an ordered_json and notices repeated keys, which nlohmann's own parser drops silently.
//
// Members of an object are gathered in a vector of their own and moved into the object once it
// is complete: ordered_json keeps members as pairs with a const key, which a growing vector
// copies rather than moves, and a copy of a nested value is a deep one.
class StrictSax {
 public:
  explicit StrictSax(const JsonReadOptions& o) : opts_(o) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(std::string& k) {
    Frame& f = frames_.back();
    if (seen(f, k)) {
      if (opts_.reject_duplicates && !(opts_.duplicates_allowed && opts_.duplicates_allowed(path(), k))) {
        return fail("duplicate field `" + k + "`");
      }
      std::erase_if(f.members, [&](const Member& m) { return m.first == k; });
    }
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    Frame& f = frames_.back();
    auto& items = static_cast<std::vector<Json::object_t::value_type>&>(f.target->get_ref<Json::object_t&>());
    items.reserve(f.members.size());
    for (auto& m : f.members) items.emplace_back(std::move(m.first), std::move(m.second));
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      error_ = ex.what();
      offset_ = position > 0 ? position - 1 : 0;
      eof_ = last_token.empty() || std::string_view(ex.what()).find("end of input") != std::string_view::npos;
    }
    return false;
  }
  std::size_t offset() const { return offset_; }
  bool eof() const { return eof_; }
  bool rule() const { return rule_; }

  Json result() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  using Member = std::pair<std::string, Json>;
  struct Frame {
    Json* target;
    std::string key;  // the key under which this container sits in its parent
    std::unordered_set<std::string> keys;  // the keys of a big object so far (see seen())
    std::vector<Member> members;  // an object's members until it is complete
  };

  // Whether the object already has the key. A small object is looked through; a big one keeps a
  // set of its keys, so that it is read in time linear in its size (ordered_map looks keys up one
  // by one).
  static bool seen(Frame& f, const std::string& k) {
    constexpr std::size_t kLookedThrough = 8;
    if (f.keys.empty() && f.members.size() < kLookedThrough) {
      return std::any_of(f.members.begin(), f.members.end(), [&](const Member& m) { return m.first == k; });
    }
    if (f.keys.empty()) {
      for (const auto& m : f.members) f.keys.insert(m.first);
    }
    return !f.keys.insert(k).second;
  }

  std::vector<std::string> path() const {
    std::vector<std::string> p;
    for (std::size_t i = 1; i < frames_.size(); ++i) {
      if (frames_[i - 1].target->is_object()) p.push_back(frames_[i].key);
    }
    return p;
  }

  bool open(Json container) {
    // Deeper documents are refused before they are built: everything that walks a value
    // (copies, comparisons, the writer) recurses once per level.
    if (frames_.size() >= kJsonMaxDepth) return fail("JSON nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
    std::string key = pending_key_;
    if (!put(std::move(container))) return false;
    frames_.push_back({current_, std::move(key), {}, {}});
    return true;
  }

  bool put(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      current_ = &root_;
      return true;
    }
    Frame& parent = frames_.back();
    if (parent.target->is_object()) {
      // The key is known to be new here (a repeated one was erased above).
      parent.members.emplace_back(std::move(pending_key_), std::move(v));
      current_ = &parent.members.back().second;
    } else {
      parent.target->push_back(std::move(v));
      current_ = &parent.target->back();
    }
    return true;
  }
  bool fail(std::string msg) {
    error_ = std::move(msg);
    rule_ = true;
    return false;
  }

  const JsonReadOptions& opts_;
  Json root_;
  Json* current_ = nullptr;
  // A deque: the members of an open object hold the open containers below it, which must not
  // move while they are being filled.
  std::deque<Frame> frames_;
  std::string pending_key_;
  std::string error_;
  std::size_t offset_ = 0;
  bool eof_ = false;
  bool rule_ = false;
};

}  // namespace

JsonRead json_read(std::string_view text, const JsonReadOptions& options) {
  StrictSax sax(options);
  JsonRead out;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    out.error = ex.what();
    out.error_offset = text.size();
    return out;
  }
  if (!ok) {
    out.error = sax.error().empty() ? std::string("invalid JSON") : sax.error();
    out.error_offset = sax.rule() ? text.size() : std::min(sax.offset(), text.size());
    out.error_eof = !sax.rule() && sax.eof();
    out.error_rule = sax.rule();
    return out;
  }
  out.value = sax.result();
  return out;
}

namespace {

// The bytes of a word that are below 0x20, '"' or '\\', or have the top bit set: all that a
// string of plain text never holds. Only whether there is one counts (a borrow may mark bytes
// after the first).
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
inline std::uint64_t zero_bytes(std::uint64_t w) { return (w - kOnes) & ~w & kHigh; }
inline std::uint64_t special_bytes(std::uint64_t w) {
  return (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | zero_bytes(w ^ (kOnes * '"')) |
         zero_bytes(w ^ (kOnes * '\\'));
}

// A string as nlohmann's dump writes it (UTF-8 kept, invalid UTF-8 replaced), several times
// faster: names and paths are mostly plain text, which is copied eight bytes at a look and
// otherwise in runs between the bytes that need an escape. The rare string that is not valid
// UTF-8 is left to nlohmann so its text stays exactly its own.
void write_string(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (special_bytes(w)) break;
  }
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
    ++p;
  }
  if (p == end) {
    out += '"';
    out.append(s);
    out += '"';
    return;
  }
  if (!is_valid_utf8(std::string_view(p, static_cast<std::size_t>(end - p)))) {
    out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out += '"';
  out.append(s.data(), p);
  const char* run = p;
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(run, p);
  out += '"';
}

template <class N>
void write_number(std::string& out, N v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A tree written as nlohmann's dump writes it, with the string and number texts above; floats
// and binary values are left to nlohmann.
class Writer {
 public:
  Writer(std::string& out, int indent) : out_(out), indent_(indent) {}

  void value(const Json& j, int depth) {
    switch (j.type()) {
      case Json::value_t::null: out_ += "null"; return;
      case Json::value_t::boolean: out_ += j.get<bool>() ? "true" : "false"; return;
      case Json::value_t::number_integer: write_number(out_, j.get<Json::number_integer_t>()); return;
      case Json::value_t::number_unsigned: write_number(out_, j.get<Json::number_unsigned_t>()); return;
      case Json::value_t::string: write_string(out_, j.get_ref<const std::string&>()); return;
      case Json::value_t::object: object(j, depth); return;
      case Json::value_t::array: array(j, depth); return;
      case Json::value_t::number_float:
      case Json::value_t::binary:
      case Json::value_t::discarded: out_ += j.dump(-1, ' ', false, Json::error_handler_t::replace); return;
    }
  }

 private:
  void object(const Json& j, int depth) {
    const auto& members = j.get_ref<const Json::object_t&>();
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, v] : members) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      write_string(out_, key);
      out_ += indent_ < 0 ? ":" : ": ";
      value(v, depth + 1);
    }
    newline(depth);
    out_ += '}';
  }

  void array(const Json& j, int depth) {
    const auto& items = j.get_ref<const Json::array_t&>();
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& v : items) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      value(v, depth + 1);
    }
    newline(depth);
    out_ += ']';
  }

  void newline(int depth) {
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * static_cast<std::size_t>(indent_), ' ');
  }

  std::string& out_;
  int indent_;
};

}  // namespace

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_ += '{';
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  first_ = false;
  return *this;
}
JsonWriter& JsonWriter::begin_array() {
  separate();
  out_ += '[';
  first_ = true;
  return *this;
}
JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  first_ = false;
  return *this;
}
JsonWriter& JsonWriter::key(std::string_view k) {
  separate();
  write_string(out_, k);
  out_ += ':';
  first_ = true;
  return *this;
}
JsonWriter& JsonWriter::string(std::string_view s) {
  separate();
  write_string(out_, s);
  return *this;
}
JsonWriter& JsonWriter::integer(std::int64_t v) {
  separate();
  write_number(out_, v);
  return *this;
}
JsonWriter& JsonWriter::unsigned_integer(std::uint64_t v) {
  separate();
  write_number(out_, v);
  return *this;
}
JsonWriter& JsonWriter::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
  return *this;
}
JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}
JsonWriter& JsonWriter::value(const Json& j) {
  separate();
  Writer(out_, -1).value(j, 0);
  return *this;
}

void json_append_new_member(Json& object, std::string key, Json value) {
  auto& members = static_cast<std::vector<Json::object_t::value_type>&>(object.get_ref<Json::object_t&>());
  members.emplace_back(std::move(key), std::move(value));
}

std::string json_compact(const Json& j) {
  std::string out;
  Writer(out, -1).value(j, 0);
  return out;
}

std::string json_pretty(const Json& j) {
  std::string out;
  Writer(out, 2).value(j, 0);
  out += '\n';
  return out;
}

void json_wipe_strings(Json& j) {
  if (j.is_string()) {
    auto& s = j.get_ref<std::string&>();
    sodium_memzero(s.data(), s.size());
  } else if (j.is_structured()) {
    for (auto& v : j) json_wipe_strings(v);
  }
}

}  // namespace tv
