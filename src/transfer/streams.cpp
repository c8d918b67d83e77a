#include "transfer/streams.hpp"

#include <unistd.h>

#include <cerrno>

#include "ssh/sftp/errors.hpp"
#include "transfer/local_tree.hpp"

namespace tv {

namespace {

// Local files are read and written on the blocking pool, one call per chunk.
class LocalReader : public ByteReader {
 public:
  LocalReader(Fd fd, std::string path, std::uint32_t mode)
      : fd_(std::make_shared<Fd>(std::move(fd))), path_(std::move(path)), mode_(mode) {}
  asio::awaitable<Result<std::size_t>> read(char* buf, std::size_t n) override {
    auto job = [fd = fd_, buf, n, path = path_]() { return local_read(fd->get(), buf, n, path); };
    co_return co_await run_blocking(job);
  }
  asio::awaitable<void> close() override {
    fd_->reset();
    co_return;
  }
  std::optional<std::uint32_t> mode() const override { return mode_; }
  int local_fd() const override { return fd_->get(); }

 private:
  std::shared_ptr<Fd> fd_;
  std::string path_;
  std::uint32_t mode_;
};

class LocalWriter : public ByteWriter {
 public:
  LocalWriter(Fd fd, std::string path) : fd_(std::make_shared<Fd>(std::move(fd))), path_(std::move(path)) {}
  asio::awaitable<Status> write(const char* buf, std::size_t n) override {
    auto job = [fd = fd_, buf, n, path = path_]() { return local_write_all(fd->get(), buf, n, path); };
    co_return co_await run_blocking(job);
  }
  asio::awaitable<Status> finish(bool sync) override {
    auto job = [fd = fd_, sync, path = path_]() -> Status {
      if (sync && ::fsync(fd->get()) != 0) return AppError::io(path, errno);
      // Some file systems report a lost write only here.
      if (::close(fd->release()) != 0) return AppError::io(path, errno);
      return {};
    };
    co_return co_await run_blocking(job);
  }
  asio::awaitable<void> abandon() override {
    fd_->reset();
    co_return;
  }
  int local_fd() const override { return fd_->get(); }

 private:
  std::shared_ptr<Fd> fd_;
  std::string path_;
};

class SftpReader : public ByteReader {
 public:
  SftpReader(std::unique_ptr<SftpFileReader> r, std::string path, std::optional<std::uint32_t> mode)
      : r_(std::move(r)), path_(std::move(path)), mode_(mode) {}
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

 private:
  std::unique_ptr<SftpFileReader> r_;
  std::string path_;
  std::optional<std::uint32_t> mode_;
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

std::unique_ptr<ByteReader> local_reader(Fd fd, std::string path, std::uint32_t mode) {
  return std::make_unique<LocalReader>(std::move(fd), std::move(path), mode);
}
std::unique_ptr<ByteWriter> local_writer(Fd fd, std::string path) {
  return std::make_unique<LocalWriter>(std::move(fd), std::move(path));
}
std::unique_ptr<ByteReader> sftp_reader(std::unique_ptr<SftpFileReader> r, std::string path,
                                        std::optional<std::uint32_t> mode) {
  return std::make_unique<SftpReader>(std::move(r), std::move(path), mode);
}
std::unique_ptr<ByteWriter> sftp_writer(std::unique_ptr<SftpFileWriter> w, std::string path) {
  return std::make_unique<SftpWriter>(std::move(w), std::move(path));
}

}  // namespace tv
