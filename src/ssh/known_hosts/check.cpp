// The file side of host-key verification: looking a host's keys up in both known_hosts files,
// deciding known / unknown / changed / revoked, and recording an accepted key.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/files.hpp"
#include "app/text.hpp"
#include "ssh/known_hosts/files.hpp"
#include "ssh/known_hosts/lines.hpp"

namespace tv {
namespace fs = std::filesystem;

// Port 22 keeps the bare host, while example.org on port 2222 becomes [example.org]:2222. Lookup
// and recording both go through here, so an appended entry is found again under the same name.
std::string known_hosts_lookup_name(std::string_view host, std::uint16_t port) {
  if (port == 22) return std::string(host);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

// Reads the algorithm name from the length-prefixed string that opens the blob. Nothing after that
// string is examined, so a result does not mean the rest of the key is well formed.
std::optional<std::string> ssh_key_blob_type(std::string_view blob) {
  if (blob.size() < 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
  const std::uint32_t len = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                            (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
  // The subtraction cannot wrap because the size is at least 4 here, whereas adding 4 to a length
  // near the 32-bit maximum would.
  if (len == 0 || len > blob.size() - 4) return std::nullopt;
  return std::string(blob.substr(4, len));
}

bool ssh_key_blob_is_certificate(std::string_view blob) {
  const auto type = ssh_key_blob_type(blob);
  constexpr std::string_view suffix = "-cert-v01@openssh.com";
  // The strict comparison means a type consisting of the suffix alone does not count as a
  // certificate.
  return type && type->size() > suffix.size() && type->compare(type->size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A plain element must equal the lookup name byte for byte. A hashed one has the form
// |1|salt|hash, and matches when HMAC-SHA1 of the lookup name, keyed with the decoded salt, gives
// the stored hash.
bool known_hosts_host_element_matches(std::string_view element, std::string_view lookup_name) {
  constexpr std::string_view hashed = "|1|";
  if (element.substr(0, hashed.size()) != hashed) return element == lookup_name;
  const std::string_view rest = element.substr(hashed.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  const auto salt = ssh_base64_decode(rest.substr(0, bar));
  const auto hash = ssh_base64_decode(rest.substr(bar + 1));
  // An SHA-1 digest is 20 bytes, and the comparison below reads exactly that many from the decoded
  // hash.
  if (!salt || !hash || hash->size() != 20) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
           reinterpret_cast<const unsigned char*>(lookup_name.data()), lookup_name.size(), mac, &mac_len) == nullptr ||
      mac_len != 20) {
    return false;
  }
  return std::memcmp(mac, hash->data(), 20) == 0;
}

// Collects two lists in one pass: revoked keys from the whole file, and host keys only from
// unmarked lines that name this host. A missing file reads as empty text and so gives two empty
// lists.
Result<KnownHostsFileKeys> known_host_keys(const fs::path& path, std::string_view lookup_name) {
  TV_TRY(std::string bytes, known_hosts_file_read(path));
  KnownHostsFileKeys out;
  ssh_detail::for_each_known_hosts_line(bytes, [&](const ssh_detail::KnownHostsLine& l) {
    // A revoked key is collected whatever hosts its line names, so this comes before any host
    // matching.
    if (l.marker == "@revoked") {
      if (auto key = ssh_base64_decode(l.key)) out.revoked.push_back({l.number, std::move(*key)});
      return;
    }
    if (!l.marker.empty()) return;  // certificate authorities and unknown markers record no host key
    bool names_host = false;
    std::string_view hosts = l.hosts;
    while (!names_host) {
      const std::size_t comma = hosts.find(',');
      names_host = known_hosts_host_element_matches(hosts.substr(0, comma), lookup_name);
      // The last element has no comma, and leaving here matters: npos + 1 wraps to 0, so nothing
      // would be removed and the loop would test the same element forever.
      if (comma == std::string_view::npos) break;
      hosts.remove_prefix(comma + 1);
    }
    if (!names_host) return;
    if (auto key = ssh_base64_decode(l.key)) {
      out.recorded.push_back({l.number, std::string(l.key_type), std::move(*key)});
    }
  });
  return out;
}

// Revocation is decided over both files before any recorded key is compared, so a revoked key is
// refused even where a file also lists it as known. After that, a change in either file outweighs
// a match in the other, and Unknown remains when neither file has a record of the server's
// algorithm.
HostKeyVerdict known_hosts_check(const fs::path& own, const std::optional<fs::path>& user, std::string_view host,
                                 std::uint16_t port, std::string_view server_blob) {
  const std::string lookup = known_hosts_lookup_name(host, port);
  const std::optional<std::string> server_type = ssh_key_blob_type(server_blob);

  struct FileKeys {
    fs::path path;
    KnownHostsFileKeys keys;
  };
  std::vector<FileKeys> files;
  for (const fs::path* p : {&own, user ? &*user : nullptr}) {
    if (p == nullptr) continue;
    auto keys = known_host_keys(*p, lookup);
    if (keys) files.push_back({*p, std::move(keys).value()});  // unreadable: no information
  }

  HostKeyVerdict v;
  for (const auto& f : files) {
    for (const auto& r : f.keys.revoked) {
      if (r.blob != server_blob) continue;
      v.status = HostKeyStatus::Revoked;
      v.file = f.path;
      v.line = r.line;
      v.refusal = AppError::text(ErrorCode::Ssh, "the host key of " + std::string(host) + " is revoked (" +
                                                     path_text(f.path) + ":" + std::to_string(r.line) + ")");
      return v;
    }
  }

  // Within one file any record of the server's algorithm that holds its key makes the host
  // known: several keys of one type for one name are common (rotation, servers behind one
  // name). A change is the first record of that algorithm in a file where none matches.
  bool known = false;
  for (const auto& f : files) {
    // Points into `files`, which must not grow or be reordered while this is in use.
    const RecordedHostKey* first_other = nullptr;
    bool matched = false;
    for (const auto& r : f.keys.recorded) {
      // The algorithm is the one written inside the blob, so ECDSA keys compare by curve too.
      if (ssh_key_blob_type(r.blob) != server_type) continue;
      if (r.blob == server_blob) {
        matched = true;
        break;
      }
      if (!first_other) first_other = &r;
    }
    if (matched) {
      known = true;
      // A match does not end the search, because the next file may still hold only different keys
      // of this algorithm and turn the verdict into Changed.
      continue;
    }
    // Records of other algorithms alone are no change: a host recorded only with an RSA key that
    // now presents an Ed25519 key stays Unknown.
    if (!first_other) continue;
    v.status = HostKeyStatus::Changed;
    v.file = f.path;
    v.line = first_other->line;
    v.expected = ssh_key_fingerprint_text(first_other->blob);
    v.refusal = AppError::host_key_changed(std::string(host), v.expected, ssh_key_fingerprint_text(server_blob),
                                           path_text(f.path), first_other->line);
    return v;
  }
  v.status = known ? HostKeyStatus::Known : HostKeyStatus::Unknown;
  return v;
}

std::string known_hosts_entry_line(std::string_view host, std::uint16_t port, std::string_view blob) {
  // The type column is taken from the blob itself, so the two cannot disagree; a blob without a
  // readable type is written as "unknown".
  const std::string type = ssh_key_blob_type(blob).value_or("unknown");
  return known_hosts_lookup_name(host, port) + " " + type + " " + ssh_base64_encode(blob) + "\n";
}

// Holds the same lock as known_hosts_remove, which rewrites the file from a copy it read earlier;
// an append between that read and the rewrite would be lost.
Status known_hosts_append(const fs::path& own, std::string_view host, std::uint16_t port, std::string_view blob) {
  std::lock_guard lock(known_hosts_lock());
  if (own.has_parent_path()) TV_CHECK(ensure_private_dir(own.parent_path()));
  // Read access is needed for the pread of the last byte. O_NOFOLLOW refuses a symbolic link as
  // the final component, and O_NONBLOCK keeps the open from waiting on a FIFO before the file type
  // is checked.
  const int fd = ::open(own.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return AppError::io(own, errno);
  // Callers build the error, and with it read errno, before the body runs, so close cannot
  // overwrite the value being reported.
  auto fail = [&](AppError e) -> Status {
    ::close(fd);
    return e;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(AppError::io(own, errno));
  if (!S_ISREG(st.st_mode)) return fail(AppError::io_own(own, EINVAL, "not a regular file"));
  // The mode given to open applies only to a newly created file and is narrowed by the umask, so
  // an existing file with other permissions is brought to 0600 here.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) return fail(AppError::io(own, errno));

  std::string text;
  char last = 0;
  if (st.st_size == 0 || ::pread(fd, &last, 1, st.st_size - 1) != 1 || last != '\n') text.push_back('\n');
  text += known_hosts_entry_line(host, port, blob);
  std::size_t done = 0;
  // A write may take only part of the text, so the loop carries on from `done`; an interrupted
  // call is repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io(own, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // A failed close may be the first report of a write error. It returns directly, since `fail`
  // would close the descriptor a second time.
  if (::close(fd) != 0) return AppError::io(own, errno);
  return {};
}

}  // namespace tv
