/*
 * Speaks SFTP version 3 over a byte-stream transport and turns each reply into the result of the
 * coroutine that asked for it. A request goes through start_request, which files a one-shot slot
 * under a fresh id before the packet is sent; on_bytes cuts the incoming stream into packets and
 * fills the slot with the matching id. A single timer sweeps out requests past their deadline, and
 * closing fails those still waiting. The table of waiters, the framer and the closed state share
 * mu_, and slots are filled only after it is released. open must succeed first, since it settles
 * the version, the extensions and the size limits that the ranged reads and writes split by.
 */
#include "ssh/sftp/client.hpp"

#include <deque>

#include "app/text.hpp"

namespace tv {

namespace {
// Ceiling for the read and write sizes taken from the server's limits reply: a reported 4 MiB
// becomes 1 MiB, a reported 256 KiB stays as it is.
constexpr std::uint64_t kMaxRequestBytes = 1024 * 1024;
}  // namespace

// Only Status carries a protocol code, so only there is the code's name put before the text.
// Behaviour texts are whole sentences already and go out unchanged.
std::string SftpFailure::describe() const {
  switch (kind) {
    case Kind::Status: return sftp_status_name(code) + ": " + text;
    case Kind::Timeout: return "Timeout";
    case Kind::Transport: return "I/O: " + text;
    case Kind::Limit: return "Limit exceeded: " + text;
    case Kind::UnexpectedPacket: return "Unexpected packet";
    case Kind::Behaviour: return text;
  }
  return text;
}

// Hands out a reference to one object shared by the whole process, so a change made through it
// affects later listings. read_dir copies it at its start and keeps to that copy until it ends.
SftpListBound& sftp_list_bound() {
  static SftpListBound b;
  return b;
}

SftpFailure sftp_list_over(const SftpListBound& b, bool by_count, const char* what) {
  if (by_count) return SftpFailure::limit("more than " + std::to_string(b.names) + " names in one " + what);
  return SftpFailure::limit("more than " + std::to_string(b.bytes) + " bytes of names in one " + what);
}

// The message comes from the server and may be of any length, so it is cut to kServerTextBytes
// before it is stored.
SftpFailure SftpFailure::status(std::uint32_t code, std::string_view message) {
  return {Kind::Status, code, text_cut(message, kServerTextBytes)};
}

// The first result wins: a second fill changes nothing and returns false. The waiter is moved out
// under the lock but called after it, so that it can't run into mu_ while this thread still holds
// it.
bool SftpOneshot::fill(SftpResult<SftpPacket> r) {
  std::function<void()> w;
  {
    std::lock_guard lock(mu_);
    if (result_) return false;
    result_.emplace(std::move(r));
    w = std::move(waiter_);
  }
  if (w) w();
  return true;
}

bool SftpOneshot::done() {
  std::lock_guard lock(mu_);
  return result_.has_value();
}

// For one waiter and one call, because the result is moved out at the end. The check for a result
// and the storing of the waiter happen under one lock, so a fill that comes between them can't be
// missed.
asio::awaitable<SftpResult<SftpPacket>> SftpOneshot::wait() {
  auto ex = co_await asio::this_coro::executor;
  auto self = shared_from_this();
  auto init = [self, ex](auto handler) {
    // waiter_ is a std::function, which needs a copyable callable, while the completion handler
    // can only be moved; the shared pointer bridges the two.
    auto h = std::make_shared<decltype(handler)>(std::move(handler));
    std::unique_lock lock(self->mu_);
    if (self->result_) {
      lock.unlock();
      // Resuming goes through the waiting coroutine's own executor even when the result is already
      // there, so the coroutine never continues inside the thread that called fill.
      asio::post(ex, [h]() mutable { std::move (*h)(); });
    } else {
      self->waiter_ = [h, ex] { asio::post(ex, [h]() mutable { std::move (*h)(); }); };
    }
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(init, asio::use_awaitable);
  std::lock_guard lock(mu_);
  co_return std::move(*result_);
}

// A request under way. The slot is shared with whoever waits on it, so it stays valid after the
// entry has been taken out of the table.
struct SftpClient::Pending {
  std::shared_ptr<SftpOneshot> slot = std::make_shared<SftpOneshot>();
  std::chrono::steady_clock::time_point deadline;

  void finish(SftpResult<SftpPacket> r) { slot->fill(std::move(r)); }
};

// Success is a status packet with the code kFxOk; other codes become a Status failure with the
// server's message. A packet of another type is a failure too, so callers that expect data must
// look at the type first.
SftpStatus sftp_status_of(const SftpPacket& p) {
  if (p.type != kFxpStatus) return SftpFailure::unexpected();
  SftpPacketReader r(p.body);
  const std::uint32_t code = r.u32();
  std::string message = r.str();
  if (!r.ok()) {
    // Version 3 servers may leave the message and language out.
    SftpPacketReader c(p.body);
    // The first reader has already failed, so the body is read again from its start for the code
    // alone. A body of just the four code bytes passes here; one of two bytes fails again and is
    // malformed.
    const std::uint32_t only = c.u32();
    if (!c.ok()) return SftpFailure::behaviour("malformed status reply");
    return only == kFxOk ? SftpStatus(SftpDone{}) : SftpStatus(SftpFailure::status(only, {}));
  }
  if (code == kFxOk) return SftpDone{};
  return SftpFailure::status(code, std::move(message));
}

SftpClient::SftpClient(std::shared_ptr<SftpTransport> transport) : transport_(std::move(transport)) {}

SftpClient::~SftpClient() {
  if (transport_) transport_->close();
}

// Unlike the destructor, this also answers the requests still waiting, through on_closed, and
// makes later ones fail at once.
void SftpClient::shutdown() {
  if (transport_) transport_->close();
  on_closed("the SFTP channel was closed");
}

bool SftpClient::has_extension(const std::string& name) const {
  std::lock_guard lock(mu_);
  return extensions_.count(name) > 0;
}

// INIT has no request id and so isn't in pending_; it is counted on its own.
std::size_t SftpClient::in_flight() const {
  std::lock_guard lock(mu_);
  return pending_.size() + (version_wait_ ? 1 : 0);
}

// Takes pieces of the stream as they come: a packet may be spread over several calls, and one call
// may complete several. Packets are collected under mu_ and handed out after it, since deliver and
// fail_opening lock it themselves.
void SftpClient::on_bytes(std::string_view bytes) {
  std::vector<std::string> packets;
  bool broken = false;
  bool opening = false;
  bool foreign = false;
  {
    std::lock_guard lock(mu_);
    // Read once for the whole batch: the opening coroutine may clear the flag on another thread
    // while the packets are still being worked through.
    opening = opening_;
    if (!bytes.empty() && !stream_started_) {
      stream_started_ = true;
      // The stream begins with the VERSION packet, whose length is a few bytes: one that
      // begins otherwise (a text, another protocol) is not SFTP.
      foreign = opening && bytes[0] != 0;
    }
    if (!foreign) {
      framer_.feed(bytes);
      while (auto p = framer_.next()) packets.push_back(std::move(*p));
      broken = framer_.broken();
    }
  }
  if (foreign) {
    fail_opening(SftpFailure::behaviour("the server's sftp subsystem does not speak SFTP"));
    return;
  }
  // Packets completed before a malformed one still reach their waiters; the stream is given up
  // only after this loop.
  for (auto& raw : packets) {
    auto p = sftp_packet_split(raw);
    if (!p) {
      broken = true;
      break;
    }
    // VERSION carries no request id, so it can't be looked up in pending_ and goes to
    // version_wait_ instead. Once the client is open, a stray VERSION is dropped.
    if (p->type == kFxpVersion) {
      std::shared_ptr<Pending> w;
      {
        std::lock_guard lock(mu_);
        w = std::move(version_wait_);
        version_wait_.reset();
      }
      if (w) {
        w->finish(std::move(*p));
        continue;
      }
      if (!opening) continue;
    } else if (deliver(p->id, std::move(*p)) || !opening) {
      continue;
    }
    // While opening, every packet answers the one request in flight: anything else means the
    // other side is not the SFTP server we asked for, and waiting longer cannot help.
    fail_opening(SftpFailure::unexpected());
    return;
  }
  if (broken) {
    if (transport_) transport_->close();
    on_closed("malformed packet from the server");
  }
}

// Ends the opening with f as it is, so the waiter sees its kind, where on_closed would turn it
// into a Transport failure. closed_ is set before the transport is closed: when the transport then
// reports its end, on_closed returns early and the first reason stands.
void SftpClient::fail_opening(SftpFailure f) {
  {
    std::lock_guard lock(mu_);
    if (closed_.load()) return;
    closed_why_ = f.describe();
    closed_.store(true);
  }
  if (transport_) transport_->close();
  fail_all(f);
}

// Runs its course once; later calls return early and keep the first reason. closed_why_ is written
// under the same lock as closed_, so start_request never finds the client closed without its
// reason.
void SftpClient::on_closed(std::string why) {
  {
    std::lock_guard lock(mu_);
    if (closed_.load()) return;
    closed_why_ = why;
    closed_.store(true);
  }
  fail_all(SftpFailure::transport(std::move(why)));
}

// Taking the entry out under the lock decides who answers a request: a reply, the sweep and
// fail_all can't finish the same entry twice. Returns false when nobody waits for the id.
bool SftpClient::deliver(std::uint32_t id, SftpResult<SftpPacket> r) {
  std::shared_ptr<Pending> p;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;  // late (its deadline has passed), or unknown
    p = std::move(it->second);
    pending_.erase(it);
  }
  p->finish(std::move(r));
  return true;
}

// Callers set closed_ first. start_request checks it under the same mutex before it files an
// entry, so none can be added behind this one's back and wait forever.
void SftpClient::fail_all(const SftpFailure& f) {
  std::vector<std::shared_ptr<Pending>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, p] : pending_) all.push_back(std::move(p));
    pending_.clear();
    if (version_wait_) all.push_back(std::move(version_wait_));
    version_wait_.reset();
  }
  for (auto& p : all) p->finish(f);
}

// Files the request, then sends it, and returns the slot without waiting. On a closed client the
// slot comes back already filled with the reason and nothing is sent. Without a timeout of its own
// the request gets request_timeout_ms_.
SftpReplySlot SftpClient::start_request(std::string packet, const asio::any_io_executor& ex,
                                        std::optional<std::chrono::milliseconds> timeout) {
  auto p = std::make_shared<Pending>();
  const auto ms = timeout ? *timeout : std::chrono::milliseconds(request_timeout_ms_.load());
  p->deadline = std::chrono::steady_clock::now() + ms;
  // The packet begins with its four length bytes, so its type is the byte at index 4. INIT is told
  // apart because it has no id to file it under or to write into it.
  const bool is_init = packet.size() > 4 && static_cast<std::uint8_t>(packet[4]) == kFxpInit;
  std::uint32_t id = 0;
  bool arm = false;
  {
    std::lock_guard lock(mu_);
    if (closed_.load()) {
      p->slot->fill(SftpFailure::transport(closed_why_));
      return p->slot;
    }
    if (is_init) {
      version_wait_ = p;
    } else {
      id = next_id_++;
      pending_[id] = p;
    }
    // One timer serves every request: it is moved only when this deadline comes before the
    // one it waits for, which with one timeout for all requests is almost never. A request
    // thus costs no timer work of its own, and its reply no wake-up beyond its waiter's.
    if (!sweep_at_ || p->deadline < *sweep_at_) {
      sweep_at_ = p->deadline;
      if (!sweep_strand_) {
        // Made once, from the first request's executor. The timer is touched only on this strand,
        // since requests may start on several threads and a timer object must not be used by two
        // at once.
        sweep_strand_.emplace(asio::make_strand(ex));
        sweep_timer_ = std::make_unique<asio::steady_timer>(*sweep_strand_);
      }
      arm = true;
    }
  }
  if (arm) {
    // Held weakly, so that waiting for a deadline doesn't keep the client alive.
    std::weak_ptr<SftpClient> weak = weak_from_this();
    asio::post(*sweep_strand_, [weak] {
      if (auto self = weak.lock()) self->arm_sweep();
    });
  }
  // The id is known only now, so it is written into the finished packet. The entry is already in
  // pending_ at this point: a reply that arrives right after the send finds its waiter.
  if (!is_init) SftpPacketWriter::set_id(packet, id);
  transport_->send(std::move(packet));
  return p->slot;
}

// Runs on sweep_strand_. It reads sweep_at_ afresh instead of being told the time, so several
// posted calls all end at the newest deadline, whatever their order.
void SftpClient::arm_sweep() {
  std::optional<std::chrono::steady_clock::time_point> at;
  {
    std::lock_guard lock(mu_);
    at = sweep_at_;
  }
  if (!at) return;
  // Setting a new expiry cancels the wait in progress, whose handler then gets an error and
  // returns.
  sweep_timer_->expires_at(*at);
  std::weak_ptr<SftpClient> weak = weak_from_this();
  sweep_timer_->async_wait([weak](const std::error_code& ec) {
    if (ec) return;  // moved to another time, or the client is gone
    if (auto self = weak.lock()) self->sweep();
  });
}

// Walks through all waiting requests, expires those due and finds the earliest deadline of the
// rest. If the request the timer was set for has been answered meanwhile, nothing may be due and
// the timer simply moves on.
void SftpClient::sweep() {
  std::vector<std::shared_ptr<Pending>> expired;
  {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    auto keep_or_expire = [&](const std::shared_ptr<Pending>& p) {
      if (p->deadline <= now) {
        expired.push_back(p);
        return false;
      }
      if (!next || p->deadline < *next) next = p->deadline;
      return true;
    };
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (keep_or_expire(it->second)) {
        ++it;
      } else {
        it = pending_.erase(it);
      }
    }
    if (version_wait_ && !keep_or_expire(version_wait_)) version_wait_.reset();
    // Empty when nothing waits any more: arm_sweep then leaves the timer idle and the next request
    // arms it again.
    sweep_at_ = next;
  }
  for (auto& p : expired) p->finish(SftpFailure::timeout());
  arm_sweep();
}

asio::awaitable<SftpResult<SftpPacket>> SftpClient::request(std::string packet,
                                                           std::optional<std::chrono::milliseconds> timeout) {
  auto ex = co_await asio::this_coro::executor;
  auto slot = start_request(std::move(packet), ex, timeout);
  co_return co_await slot->wait();
}

// The exchange is a function of its own so that the opening flag is cleared after whichever of its
// returns is taken. While the flag is set, on_bytes treats an unexpected packet as fatal.
asio::awaitable<SftpStatus> SftpClient::open(std::chrono::milliseconds reply_timeout) {
  set_opening(true);
  auto r = co_await open_exchange(reply_timeout);
  set_opening(false);
  co_return r;
}

void SftpClient::set_opening(bool on) {
  std::lock_guard lock(mu_);
  opening_ = on;
}

// INIT and VERSION first, then the server's size limits if it offers them. The timeout applies to
// each of the two requests separately.
asio::awaitable<SftpStatus> SftpClient::open_exchange(std::chrono::milliseconds reply_timeout) {
  std::string init = SftpPacketWriter(kFxpInit, false).u32(3).finish();
  auto v = co_await request(std::move(init), reply_timeout);
  if (!v) co_return std::move(v).failure();
  if (v->type != kFxpVersion) co_return SftpFailure::unexpected();
  SftpPacketReader r(v->body);
  const std::uint32_t version = r.u32();
  if (!r.ok()) co_return SftpFailure::behaviour("malformed version reply");
  if (version != 3) co_return SftpFailure::behaviour("unsupported SFTP version " + std::to_string(version));
  // The rest of the VERSION body is name and data pairs up to its end; for a name sent twice the
  // later data counts.
  std::map<std::string, std::string> ext;
  while (!r.at_end()) {
    std::string name = r.str();
    std::string data = r.str();
    if (!r.ok()) co_return SftpFailure::behaviour("malformed version reply");
    ext[std::move(name)] = std::move(data);
  }
  {
    std::lock_guard lock(mu_);
    version_ = version;
    extensions_ = ext;
  }
  if (ext.count("limits@openssh.com")) {
    std::string q = SftpPacketWriter(kFxpExtended).str("limits@openssh.com").finish();
    auto l = co_await request(std::move(q), reply_timeout);
    if (!l) co_return std::move(l).failure();
    // A server that answers with a status instead has refused the query; the opening still
    // succeeds, with the default limits.
    if (l->type == kFxpExtendedReply) {
      SftpPacketReader lr(l->body);
      SftpLimits got;
      got.max_packet = lr.u64();
      got.max_read = lr.u64();
      got.max_write = lr.u64();
      got.max_open_handles = lr.u64();
      // Applied only if all four numbers were there, so a reply cut short changes none of the
      // limits.
      if (lr.ok()) {
        // Zero means "no limit": keep our own default there.
        if (got.max_packet) limits_.max_packet = got.max_packet;
        // Replies must stay well inside what the framer takes as one packet.
        if (got.max_read) limits_.max_read = std::min<std::uint64_t>(got.max_read, kMaxRequestBytes);
        if (got.max_write) limits_.max_write = std::min<std::uint64_t>(got.max_write, kMaxRequestBytes);
        // Stored as reported, zero included, unlike the three sizes above.
        limits_.max_open_handles = got.max_open_handles;
      }
    }
  }
  co_return SftpDone{};
}

// For requests whose whole answer is a status. A lost connection, a timeout and a refusal by the
// server come back the same way and differ in the failure's kind.
asio::awaitable<SftpStatus> SftpClient::status_request(std::string packet) {
  auto r = co_await request(std::move(packet));
  if (!r) co_return std::move(r).failure();
  co_return sftp_status_of(*r);
}

asio::awaitable<SftpResult<SftpAttrs>> SftpClient::attrs_request(std::string packet) {
  co_return sftp_attrs_of(co_await request(std::move(packet)));
}

// Takes the first name of a NAME reply and leaves the rest of the body unread.
asio::awaitable<SftpResult<std::string>> SftpClient::first_name_request(std::string packet) {
  auto r = co_await request(std::move(packet));
  if (!r) co_return std::move(r).failure();
  if (r->type == kFxpStatus) {
    auto s = sftp_status_of(*r);
    // A status of OK where a name was asked for answers nothing, so it counts as an unexpected
    // packet and not as success.
    co_return s ? SftpFailure::unexpected() : std::move(s).failure();
  }
  if (r->type != kFxpName) co_return SftpFailure::unexpected();
  SftpPacketReader pr(r->body);
  const std::uint32_t n = pr.u32();
  if (!pr.ok()) co_return SftpFailure::behaviour("malformed name reply");
  if (n == 0) co_return SftpFailure::behaviour("the server answered no name");
  std::string name = pr.str();
  if (!pr.ok()) co_return SftpFailure::behaviour("malformed name reply");
  co_return name;
}

// The handle is an opaque byte string, sent back to the server exactly as it came. Whoever gets it
// has to give it to close_handle.
asio::awaitable<SftpResult<std::string>> SftpClient::handle_request(std::string packet) {
  auto r = co_await request(std::move(packet));
  if (!r) co_return std::move(r).failure();
  if (r->type == kFxpStatus) {
    auto s = sftp_status_of(*r);
    co_return s ? SftpFailure::unexpected() : std::move(s).failure();
  }
  if (r->type != kFxpHandle) co_return SftpFailure::unexpected();
  SftpPacketReader pr(r->body);
  std::string h = pr.str();
  if (!pr.ok()) co_return SftpFailure::behaviour("malformed handle reply");
  co_return h;
}

asio::awaitable<SftpResult<std::string>> SftpClient::realpath(std::string path) {
  co_return co_await first_name_request(SftpPacketWriter(kFxpRealpath).str(path).finish());
}
asio::awaitable<SftpResult<SftpAttrs>> SftpClient::lstat(std::string path) {
  co_return co_await attrs_request(SftpPacketWriter(kFxpLstat).str(path).finish());
}
asio::awaitable<SftpResult<SftpAttrs>> SftpClient::stat(std::string path) {
  co_return co_await attrs_request(SftpPacketWriter(kFxpStat).str(path).finish());
}
asio::awaitable<SftpResult<std::string>> SftpClient::readlink(std::string path) {
  co_return co_await first_name_request(SftpPacketWriter(kFxpReadlink).str(path).finish());
}
asio::awaitable<SftpStatus> SftpClient::mkdir(std::string path) {
  co_return co_await status_request(SftpPacketWriter(kFxpMkdir).str(path).attrs({}).finish());
}
asio::awaitable<SftpStatus> SftpClient::rename(std::string from, std::string to) {
  // Plain RENAME: servers refuse it when the target exists, which is what we want.
  co_return co_await status_request(SftpPacketWriter(kFxpRename).str(from).str(to).finish());
}
asio::awaitable<SftpStatus> SftpClient::remove(std::string path) {
  co_return co_await status_request(SftpPacketWriter(kFxpRemove).str(path).finish());
}
asio::awaitable<SftpStatus> SftpClient::rmdir(std::string path) {
  co_return co_await status_request(SftpPacketWriter(kFxpRmdir).str(path).finish());
}
asio::awaitable<SftpStatus> SftpClient::set_permissions(std::string path, std::uint32_t permissions) {
  SftpAttrs a;
  a.permissions = permissions;
  co_return co_await status_request(SftpPacketWriter(kFxpSetstat).str(path).attrs(a).finish());
}
asio::awaitable<SftpResult<std::string>> SftpClient::open_file(std::string path, std::uint32_t flags, SftpAttrs attrs) {
  co_return co_await handle_request(SftpPacketWriter(kFxpOpen).str(path).u32(flags).attrs(attrs).finish());
}
asio::awaitable<SftpStatus> SftpClient::close_handle(std::string handle) {
  co_return co_await status_request(SftpPacketWriter(kFxpClose).str(handle).finish());
}

// Lists a folder in the order the server gives, with nothing filtered out. After a failure no part
// of the list is returned, but the handle is still closed.
asio::awaitable<SftpResult<std::vector<SftpName>>> SftpClient::read_dir(std::string path) {
  auto h = co_await handle_request(SftpPacketWriter(kFxpOpendir).str(path).finish());
  if (!h) co_return std::move(h).failure();
  // Servers answer a READDIR with one batch (OpenSSH's about 100 names) and take requests on
  // one handle in order, so several in flight give the batches in order without a round
  // trip each. The pipeline opens up as batches keep coming, so a small folder costs
  // little more than the end-of-list reply.
  auto ex = co_await asio::this_coro::executor;
  auto self = shared_from_this();
  const std::string readdir = SftpPacketWriter(kFxpReaddir).str(*h).finish();
  std::deque<std::shared_ptr<SftpOneshot>> flights;
  // Each request runs in a coroutine of its own, so it is on its way while the loop below still
  // waits for an earlier one. co_spawn keeps its own copy of job, so the captures outlive this
  // call.
  auto launch = [&] {
    auto slot = std::make_shared<SftpOneshot>();
    auto job = [self, slot, pkt = readdir]() mutable -> asio::awaitable<void> {
      auto r = co_await self->request(std::move(pkt));
      slot->fill(std::move(r));
    };
    asio::co_spawn(ex, job, asio::detached);
    flights.push_back(slot);
  };
  std::vector<SftpName> out;
  std::optional<SftpFailure> failed;
  const SftpListBound bound = sftp_list_bound();
  std::uint64_t bytes = 0;
  bool end = false;
  // Doubles with each good batch up to kReaddirDepth. After the first batch it is 2 and two
  // requests go out; the next batch makes it 4, and with one still on the way three more follow.
  std::size_t depth = 1;
  launch();
  while (!flights.empty()) {
    auto slot = flights.front();
    flights.pop_front();
    auto r = co_await slot->wait();
    // After the end or a failure the rest are only waited for, so CLOSE comes after them.
    if (end || failed) continue;
    if (!r) {
      failed = std::move(r).failure();
      continue;
    }
    if (r->type == kFxpStatus) {
      auto st = sftp_status_of(*r);
      if (st) {
        failed = SftpFailure::unexpected();
      } else if (st.failure().kind != SftpFailure::Kind::Status || st.failure().code != kFxEof) {
        failed = std::move(st).failure();
      }
      end = true;
      continue;
    }
    if (r->type != kFxpName) {
      failed = SftpFailure::unexpected();
      continue;
    }
    SftpPacketReader pr(r->body);
    const std::uint32_t n = pr.u32();
    // The count is the server's word, so the loop also stops as soon as the body runs out.
    for (std::uint32_t i = 0; i < n && pr.ok(); ++i) {
      SftpName e;
      e.filename = pr.str();
      e.longname = pr.str();
      e.attrs = pr.attrs();
      if (!pr.ok()) break;
      bytes += e.filename.size() + e.longname.size();
      // The name limit is checked before the name is added and the byte limit after its size is
      // counted: with a limit of 1000 names the 1000th is kept and the next one fails the listing,
      // while exactly the allowed bytes still pass.
      if (out.size() >= bound.names || bytes > bound.bytes) {
        failed = sftp_list_over(bound, out.size() >= bound.names, "folder");
        break;
      }
      out.push_back(std::move(e));
    }
    // Going back to the loop's head skips the launching below, so the requests on the way run out
    // and nothing new is asked.
    if (failed) continue;
    if (!pr.ok()) {
      failed = SftpFailure::behaviour("malformed name reply");
      continue;
    }
    depth = std::min(depth * 2, kReaddirDepth);
    while (flights.size() < depth) launch();
  }
  (void)co_await close_handle(*h);
  if (failed) co_return std::move(*failed);
  co_return out;
}

// Takes the result of a request as it is, so a failure to get any reply passes straight through.
SftpResult<SftpAttrs> sftp_attrs_of(SftpResult<SftpPacket> r) {
  if (!r) return std::move(r).failure();
  if (r->type == kFxpStatus) {
    auto s = sftp_status_of(*r);
    if (s) return SftpFailure::unexpected();
    return std::move(s).failure();
  }
  if (r->type != kFxpAttrs) return SftpFailure::unexpected();
  SftpPacketReader pr(r->body);
  SftpAttrs a = pr.attrs();
  if (!pr.ok()) return SftpFailure::behaviour("malformed attributes reply");
  return a;
}

SftpResult<std::string> sftp_data_of(SftpResult<SftpPacket> r) {
  if (!r) return std::move(r).failure();
  if (r->type == kFxpStatus) {
    auto s = sftp_status_of(*r);
    if (s) return SftpFailure::unexpected();
    // The end of the file isn't a failure here: it becomes an empty string, which read_range takes
    // as its sign to stop.
    if (s.failure().kind == SftpFailure::Kind::Status && s.failure().code == kFxEof) return std::string();
    return std::move(s).failure();
  }
  if (r->type != kFxpData) return SftpFailure::unexpected();
  SftpPacketReader pr(r->body);
  std::string d = pr.str();
  if (!pr.ok()) return SftpFailure::behaviour("malformed data reply");
  return d;
}

// One request and one reply, which may hold fewer bytes than asked for; read_range is the one that
// asks again.
asio::awaitable<SftpResult<std::string>> SftpClient::read(std::string handle, std::uint64_t offset, std::uint32_t length) {
  auto r = co_await request(SftpPacketWriter(kFxpRead).str(handle).u64(offset).u32(length).finish());
  co_return sftp_data_of(std::move(r));
}

// Sends data as a single packet, whatever its size; write_range does the splitting.
asio::awaitable<SftpStatus> SftpClient::write(std::string handle, std::uint64_t offset, std::string data) {
  co_return co_await status_request(SftpPacketWriter(kFxpWrite).str(handle).u64(offset).str(data).finish());
}

// An OpenSSH extension. The server's list isn't consulted here: a server that doesn't know it
// answers with a failing status.
asio::awaitable<SftpStatus> SftpClient::fsync(std::string handle) {
  co_return co_await status_request(SftpPacketWriter(kFxpExtended).str("fsync@openssh.com").str(handle).finish());
}

// Keeps up to kPipelineDepth reads on the way and joins the replies in file order. When the file
// ends early the result is shorter than length, without a failure, so callers must check its size.
asio::awaitable<SftpResult<std::string>> SftpClient::read_range(std::string handle, std::uint64_t offset,
                                                               std::uint64_t length) {
  // At most what fits the 32-bit length field of a READ, and at least 1, as a chunk of zero would
  // never move next forward.
  const std::uint64_t chunk = std::max<std::uint64_t>(1, std::min<std::uint64_t>(limits().max_read, 0xffffffffu));
  std::string out;
  std::uint64_t next = offset;
  const std::uint64_t end = offset + length;
  std::deque<std::tuple<std::uint64_t, std::uint32_t, std::shared_ptr<SftpOneshot>>> flights;
  auto ex = co_await asio::this_coro::executor;
  auto self = shared_from_this();
  bool eof = false;
  std::optional<SftpFailure> failed;
  while (!failed && !eof && (next < end || !flights.empty())) {
    while (!eof && next < end && flights.size() < kPipelineDepth) {
      // With a chunk of 256 KiB, a range of 600 KiB is asked for in pieces of 256, 256 and 88 KiB.
      const auto len = static_cast<std::uint32_t>(std::min(chunk, end - next));
      auto slot = std::make_shared<SftpOneshot>();
      std::string pkt = SftpPacketWriter(kFxpRead).str(handle).u64(next).u32(len).finish();
      auto job = [self, slot, pkt = std::move(pkt)]() mutable -> asio::awaitable<void> {
        auto r = co_await self->request(std::move(pkt));
        slot->fill(std::move(r));
      };
      asio::co_spawn(ex, job, asio::detached);
      flights.emplace_back(next, len, slot);
      next += len;
    }
    auto [off, len, slot] = flights.front();
    flights.pop_front();
    auto got = sftp_data_of(co_await slot->wait());
    if (!got) {
      failed = std::move(got).failure();
      break;
    }
    std::uint64_t have = got->size();
    // Surplus bytes would push the later pieces out of place in out, so the whole read fails.
    if (have > len) {
      failed = SftpFailure::behaviour("the server sent more data than asked for");
      break;
    }
    out += *got;
    if (have == 0) {
      eof = true;
      break;
    }
    // A short read: the rest of this piece is asked again before the next piece is used.
    while (have < len) {
      // If 100 KiB came of a 256 KiB piece, this asks for the 156 KiB that start 100 KiB after
      // off. Pieces behind it wait in their slots, so out never gets a gap.
      auto more = co_await read(handle, off + have, static_cast<std::uint32_t>(len - have));
      if (!more) {
        failed = std::move(more).failure();
        break;
      }
      if (more->empty()) {
        eof = true;
        break;
      }
      if (more->size() > len - have) {
        failed = SftpFailure::behaviour("the server sent more data than asked for");
        break;
      }
      have += more->size();
      out += *more;
    }
  }
  // Replies still on the way land in slots nobody waits for.
  if (failed) co_return std::move(*failed);
  co_return out;
}

// Splits data into pieces of at most max_write and keeps up to kPipelineDepth on the way. Each
// packet names its own offset, so the pieces don't depend on each other. Empty data sends nothing
// and succeeds.
asio::awaitable<SftpStatus> SftpClient::write_range(std::string handle, std::uint64_t offset, std::string data) {
  const std::uint64_t chunk = std::max<std::uint64_t>(1, limits().max_write);
  auto ex = co_await asio::this_coro::executor;
  auto self = shared_from_this();
  std::deque<std::shared_ptr<SftpOneshot>> flights;
  std::size_t next = 0;
  std::optional<SftpFailure> failed;
  while (!failed && (next < data.size() || !flights.empty())) {
    while (next < data.size() && flights.size() < kPipelineDepth) {
      const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, data.size() - next));
      auto slot = std::make_shared<SftpOneshot>();
      // The piece is copied into the packet here, so the spawned job doesn't refer to data, which
      // may be gone before the job ends.
      std::string pkt = SftpPacketWriter(kFxpWrite)
                            .str(handle)
                            .u64(offset + next)
                            .str(std::string_view(data).substr(next, len))
                            .finish();
      auto job = [self, slot, pkt = std::move(pkt)]() mutable -> asio::awaitable<void> {
        auto r = co_await self->request(std::move(pkt));
        slot->fill(std::move(r));
      };
      asio::co_spawn(ex, job, asio::detached);
      flights.push_back(slot);
      next += len;
    }
    auto slot = flights.front();
    flights.pop_front();
    auto r = co_await slot->wait();
    if (!r) {
      failed = std::move(r).failure();
      break;
    }
    auto s = sftp_status_of(*r);
    // The first failure ends the loop without waiting for the other replies. Pieces sent around it
    // may still be written, so a failure doesn't tell how much of the range has reached the file.
    if (!s) failed = std::move(s).failure();
  }
  if (failed) co_return std::move(*failed);
  co_return SftpDone{};
}

}  // namespace tv
