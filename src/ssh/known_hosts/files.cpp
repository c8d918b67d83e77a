// Reading, listing and removing known_hosts entries.
#include "app/base64.hpp"
#include "ssh/known_hosts/files.hpp"

#include <sodium.h>

#include <cerrno>

#include "app/files.hpp"
#include "app/hash.hpp"
#include "app/paths.hpp"
#include "app/sync_trigger.hpp"
#include "app/text.hpp"
#include "ssh/config/read.hpp"
#include "ssh/known_hosts/lines.hpp"

namespace tv {
namespace fs = std::filesystem;

Result<fs::path> app_known_hosts_path() {
  TV_TRY(fs::path dir, app_data_dir());
  return dir / "known_hosts";
}

fs::path user_known_hosts_path(const fs::path& home) { return home / ".ssh" / "known_hosts"; }

// One mutex for the whole process, created on first use. It is not recursive, so code holding it
// must not call known_hosts_append or known_hosts_remove.
std::mutex& known_hosts_lock() {
  static std::mutex m;
  return m;
}

// A missing file counts as an empty one, so listing and checking work before anything has been
// recorded. Other failures, including a file above the size limit, come back as errors.
Result<std::string> known_hosts_file_read(const fs::path& path) {
  using ssh_detail::FileRead;
  FileRead r = ssh_detail::read_regular_file(path, kKnownHostsMaxBytes);
  switch (r.outcome) {
    case FileRead::Outcome::Missing: return std::string();
    case FileRead::Outcome::Failed:
      // EINVAL carries the reader's own explanation, which says more than the system's text for
      // that code.
      if (r.os_error == EINVAL) return AppError::io_own(path, EINVAL, r.error_text);
      return AppError::io(path, r.os_error);
    case FileRead::Outcome::TooLarge:
      return AppError::other(path_text(path) + " is larger than " +
                             std::to_string(kKnownHostsMaxBytes / (1024 * 1024)) + " MiB");
    case FileRead::Outcome::Ok: break;
  }
  return std::move(r.bytes);
}

// Keeps 16 hex digits, 64 bits of the digest: enough to recognise a line again while keeping entry
// ids short.
std::string known_hosts_line_hash(std::string_view line_bytes) {
  return sha256_hex(line_bytes).substr(0, 16);
}

// An id looks like app:12: followed by 16 hex digits. The number finds the line quickly, and the
// hash shows whether it is still the same line.
std::string known_hosts_entry_id(std::string_view source, std::uint64_t line, std::string_view line_bytes) {
  return std::string(source) + ":" + std::to_string(line) + ":" + known_hosts_line_hash(line_bytes);
}

bool known_hosts_line_matches(std::string_view line, std::string_view hash) {
  // The line ending is stripped first because known_hosts_remove passes lines with their line
  // feeds, while the hash in an id must not depend on them.
  return known_hosts_line_hash(ssh_detail::strip_line_end(line)) == hash;
}

std::string ssh_base64_encode(std::string_view bytes) { return base64_encode(bytes); }

std::optional<std::string> ssh_base64_decode(std::string_view text) {
  auto out = base64_decode(text);
  // Empty output counts as a failure, so callers never receive a key, salt or hash of zero bytes.
  if (!out || out->empty()) return std::nullopt;
  return out;
}

std::string ssh_key_fingerprint_text(std::string_view blob) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
  // The 32-byte digest takes 43 characters without padding, and the macro adds one for the
  // terminating NUL that the string conversion below relies on.
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  return std::string("SHA256:") + text;
}

// Unlike known_host_keys, this keeps marked lines, so revoked keys and certificate authorities are
// listed too. Lines whose key does not decode are left out, but the others keep their real line
// numbers.
std::vector<KnownHostEntry> known_hosts_parse(std::string_view bytes, std::string_view source) {
  std::vector<KnownHostEntry> out;
  ssh_detail::for_each_known_hosts_line(bytes, [&](const ssh_detail::KnownHostsLine& l) {
    auto key = ssh_base64_decode(l.key);
    if (!key) return;
    KnownHostEntry e;
    e.id = known_hosts_entry_id(source, l.number, l.raw);
    e.source = std::string(source);
    e.hosts = std::string(l.hosts);
    e.key_type = std::string(l.key_type);
    e.fingerprint = ssh_key_fingerprint_text(*key);
    if (!l.marker.empty()) e.marker = std::string(l.marker);
    e.line = l.number;
    out.push_back(std::move(e));
  });
  return out;
}

// An error in either file fails the whole listing. The app's entries come first, each group in
// file order.
Result<std::vector<KnownHostEntry>> known_hosts_load(const fs::path& own, const fs::path& user) {
  TV_TRY(std::string own_bytes, known_hosts_file_read(own));
  TV_TRY(std::string user_bytes, known_hosts_file_read(user));
  std::vector<KnownHostEntry> out = known_hosts_parse(own_bytes, "app");
  for (auto& e : known_hosts_parse(user_bytes, "user")) out.push_back(std::move(e));
  return out;
}

Json known_host_entry_json(const KnownHostEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["source"] = e.source;
  j["hosts"] = e.hosts;
  j["keyType"] = e.key_type;
  j["fingerprint"] = e.fingerprint;
  // The key is present even without a marker, with null as its value.
  j["marker"] = e.marker ? Json(*e.marker) : Json(nullptr);
  j["line"] = e.line;
  return j;
}

Json known_host_entries_json(const std::vector<KnownHostEntry>& entries) {
  Json a = Json::array();
  for (const auto& e : entries) a.push_back(known_host_entry_json(e));
  return a;
}

namespace {

// Accepts decimal digits with an optional leading plus, and returns none for empty text, any other
// character or a value beyond 64 bits.
std::optional<std::uint64_t> read_line_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v at
    // 1844674407370955161, a next digit of 5 just fits and 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The lines of a file with their line feeds (the last may have none).
std::vector<std::string_view> lines_with_ends(std::string_view bytes) {
  // Joined together, the pieces give the input back byte for byte, so "a\nb" becomes "a\n" and
  // "b". They are views, so the text must outlive them.
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    end = end == std::string_view::npos ? bytes.size() : end + 1;
    out.push_back(bytes.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

}  // namespace

// Deletes the one line an id refers to and returns the fresh listing of both files. Only ids with
// the source "app" can be removed; the number and hash then locate the line in the file as it is
// now.
Result<std::vector<KnownHostEntry>> known_hosts_remove(const fs::path& own, const fs::path& user,
                                                       std::string_view id) {
  const AppError bad_id = AppError::invalid_name("known_hosts entry id");
  const std::size_t c1 = id.find(':');
  if (c1 == std::string_view::npos) return bad_id;
  const std::size_t c2 = id.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return bad_id;
  const std::string_view source = id.substr(0, c1);
  const auto line_no = read_line_number(id.substr(c1 + 1, c2 - c1 - 1));
  const std::string_view hash = id.substr(c2 + 1);
  if (!line_no) return bad_id;
  if (source == "user") return AppError::other("~/.ssh/known_hosts is read-only in Tessivar: edit it by hand");
  if (source != "app") return bad_id;

  {
    // The lock covers everything from reading to replacing the file, and is released before the
    // sync trigger and the reload.
    std::lock_guard lock(known_hosts_lock());
    TV_TRY(std::string bytes, known_hosts_file_read(own));
    const std::vector<std::string_view> lines = lines_with_ends(bytes);
    std::optional<std::size_t> chosen;
    // The numbered line is tried first, so among identical lines the one that was picked is
    // removed. Line numbers start at 1, hence the lower bound before subtracting.
    if (*line_no >= 1 && *line_no <= lines.size() && known_hosts_line_matches(lines[*line_no - 1], hash)) {
      chosen = *line_no - 1;
    } else {
      // The line may have moved since the listing, for instance when an earlier one was removed;
      // the first line with the same hash is then taken.
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (known_hosts_line_matches(lines[i], hash)) {
          chosen = i;
          break;
        }
      }
    }
    // No line has this content any more, so the file is left untouched and the caller gets a
    // conflict.
    if (!chosen) return AppError::text(ErrorCode::Conflict, path_text(own));
    std::string next;
    next.reserve(bytes.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The remaining lines are copied with their original endings, so comments, blank lines and
      // entries that did not parse survive unchanged.
      if (i != *chosen) next.append(lines[i]);
    }
    TV_CHECK(write_file_atomic(own, next, 0600));
  }
  // Reached only after the new file is in place, as each earlier failure returns from the
  // function.
  send_sync_trigger(SyncTrigger::LocalEdit);
  return known_hosts_load(own, user);
}

}  // namespace tv
