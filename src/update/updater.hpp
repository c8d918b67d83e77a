#pragma once
// The application updater: fetches the manifest and picks this platform's download, downloads
// the package (resuming a partial download), and checks its signature.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/http.hpp"
#include "update/release.hpp"
#include "update/updater_error.hpp"

namespace tv {

// The settings of the updater's own HTTP client: the program's user agent, connect time-out
// 10 s, request time-out 30 s.
ApiHttpOptions update_client_config();

struct UpdaterHttp {
  // The updater's own client; none when it could not be built, and then `client_error` says why.
  std::shared_ptr<ApiHttpClient> client;
  std::string client_error;
  // A download has no overall deadline; it fails as a time-out once no byte moved for this long.
  std::chrono::milliseconds stall_limit{30000};
  // Certificates trusted in place of the system's bundle file (tests).
  std::optional<std::filesystem::path> extra_ca_file;
};

struct UpdaterConfig {
  std::string pubkey;  // base64 of a minisign public-key file
  UpdaterHttp http;
};

// Builds the updater's client with update_client_config.
UpdaterHttp updater_http_new();

// One request of the updater's client, waited for on the calling thread (a blocking-pool task).
ApiHttpOutcome updater_request(const UpdaterHttp& http, ApiHttpRequest request);

// An installable release: what the updater hands back to download and install it.
struct UpdateCandidate {
  std::string version;
  std::optional<std::int64_t> published_ms;
  std::string url;
  std::string signature;
  std::string target;  // the manifest key of the entry; empty for the one-for-all entry
};

// Decides whether a release is an update; it also sees every release the manifest names.
using ReleaseComparator = std::function<bool(const Release&)>;

// Fetches and reads the manifest; a release the comparator accepts yields its entry for the
// first of `targets` that the release has.
UpdaterResult<std::optional<UpdateCandidate>> updater_check(const UpdaterConfig& config, const std::string& manifest_url,
                                                            const std::vector<std::string>& targets,
                                                            const ReleaseComparator& is_update);

// Called per received chunk with its length and the length the download announced (none when
// unknown). A resumed download first reports the bytes it already had.
using ChunkCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> announced)>;

// Largest package the updater accepts.
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

// The partial file a candidate downloads to inside `folder`.
std::filesystem::path updater_partial_path(const std::filesystem::path& folder, const UpdateCandidate& c);

// Downloads into `folder` (created private), continuing a partial file of an earlier attempt.
// A transport failure or a cancel keeps the partial file for the next attempt; a failure to
// write it (a full disk) removes it. Answers the complete file.
UpdaterResult<std::filesystem::path> updater_download(const UpdaterConfig& config, const UpdateCandidate& c,
                                                      const std::filesystem::path& folder, const ChunkCallback& on_chunk,
                                                      const std::atomic<bool>* cancel = nullptr);

// Checks the file against the candidate's signature, the configured key and the version.
UpdaterResult<Done> updater_verify(const UpdaterConfig& config, const UpdateCandidate& c,
                                   const std::filesystem::path& file);

}  // namespace tv
