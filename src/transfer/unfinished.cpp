#include "transfer/unfinished.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "app/base64.hpp"
#include "app/files.hpp"
#include "app/json.hpp"
#include "app/paths.hpp"

namespace tv {

namespace {

constexpr std::string_view kRecordSuffix = ".json";
// A record being written: it becomes one only once complete, before its copy makes anything.
constexpr std::string_view kDraftSuffix = ".new";

bool same_file(int fd, const std::filesystem::path& p) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::lstat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock says whether the record's job still lives: it holds it from before the record has its
// name until the job ends.
bool take_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

std::string random_token() {
  std::uint64_t v = 0;
  randombytes_buf(&v, sizeof v);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
  return hex;
}

// Removes the file while it is still the one `fd` holds locked.
void remove_held(int fd, const std::filesystem::path& p) {
  if (same_file(fd, p)) (void)::unlink(p.c_str());
}

}  // namespace

std::string unfinished_place(bool local, const std::string& alias) { return local ? "local" : "sftp:" + alias; }

Result<std::filesystem::path> unfinished_dir() {
  TV_TRY(auto base, app_data_dir());
  return base / "unfinished-copies";
}

Result<std::unique_ptr<UnfinishedCopy>> UnfinishedCopy::begin(const std::string& place, const std::string& top) {
  TV_TRY(auto dir, unfinished_dir());
  TV_CHECK(ensure_private_dir(dir));
  Json record = {{"place", place}, {"top", base64_encode_bulk(top)}};
  const std::string text = json_compact(record) + "\n";
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string token = random_token();
    const auto draft = dir / (token + std::string(kDraftSuffix));
    const auto file = dir / (token + std::string(kRecordSuffix));
    Fd fd(::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return AppError::io(draft.string(), errno);
    }
    auto fail = [&](int e) -> AppError {
      (void)::unlink(draft.c_str());
      return AppError::io(draft.string(), e);
    };
    if (!take_lock(fd.get())) return fail(errno);
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      return fail(errno ? errno : EIO);
    // A kill keeps what was written; only a power cut could lose the record, and with it no more
    // than the clearing of some parts.
    if (::renameat2(AT_FDCWD, draft.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) {
        (void)::unlink(draft.c_str());
        continue;
      }
      if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(errno);
      // A random token of 64 bits: another record under this name is not to be expected.
      if (::rename(draft.c_str(), file.c_str()) != 0) return fail(errno);
    }
    return std::make_unique<UnfinishedCopy>(file, std::move(fd));
  }
  return AppError::io(dir.string(), EEXIST);
}

void UnfinishedCopy::finish() {
  if (!lock_.ok()) return;
  remove_held(lock_.get(), file_);
  lock_.reset();
}

Result<std::vector<AbandonedCopy>> unfinished_abandoned(const std::string& place) {
  TV_TRY(auto dir, unfinished_dir());
  std::vector<AbandonedCopy> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return AppError::io(dir.string(), ec.value());
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto path = it->path();
    const std::string name = path.filename().string();
    const bool draft = name.ends_with(kDraftSuffix);
    if (!draft && !name.ends_with(kRecordSuffix)) continue;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok() || !take_lock(fd.get()) || !same_file(fd.get(), path)) continue;
    // A draft nobody holds was never a record: its copy made nothing.
    if (draft) {
      remove_held(fd.get(), path);
      continue;
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    auto read = json_read(text);
    std::optional<std::string> top;
    if (read && read.value->is_object() && (*read.value)["top"].is_string() && (*read.value)["place"].is_string()) {
      if ((*read.value)["place"].get<std::string>() != place) continue;
      top = base64_decode((*read.value)["top"].get<std::string>());
    }
    if (!top || top->empty()) {
      remove_held(fd.get(), path);
      continue;
    }
    out.push_back(AbandonedCopy{std::move(*top), path, std::move(fd)});
  }
  return out;
}

bool unfinished_first_found(const AbandonedCopy& a) {
  static std::mutex mu;
  static std::set<std::string> found;
  std::lock_guard lock(mu);
  return found.insert(a.file.string()).second;
}

void unfinished_forget(AbandonedCopy& a) {
  if (!a.lock.ok()) return;
  remove_held(a.lock.get(), a.file);
  a.lock.reset();
}

}  // namespace tv
