/*
 * Fetches an update manifest, downloads the chosen package and checks it, as three separate steps
 * joined by an UpdateCandidate. The check picks the candidate, the download turns it into a file
 * that can be resumed across calls, and the verification ties that file to the configured key and
 * the candidate's version. A finished download has not been verified yet, so the caller must run
 * the steps in this order. Manifest and package requests share one client and both demand https.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/build_info.hpp"
#include "app/error.hpp"
#include "app/files.hpp"
#include "app/hash.hpp"
#include "update/signature.hpp"

namespace tv {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kManifestLimit = 1 << 20;

UpdaterError err(UpdaterErrorKind kind, std::string text, bool unavailable = false) {
  return {kind, std::move(text), unavailable};
}

// Only connect and time-out failures are marked unavailable; a body that could not be decoded gets
// its own kind.
UpdaterError from_failure(const ApiHttpFailure& f) {
  if (f.kind == ApiHttpFailure::Kind::Decoding) return err(UpdaterErrorKind::HttpDecode, f.text);
  const bool unavailable = f.kind == ApiHttpFailure::Kind::Connect || f.kind == ApiHttpFailure::Kind::Timeout;
  return err(UpdaterErrorKind::Http, f.text, unavailable);
}

UpdaterError file_error(const fs::path& p, int e) { return err(UpdaterErrorKind::Other, p.string() + ": " + os_error_text(e)); }

bool is_https(const std::string& url) {
  return url.size() > 8 && (url.compare(0, 8, "https://") == 0 || url.compare(0, 8, "HTTPS://") == 0);
}

// Appends to an open file; false with errno set when the system refuses.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes, so the rest is offered again, and a call
    // interrupted by a signal is simply repeated.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

ApiHttpOptions update_client_config() {
  return ApiHttpOptions{user_agent(), std::chrono::seconds(10), std::chrono::seconds(30)};
}

UpdaterHttp updater_http_new() {
  UpdaterHttp h;
  auto c = ApiHttpClient::create(update_client_config());
  if (c) {
    h.client = std::move(c).value();
  } else {
    // The failure is kept rather than raised, and updater_request reports it when a request is
    // made.
    h.client_error = error_display(c.error());
  }
  return h;
}

ApiHttpOutcome updater_request(const UpdaterHttp& http, ApiHttpRequest request) {
  if (!http.client) {
    ApiHttpOutcome out;
    out.failure.text = http.client_error;
    return out;
  }
  // Replaces whatever certificate file the request carried.
  request.extra_ca_file = http.extra_ca_file;
  return http.client->perform_blocking(std::move(request));
}

UpdaterResult<std::optional<UpdateCandidate>> updater_check(const UpdaterConfig& config, const std::string& manifest_url,
                                                            const std::vector<std::string>& targets,
                                                            const ReleaseComparator& is_update) {
#if !defined(__linux__)
  return err(UpdaterErrorKind::UnsupportedOs, "unsupported operating system");
#elif !defined(__x86_64__)
  return err(UpdaterErrorKind::UnsupportedArch, "unsupported architecture");
#else
  if (!is_https(manifest_url)) return err(UpdaterErrorKind::InsecureTransport, "the update endpoint is not https");
  ApiHttpRequest request;
  request.url = manifest_url;
  request.limit = kManifestLimit;
  ApiHttpOutcome got = updater_request(config.http, std::move(request));
  if (!got.response) {
    switch (got.failure.kind) {
      case ApiHttpFailure::Kind::TooLarge:
        return err(UpdaterErrorKind::InvalidManifest, "the update manifest is too large");
      case ApiHttpFailure::Kind::ServerError:
        return err(UpdaterErrorKind::ReleaseNotFound, "the update manifest answered HTTP " + std::to_string(got.failure.status));
      default:
        return from_failure(got.failure);
    }
  }
  if (got.response->status < 200 || got.response->status > 299) {
    return err(UpdaterErrorKind::ReleaseNotFound, "the update manifest answered HTTP " + std::to_string(got.response->status));
  }
  auto release = release_parse(std::string_view(got.response->body.data(), got.response->body.size()));
  if (!release) return release.error();
  // An empty optional is a success meaning "no update". The comparator runs before the target
  // lookup, so an older release without a download for this platform is not an error.
  if (!is_update(*release)) return std::optional<UpdateCandidate>{};
  // The order of `targets` is the preference. A one-for-all entry matches the first target, and
  // the candidate's target is then left empty; with no targets at all even that entry is not
  // found.
  for (const std::string& target : targets) {
    if (const ReleaseEntry* e = release->entry(target)) {
      return std::optional<UpdateCandidate>(UpdateCandidate{release->version, release->published_ms, e->url,
                                                            e->signature, release->everywhere ? "" : target});
    }
  }
  if (targets.size() > 1) return err(UpdaterErrorKind::TargetsNotFound, "none of the fallback platforms was found");
  return err(UpdaterErrorKind::TargetNotFound, "the release has no download for this platform");
#endif
}

fs::path updater_partial_path(const fs::path& folder, const UpdateCandidate& c) {
  // The name depends on both url and signature, so a partial file is never continued with the
  // bytes of another candidate. The line feed keeps the two apart: "ab" with "c" hashes
  // differently from "a" with "bc".
  return folder / ("update-" + sha256_hex(c.url + "\n" + c.signature).substr(0, 24) + ".part");
}

UpdaterResult<fs::path> updater_download(const UpdaterConfig& config, const UpdateCandidate& c, const fs::path& folder,
                                         const ChunkCallback& on_chunk, const std::atomic<bool>* cancel) {
  if (!is_https(c.url)) return err(UpdaterErrorKind::InsecureTransport, "the download is not https");
  if (Status s = ensure_private_dir(folder); !s) return err(UpdaterErrorKind::Other, error_display(s.error()));
  const fs::path part = updater_partial_path(folder, c);

  // The second round exists for a refused range only; each other outcome returns from within the
  // first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_APPEND puts each write at the current end, so neither resuming nor truncating needs a
    // seek. O_NOFOLLOW makes the open fail if the name is a symbolic link.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return file_error(part, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int e = errno ? errno : EINVAL;
      ::close(fd);
      return file_error(part, e);
    }
    // `have` is what the file held at the start and `written` its running length. With 1000 bytes
    // present and a total of 5000, the server must send 4000 for `written` to reach
    // `expected_end`.
    std::uint64_t have = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t written = have;
    std::optional<std::uint64_t> expected_end;
    int write_errno = 0;
    bool bad_status = false, range_refused = false, too_large = false;
    long status = 0;

    // The callbacks use this round's locals by reference, so the request must be over before the
    // round ends; the blocking call below sees to that.
    auto receiver = std::make_shared<ApiHttpStream>();
    receiver->cancel = cancel;
    receiver->on_head = [&](const ApiHttpHead& h) {
      status = h.status;
      // A partial answer is accepted only if it starts exactly where the file ends and states the
      // full size. Otherwise appending it would corrupt the file, and it is treated as a bad
      // status below.
      if (h.status == 206 && h.range_start && *h.range_start == have && h.range_total) {
        expected_end = *h.range_total;
        if (have > 0) on_chunk(have, expected_end);
        return true;
      }
      // A server answers 416 when the range starts at or past the end, which includes a partial
      // file that is already complete. The file is dropped and fetched anew.
      if (h.status == 416 && have > 0) {
        range_refused = true;
        return false;
      }
      if (h.status < 200 || h.status > 299 || h.status == 206) {
        bad_status = true;
        return false;
      }
      // The whole file from its start.
      if (have > 0 && ::ftruncate(fd, 0) != 0) {
        write_errno = errno;
        return false;
      }
      // The server sent everything despite a possible Range header, so counting restarts with the
      // emptied file.
      have = written = 0;
      expected_end = h.content_length;
      return true;
    };
    receiver->on_data = [&](std::string_view chunk) {
      // Tested before writing and counted from `written`, so bytes kept from an earlier attempt
      // also use up the limit.
      if (written + chunk.size() > kMaxPackageBytes) {
        too_large = true;
        return false;
      }
      if (!write_all(fd, chunk)) {
        write_errno = errno;
        return false;
      }
      written += chunk.size();
      on_chunk(chunk.size(), expected_end);
      return true;
    };
    ApiHttpRequest request;
    request.url = c.url;
    if (have > 0) request.headers.push_back("Range: bytes=" + std::to_string(have) + "-");
    request.stream = receiver;
    request.stall_limit = config.http.stall_limit;
    ApiHttpOutcome got = updater_request(config.http, std::move(request));
    std::optional<ApiHttpFailure> failure;
    if (!got.response) failure = std::move(got.failure);

    // Data the system accepted may still fail to reach the disk; an error here counts as a write
    // failure and discards the file.
    if (!failure && ::fsync(fd) != 0) write_errno = errno;
    ::close(fd);
    // The reasons noted by the callbacks are examined before the transport failure, since a
    // callback that stops the request can also leave a failure behind. Otherwise a full disk could
    // be reported as an HTTP error.
    if (write_errno != 0) {
      ::unlink(part.c_str());
      return file_error(part, write_errno);
    }
    if (range_refused) {
      ::unlink(part.c_str());
      continue;
    }
    // With a status such as 503 the partial file has not been touched and stays for a later
    // attempt.
    if (bad_status) {
      if (status == 206) ::unlink(part.c_str());  // an answer for a range we did not ask
      return err(UpdaterErrorKind::DownloadFailed, "the download answered HTTP " + std::to_string(status));
    }
    if (too_large) {
      ::unlink(part.c_str());
      return err(UpdaterErrorKind::Other, "the update package is larger than " + std::to_string(kMaxPackageBytes >> 20) + " MiB");
    }
    if (failure) {
      // A stop counts as a cancel only while the caller's flag is set.
      if (failure->kind == ApiHttpFailure::Kind::Stopped && cancel && cancel->load()) {
        return err(UpdaterErrorKind::Cancelled, "the download was cancelled");
      }
      return from_failure(*failure);
    }
    // A short file stays on disk, so the next call asks for just the missing bytes. Without an
    // announced size this test is skipped, and a cut-off file is left for updater_verify to
    // reject.
    if (expected_end && written != *expected_end) {
      return err(UpdaterErrorKind::DownloadFailed, "the download ended after " + std::to_string(written) + " of " +
                                                       std::to_string(*expected_end) + " bytes");
    }
    return part;
  }
  // Reached only if the second round again found a non-empty partial file and was answered 416.
  return err(UpdaterErrorKind::DownloadFailed, "the server refused to resume the download");
}

// The key is parsed on each call, so a bad setting surfaces here and not at start-up. A failed
// check leaves the file in place; what happens to it is up to the caller.
UpdaterResult<Done> updater_verify(const UpdaterConfig& config, const UpdateCandidate& c, const fs::path& file) {
  std::string why;
  auto key = update_public_key_parse(config.pubkey, &why);
  if (!key) return err(UpdaterErrorKind::Other, "the update public key is invalid: " + why);
  auto sig = update_signature_parse(c.signature);
  if (!sig) return sig.error();
  return update_signature_verify(*key, *sig, file, c.version);
}

}  // namespace tv
