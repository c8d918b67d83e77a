/*
 * Moves remote files as byte streams by keeping a queue of READ or WRITE requests open on one
 * handle. The reader asks ahead from the moment it is opened, waits on the oldest request and
 * hands its bytes out in file order. The writer gathers bytes until they fill a request, sends it,
 * and waits for old answers only when too much is unanswered. In both classes the first failure is
 * stored in `failed_` and answered again by later reads or writes, and `closed_` makes sure the
 * handle is closed once, by an explicit call or by the destructor.
 */
#include "ssh/sftp/file_stream.hpp"

#include <algorithm>
#include <cstring>

namespace tv {

SftpStreamDepth& sftp_stream_depth() {
  static SftpStreamDepth d;
  return d;
}

namespace {

// The lower bound of 1 matters as much as the upper one: an announced limit of 0 would otherwise
// make `flights_for` divide by zero and `top_up` ask for empty pieces.
std::uint32_t request_size(std::uint64_t limit) {
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(limit, 1, 0x7fffffffu));
}

// With 8 MiB and a 32768-byte chunk this gives 256 requests. A chunk larger than the budget still
// gives one, or nothing would ever be sent.
std::size_t flights_for(std::uint64_t budget, std::uint32_t chunk) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, budget / chunk));
}

// Closes a handle nobody waits for any more.
void close_in_background(SftpClientPtr client, std::string handle, asio::any_io_executor ex) {
  auto job = [client = std::move(client), handle = std::move(handle)]() -> asio::awaitable<void> {
    (void)co_await client->close_handle(handle);
  };
  // The job owns its own client pointer and handle text, so the stream that started it may be
  // destroyed before the CLOSE is answered.
  asio::co_spawn(ex, std::move(job), asio::detached);
}

}  // namespace

// ---- reading ----

SftpFileReader::SftpFileReader(SftpClientPtr client, std::string handle, asio::any_io_executor ex,
                               std::optional<std::uint64_t> hint)
    : client_(std::move(client)),
      handle_(std::move(handle)),
      ex_(std::move(ex)),
      hint_(hint),
      chunk_(request_size(client_->limits().max_read)) {}

// A destructor cannot await, so an unclosed handle is passed to a detached coroutine and its
// status is lost.
SftpFileReader::~SftpFileReader() {
  if (!closed_) close_in_background(client_, handle_, ex_);
}

asio::awaitable<SftpResult<std::unique_ptr<SftpFileReader>>> SftpFileReader::open(
    SftpClientPtr client, std::string path, std::optional<std::uint64_t> size_hint) {
  auto ex = co_await asio::this_coro::executor;
  auto h = co_await client->open_file(std::move(path), kFxfRead);
  if (!h) co_return std::move(h).failure();
  // The constructor is private, so `std::make_unique` cannot reach it.
  std::unique_ptr<SftpFileReader> r(new SftpFileReader(client, std::move(*h), ex, size_hint));
  // The first requests leave before the caller's first `read`, which then finds them under way.
  r->top_up();
  co_return r;
}

SftpFileReader::Piece SftpFileReader::ask(std::uint64_t offset, std::uint32_t length) {
  std::string pkt = SftpPacketWriter(kFxpRead).str(handle_).u64(offset).u32(length).finish();
  in_flight_bytes_ += length;
  return Piece{offset, length, client_->start_request(std::move(pkt), ex_)};
}

// Called before and after each wait in `read`, so a consumed piece is replaced at once. With a
// chunk of 32768 and a hint of 40000 it asks for 32768 bytes at 0, 7232 at 32768, and one full
// chunk at 40000 as the probe.
void SftpFileReader::top_up() {
  if (ended_ || failed_ || closed_) return;
  const std::size_t most = flights_for(sftp_stream_depth().read_bytes, chunk_);
  while (flights_.size() < most) {
    std::uint32_t len = chunk_;
    if (hint_) {
      if (next_offset_ >= *hint_) {
        // Past the size the scan saw, one request at a time finds where the file ends.
        const bool probing = std::any_of(flights_.begin(), flights_.end(),
                                         [&](const Piece& p) { return p.offset >= *hint_; });
        if (probing) break;
      } else {
        len = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk_, *hint_ - next_offset_));
      }
    }
    flights_.push_back(ask(next_offset_, len));
    next_offset_ += len;
  }
}

asio::awaitable<SftpResult<std::size_t>> SftpFileReader::read(char* out, std::size_t max) {
  if (failed_) co_return *failed_;
  while (head_at_ >= head_.size()) {
    // A result of 0 also comes from a `max` of 0, which says nothing about the end of the file.
    if (ended_ || max == 0) co_return std::size_t{0};
    top_up();
    // After `close`, `top_up` sends nothing and the queue is empty, so the read ends here instead
    // of waiting on a missing front.
    if (flights_.empty()) co_return std::size_t{0};
    // Replies may arrive in another order; waiting on the front piece is what keeps the bytes in
    // file order.
    Piece p = std::move(flights_.front());
    flights_.pop_front();
    in_flight_bytes_ -= p.length;
    auto got = sftp_data_of(co_await p.slot->wait());
    // Extra bytes would overlap the next piece and also make the subtraction for a short read wrap
    // around.
    if (got && got->size() > p.length) got = SftpFailure::behaviour("the server sent more data than asked for");
    if (!got) {
      failed_ = got.failure();
      // Replies still on the way land in slots nobody waits for.
      flights_.clear();
      in_flight_bytes_ = 0;
      co_return std::move(got).failure();
    }
    // An empty answer ends the file for good; the pieces behind it start further on and are
    // dropped.
    if (got->empty()) {
      ended_ = true;
      flights_.clear();
      in_flight_bytes_ = 0;
      co_return std::size_t{0};
    }
    if (got->size() < p.length) {
      // A short read: the rest of this piece is asked for at once and comes before the others.
      flights_.push_front(ask(p.offset + got->size(), static_cast<std::uint32_t>(p.length - got->size())));
    }
    // Without the hint, `top_up` goes back from a single probe to the full number of requests.
    if (hint_ && p.offset >= *hint_) hint_.reset();  // the file has grown since the scan
    head_ = std::move(*got);
    head_at_ = 0;
    top_up();
  }
  const std::size_t n = std::min(max, head_.size() - head_at_);
  std::memcpy(out, head_.data() + head_at_, n);
  head_at_ += n;
  co_return n;
}

asio::awaitable<SftpStatus> SftpFileReader::close() {
  if (closed_) co_return SftpDone{};
  // Set before the wait, so that neither a second call nor the destructor sends another CLOSE.
  closed_ = true;
  flights_.clear();
  in_flight_bytes_ = 0;
  co_return co_await client_->close_handle(handle_);
}

// ---- writing ----

SftpFileWriter::SftpFileWriter(SftpClientPtr client, std::string handle, asio::any_io_executor ex)
    : client_(std::move(client)),
      handle_(std::move(handle)),
      ex_(std::move(ex)),
      chunk_(request_size(client_->limits().max_write)) {}

SftpFileWriter::~SftpFileWriter() {
  if (!closed_) close_in_background(client_, handle_, ex_);
}

asio::awaitable<SftpResult<std::unique_ptr<SftpFileWriter>>> SftpFileWriter::open(SftpClientPtr client,
                                                                                  std::string path,
                                                                                  std::uint32_t flags,
                                                                                  SftpAttrs attrs) {
  auto ex = co_await asio::this_coro::executor;
  auto h = co_await client->open_file(std::move(path), flags, attrs);
  if (!h) co_return std::move(h).failure();
  co_return std::unique_ptr<SftpFileWriter>(new SftpFileWriter(client, std::move(*h), ex));
}

// The packet takes its own copy of the bytes before they are erased from `held_`. Its file offset
// is `sent_`, since `offset_` already counts bytes still held back.
void SftpFileWriter::send_held(std::size_t n) {
  std::string pkt = SftpPacketWriter(kFxpWrite)
                        .str(handle_)
                        .u64(sent_)
                        .str(std::string_view(held_).substr(0, n))
                        .finish();
  flights_.push_back(Flight{n, client_->start_request(std::move(pkt), ex_)});
  sent_ += n;
  in_flight_bytes_ += n;
  held_.erase(0, n);
}

// Needs a non-empty queue. The flight leaves the queue and the byte count before the wait.
asio::awaitable<void> SftpFileWriter::settle_front() {
  Flight f = std::move(flights_.front());
  flights_.pop_front();
  in_flight_bytes_ -= f.bytes;
  auto r = co_await f.slot->wait();
  // An earlier failure is kept, so the caller learns of the first one and not of its consequences.
  if (failed_) co_return;
  if (!r) {
    failed_ = std::move(r).failure();
    co_return;
  }
  auto s = sftp_status_of(*r);
  if (!s) failed_ = std::move(s).failure();
}

asio::awaitable<SftpStatus> SftpFileWriter::write(const char* data, std::size_t n) {
  if (failed_) co_return *failed_;
  if (closed_) co_return SftpFailure::behaviour("the file is closed");
  held_.append(data, n);
  offset_ += n;
  while (held_.size() >= chunk_) send_held(chunk_);
  // At least one full request may stay unanswered, even when the configured depth is smaller than
  // a chunk.
  const std::uint64_t depth = std::max<std::uint64_t>(sftp_stream_depth().write_bytes, chunk_);
  while (!failed_ && in_flight_bytes_ > depth) co_await settle_front();
  if (failed_) co_return *failed_;
  co_return SftpDone{};
}

// Without `sync` the CLOSE follows the WRITEs directly; with it, the order is WRITE answers,
// fsync, then CLOSE. A stored failure skips the remaining steps and goes through `abandon`.
asio::awaitable<SftpStatus> SftpFileWriter::finish(bool sync) {
  if (closed_) co_return SftpFailure::behaviour("the file is closed");
  if (!failed_ && !held_.empty()) send_held(held_.size());
  if (!failed_ && !sync) {
    // The CLOSE goes out right behind the last WRITEs instead of a round trip later; every
    // status is still read, and a failed WRITE fails the file whatever CLOSE answers.
    closed_ = true;
    auto close = client_->start_request(SftpPacketWriter(kFxpClose).str(handle_).finish(), ex_);
    while (!flights_.empty()) co_await settle_front();
    auto r = co_await close->wait();
    // A WRITE failure outranks the CLOSE answer, because a successful CLOSE does not show that the
    // data was stored.
    if (failed_) co_return *failed_;
    if (!r) co_return std::move(r).failure();
    co_return sftp_status_of(*r);
  }
  // Before a sync, every WRITE must have been answered: the server syncs what it has.
  while (!failed_ && !flights_.empty()) co_await settle_front();
  if (!failed_ && sync && client_->has_extension("fsync@openssh.com")) {
    auto s = co_await client_->fsync(handle_);
    if (!s) failed_ = std::move(s).failure();
  }
  if (failed_) {
    co_await abandon();
    co_return *failed_;
  }
  closed_ = true;
  co_return co_await client_->close_handle(handle_);
}

asio::awaitable<void> SftpFileWriter::abandon() {
  if (closed_) co_return;
  closed_ = true;
  flights_.clear();
  in_flight_bytes_ = 0;
  // Nobody waits for this CLOSE: a server that has stopped answering must not hold up the
  // failure it is part of. Requests sent after it still reach the server after it.
  (void)client_->start_request(SftpPacketWriter(kFxpClose).str(handle_).finish(), ex_);
  co_return;
}

}  // namespace tv
