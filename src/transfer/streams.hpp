#pragma once
// The byte reader and writer a file copy works with: a local file or an SFTP file stream.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/result.hpp"
#include "app/runtime.hpp"
#include "fs/fd.hpp"
#include "ssh/sftp/file_stream.hpp"
#include "transfer/item.hpp"

namespace tv {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to `n` bytes; 0 at the end. A failure is an io error carrying the file's path.
  virtual asio::awaitable<Result<std::size_t>> read(char* buf, std::size_t n) = 0;
  virtual asio::awaitable<void> close() = 0;
  // The file's permission bits, when known.
  virtual std::optional<std::uint32_t> mode() const = 0;
  // The open local file, or -1 for a remote one.
  virtual int local_fd() const { return -1; }
  // The file's size and modification time when it was opened, and now: a file whose stamp
  // moved between the two was written while it was read.
  virtual const FileStamp& opened_stamp() const = 0;
  virtual asio::awaitable<Result<FileStamp>> current_stamp() = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Takes all `n` bytes (or fails: an io error carrying the file's path).
  virtual asio::awaitable<Status> write(const char* buf, std::size_t n) = 0;
  // Everything written out, put on disk when `sync`, then closed; every status checked.
  virtual asio::awaitable<Status> finish(bool sync) = 0;
  // Closed without caring for the outcome (after a failure).
  virtual asio::awaitable<void> abandon() = 0;
  // The open local file, or -1 for a remote one.
  virtual int local_fd() const { return -1; }
};

// A remote item's size and modification time.
FileStamp remote_stamp(const SftpAttrs& a);

// `first` holds the file's first bytes, read when it was opened, and `ended` says that the end
// came within them; a reader with either has no usable local_fd().
std::unique_ptr<ByteReader> local_reader(Fd fd, std::string path, std::uint32_t mode, FileStamp stamp,
                                         std::string first = {}, bool ended = false);
// With `hold`, writes smaller than a chunk are kept and written out together (at the latest by
// finish, whose status says how they went); such a writer has no usable local_fd().
std::unique_ptr<ByteWriter> local_writer(Fd fd, std::string path, bool hold = false);
std::unique_ptr<ByteReader> sftp_reader(std::unique_ptr<SftpFileReader> r, SftpClientPtr client, std::string path,
                                        std::optional<std::uint32_t> mode, FileStamp stamp);
std::unique_ptr<ByteWriter> sftp_writer(std::unique_ptr<SftpFileWriter> w, std::string path);

}  // namespace tv
