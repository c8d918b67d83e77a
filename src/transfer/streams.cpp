#include "transfer/streams.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ssh/sftp/errors.hpp"
#include "transfer/local_tree.hpp"

namespace tv {

FileStamp remote_stamp(const SftpAttrs& a) {
  FileStamp s;
  s.size = a.size.value_or(0);
  if (a.mtime) s.mtime_ns = static_cast<std::int64_t>(*a.mtime) * 1000000000;
  return s;
}

namespace {

// Local files are read and written on the blocking pool, one call per chunk. A small file
// going to a server is read whole when it is opened and written whole when it is finished:
// every trip to the pool is two thread wake-ups, which for a folder of small files cost more
// than the copying.
constexpr std::size_t kLocalHoldBytes = 256 * 1024;

class LocalReader : public ByteReader {
 public:
  LocalReader(Fd fd, std::string path, std::uint32_t mode, FileStamp stamp, std::string first, bool ended)
      : fd_(std::make_shared<Fd>(std::move(fd))),
        path_(std::move(path)),
        mode_(mode),
        stamp_(stamp),
        first_(std::move(first)),
        ended_(ended) {}
  asio::awaitable<Result<std::size_t>> read(char* buf, std::size_t n) override {
    if (first_at_ < first_.size()) {
      const std::size_t k = std::min(n, first_.size() - first_at_);
      std::memcpy(buf, first_.data() + first_at_, k);
      first_at_ += k;
      co_return k;
    }
    if (ended_) co_return std::size_t{0};
    auto job = [fd = fd_, buf, n, path = path_]() { return local_read(fd->get(), buf, n, path); };
    co_return co_await run_blocking(job);
  }
  asio::awaitable<void> close() override {
    fd_->reset();
    co_return;
  }
  std::optional<std::uint32_t> mode() const override { return mode_; }
  // Bytes already read ahead are not at the descriptor's offset any more.
  int local_fd() const override { return first_.empty() && !ended_ ? fd_->get() : -1; }
  const FileStamp& opened_stamp() const override { return stamp_; }
  // One fstat of an open file does not wait on the disk: it runs on the job's own task.
  asio::awaitable<Result<FileStamp>> current_stamp() override {
    struct stat st {};
    if (::fstat(fd_->get(), &st) != 0) co_return AppError::io(path_, errno);
    co_return local_stamp(st);
  }

 private:
  std::shared_ptr<Fd> fd_;
  std::string path_;
  std::uint32_t mode_;
  FileStamp stamp_;
  std::string first_;  // read when the file was opened
  std::size_t first_at_ = 0;
  bool ended_ = false;  // the end was seen then too
};

class LocalWriter : public ByteWriter {
 public:
  LocalWriter(Fd fd, std::string path, bool hold)
      : fd_(std::make_shared<Fd>(std::move(fd))), path_(std::move(path)), hold_(hold), holding_(hold) {}
  asio::awaitable<Status> write(const char* buf, std::size_t n) override {
    if (hold_ && held_.size() + n < kLocalHoldBytes) {
      held_.append(buf, n);
      co_return Status{};
    }
    // A file past the first chunk is a large one: from here on it is written through, with
    // no copy on the way.
    hold_ = false;
    if (!held_.empty()) {
      held_.append(buf, n);
      std::string data = std::move(held_);
      held_.clear();
      auto job = [fd = fd_, data = std::move(data), path = path_]() {
        return local_write_all(fd->get(), data.data(), data.size(), path);
      };
      co_return co_await run_blocking(job);
    }
    auto job = [fd = fd_, buf, n, path = path_]() { return local_write_all(fd->get(), buf, n, path); };
    co_return co_await run_blocking(job);
  }
  asio::awaitable<Status> finish(bool sync) override {
    auto job = [fd = fd_, sync, path = path_, data = std::move(held_)]() -> Status {
      if (!data.empty()) {
        Status w = local_write_all(fd->get(), data.data(), data.size(), path);
        if (!w) return w;
      }
      if (sync && ::fsync(fd->get()) != 0) return AppError::io(path, errno);
      // Some file systems report a lost write only here.
      if (::close(fd->release()) != 0) return AppError::io(path, errno);
      return {};
    };
    held_.clear();
    co_return co_await run_blocking(job);
  }
  asio::awaitable<void> abandon() override {
    held_.clear();
    fd_->reset();
    co_return;
  }
  int local_fd() const override { return holding_ ? -1 : fd_->get(); }

 private:
  std::shared_ptr<Fd> fd_;
  std::string path_;
  bool hold_;           // small writes are still gathered
  const bool holding_;  // made to gather them: the descriptor is not the whole story
  std::string held_;  // written out by a later write or by finish
};

class SftpReader : public ByteReader {
 public:
  SftpReader(std::unique_ptr<SftpFileReader> r, SftpClientPtr client, std::string path,
             std::optional<std::uint32_t> mode, FileStamp stamp)
      : r_(std::move(r)), client_(std::move(client)), path_(std::move(path)), mode_(mode), stamp_(stamp) {}
  asio::awaitable<Result<std::size_t>> read(char* buf, std::size_t n) override {
    if (!r_) co_return sftp_error(path_, SftpFailure::behaviour("the file is closed"));
    auto got = co_await r_->read(buf, n);
    if (!got) co_return sftp_error(path_, std::move(got).failure());
    co_return *got;
  }
  // Nothing depends on a reader's CLOSE: it goes out without a wait for its answer.
  asio::awaitable<void> close() override {
    r_.reset();
    co_return;
  }
  std::optional<std::uint32_t> mode() const override { return mode_; }
  const FileStamp& opened_stamp() const override { return stamp_; }
  asio::awaitable<Result<FileStamp>> current_stamp() override {
    auto a = co_await client_->lstat(path_);
    if (!a) co_return sftp_error(path_, std::move(a).failure());
    co_return remote_stamp(*a);
  }

 private:
  std::unique_ptr<SftpFileReader> r_;
  SftpClientPtr client_;
  std::string path_;
  std::optional<std::uint32_t> mode_;
  FileStamp stamp_;
};

class SftpWriter : public ByteWriter {
 public:
  SftpWriter(std::unique_ptr<SftpFileWriter> w, std::string path) : w_(std::move(w)), path_(std::move(path)) {}
  asio::awaitable<Status> write(const char* buf, std::size_t n) override {
    auto s = co_await w_->write(buf, n);
    if (!s) co_return sftp_error(path_, std::move(s).failure());
    co_return Status{};
  }
  asio::awaitable<Status> finish(bool sync) override {
    auto s = co_await w_->finish(sync);
    if (!s) co_return sftp_error(path_, std::move(s).failure());
    co_return Status{};
  }
  asio::awaitable<void> abandon() override { co_await w_->abandon(); }

 private:
  std::unique_ptr<SftpFileWriter> w_;
  std::string path_;
};

}  // namespace

std::unique_ptr<ByteReader> local_reader(Fd fd, std::string path, std::uint32_t mode, FileStamp stamp,
                                         std::string first, bool ended) {
  return std::make_unique<LocalReader>(std::move(fd), std::move(path), mode, stamp, std::move(first), ended);
}
std::unique_ptr<ByteWriter> local_writer(Fd fd, std::string path, bool hold) {
  return std::make_unique<LocalWriter>(std::move(fd), std::move(path), hold);
}
std::unique_ptr<ByteReader> sftp_reader(std::unique_ptr<SftpFileReader> r, SftpClientPtr client, std::string path,
                                        std::optional<std::uint32_t> mode, FileStamp stamp) {
  return std::make_unique<SftpReader>(std::move(r), std::move(client), std::move(path), mode, stamp);
}
std::unique_ptr<ByteWriter> sftp_writer(std::unique_ptr<SftpFileWriter> w, std::string path) {
  return std::make_unique<SftpWriter>(std::move(w), std::move(path));
}

}  // namespace tv
