#pragma once
// Remote files as byte streams for the transfer engine. A stream keeps many READ or WRITE
// requests of the server's announced size in flight, so one file moves at the speed of the
// link and not at one request per round trip, while its caller still reads and writes one
// chunk at a time.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "ssh/sftp/client.hpp"

namespace tv {

// How much one stream keeps on the wire. OpenSSH's sftp keeps 2 MiB in flight; more lets
// one file fill a link with some latency on it.
struct SftpStreamDepth {
  std::uint64_t read_bytes = 8u << 20;
  std::uint64_t write_bytes = 8u << 20;
};
SftpStreamDepth& sftp_stream_depth();

class SftpFileReader {
 public:
  // OPEN for reading. `size_hint` (the size a scan saw) keeps a small file from asking far
  // past its end; the file is still read until the server says it has ended.
  static asio::awaitable<SftpResult<std::unique_ptr<SftpFileReader>>> open(SftpClientPtr client, std::string path,
                                                                          std::optional<std::uint64_t> size_hint);
  // A handle that was not closed is closed in the background.
  ~SftpFileReader();
  SftpFileReader(const SftpFileReader&) = delete;
  SftpFileReader& operator=(const SftpFileReader&) = delete;

  // Up to `max` bytes into `out`, in file order; 0 once the file has ended. Short reads of the
  // server are asked again for the rest, so no byte is skipped.
  asio::awaitable<SftpResult<std::size_t>> read(char* out, std::size_t max);
  // CLOSE; requests still in flight are dropped.
  asio::awaitable<SftpStatus> close();

 private:
  SftpFileReader(SftpClientPtr client, std::string handle, asio::any_io_executor ex, std::optional<std::uint64_t> hint);
  struct Piece {
    std::uint64_t offset;
    std::uint32_t length;
    SftpReplySlot slot;
  };
  Piece ask(std::uint64_t offset, std::uint32_t length);
  void top_up();

  SftpClientPtr client_;
  std::string handle_;
  asio::any_io_executor ex_;
  std::optional<std::uint64_t> hint_;
  std::uint32_t chunk_;
  std::deque<Piece> flights_;
  std::uint64_t next_offset_ = 0;  // where the next new request starts
  std::uint64_t in_flight_bytes_ = 0;
  std::string head_;               // bytes of the piece in hand not yet handed out
  std::size_t head_at_ = 0;
  bool ended_ = false;
  bool closed_ = false;
  std::optional<SftpFailure> failed_;
};

class SftpFileWriter {
 public:
  // OPEN with `flags` and `attrs`.
  static asio::awaitable<SftpResult<std::unique_ptr<SftpFileWriter>>> open(SftpClientPtr client, std::string path,
                                                                          std::uint32_t flags, SftpAttrs attrs);
  ~SftpFileWriter();
  SftpFileWriter(const SftpFileWriter&) = delete;
  SftpFileWriter& operator=(const SftpFileWriter&) = delete;

  // Takes all of `data`, sent as WRITEs of the server's size; waits only while the bytes in
  // flight are over the stream's depth. The first failed WRITE is answered here or by a later
  // call: once a request has failed, nothing more is sent.
  asio::awaitable<SftpStatus> write(const char* data, std::size_t n);
  // Sends what is held back, waits for every WRITE and checks its status, then asks the
  // server to put the file on disk (fsync@openssh.com, when `sync` and the server offers it),
  // then CLOSE, whose status is checked too.
  asio::awaitable<SftpStatus> finish(bool sync);
  // CLOSE sent without a wait for its answer (after a failure).
  asio::awaitable<void> abandon();
  std::uint64_t written() const { return offset_; }

 private:
  SftpFileWriter(SftpClientPtr client, std::string handle, asio::any_io_executor ex);
  void send_held(std::size_t n);
  asio::awaitable<void> settle_front();

  SftpClientPtr client_;
  std::string handle_;
  asio::any_io_executor ex_;
  std::uint32_t chunk_;
  std::string held_;               // bytes not yet sent, less than one request
  std::uint64_t offset_ = 0;       // bytes taken so far
  std::uint64_t sent_ = 0;         // bytes handed to requests
  struct Flight {
    std::size_t bytes;
    SftpReplySlot slot;
  };
  std::deque<Flight> flights_;
  std::uint64_t in_flight_bytes_ = 0;
  bool closed_ = false;
  std::optional<SftpFailure> failed_;
};

}  // namespace tv
