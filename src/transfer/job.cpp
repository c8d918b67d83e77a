#include "transfer/job.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>

#include "app/test_hold.hpp"
#include "app/text.hpp"
#include "ssh/sftp/paths.hpp"
#include "transfer/file_window.hpp"
#include "transfer/part_names.hpp"
#include "transfer/unfinished.hpp"

namespace tv {

namespace {

std::vector<std::string> path_parts(const std::string& p) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < p.size();) {
    const auto slash = p.find('/', at);
    const auto end = slash == std::string::npos ? p.size() : slash;
    if (end > at) out.push_back(p.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// True when the folder `dest` is `source` or lies beneath it (both canonical on one place).
bool lies_within(const Endpoint& ep, const std::string& dest, const std::string& source) {
  if (ep.local()) {
    const auto d = path_parts(dest), s = path_parts(source);
    if (s.size() > d.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (d[i] != s[i]) return false;
    return true;
  }
  std::string s = source;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return dest == s || dest.starts_with(s + "/");
}

AppError cancelled_error() { return AppError::cancelled(); }

// What one source's copy has made so far, to be taken away again if it fails: only that, and
// only while it is still as it was made.
struct Made {
  enum class Kind { None, Folder, File, Link };
  struct Item {
    Kind kind = Kind::None;
    Components at;    // where it was made (a file's last name may differ from its source's)
    FileStamp stamp;  // a file's size and time as it was published
  };
  std::vector<Item> items;  // by list index
  // Parts being written or left by a failed file, by list index, with the folder they are in.
  std::map<std::size_t, std::pair<std::string, OwnPart>> parts;
  std::string top_path;  // where a file source ended up, when it got its name
};

AppError changed_error(const std::string& path) {
  return AppError::io_own(path, EAGAIN, "changed while it was being copied");
}

// The folders that copies killed or cut on the place `to` left unfinished: the parts left in
// them go, once per job, told as in the destination folder (`server_now`: see below). A record
// goes once nothing the program could still clear stays in its folder.
asio::awaitable<void> clear_unfinished_once(const Endpoint& to, std::optional<std::int64_t> server_now,
                                            JobProgress& p) {
  if (p.swept_unfinished || (!to.local() && !server_now)) co_return;
  p.swept_unfinished = true;
  const std::string place = unfinished_place(to.local(), to.alias);
  auto find = [place] { return unfinished_abandoned(place); };
  auto found = co_await run_blocking(find);
  if (!found) co_return;
  for (auto& copy : *found) {
    // The half-made folder is told apart from a whole one once, in the job that found it.
    if (unfinished_first_found(copy) && co_await endpoint_exists(to, copy.top))
      p.unfinished.push_back(to_valid_utf8(copy.top));
    if (!co_await endpoint_clear_abandoned_parts_below(to, copy.top, server_now)) continue;
    AbandonedCopy* held = &copy;
    auto forget = [held]() -> Status {
      unfinished_forget(*held);
      return {};
    };
    (void)co_await run_blocking(forget);
  }
}

// Clears the abandoned parts in the destination folder, the first time the job makes something
// there (`made`: its name). A server's own clock says what is old: the time of what was just made.
asio::awaitable<void> clear_abandoned_once(Tree& dst, const std::string& made, JobProgress& p) {
  const std::string folder = endpoint_parent(dst.endpoint(), dst.top()).value_or(dst.top());
  if (!p.swept_folders.insert(folder).second) co_return;
  std::optional<std::int64_t> now;
  if (!dst.endpoint().local()) now = co_await endpoint_made_time(dst.endpoint(), folder, made);
  co_await endpoint_clear_abandoned_parts(dst.endpoint(), folder, now);
  if (!dst.endpoint().local()) co_await clear_unfinished_once(dst.endpoint(), now, p);
}

// Times from a server are whole seconds: a file last written in the second it was opened in, or
// later, may be written again within that second without its time or size showing it. That
// second is told by this machine's clock, with half a second's leeway for the server's.
constexpr std::chrono::milliseconds kServerClockLeeway{500};

// A local write sets the file's time when it starts and its bytes after that: a file opened in
// between shows the new time but may be read with the old bytes, and nothing changes later to
// tell. A file whose time is that recent is read again once such a write has surely ended.
constexpr std::chrono::milliseconds kLocalWriteSettle{100};

std::optional<std::chrono::system_clock::time_point> settles_at(const Tree& src, const FileStamp& opened,
                                                                std::chrono::system_clock::time_point opened_at) {
  using namespace std::chrono;
  if (!opened.mtime_ns) return std::nullopt;
  const auto mtime = system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(*opened.mtime_ns)));
  if (src.endpoint().local()) {
    if (mtime + seconds(1) < opened_at) return std::nullopt;
    return std::max(mtime, opened_at) + kLocalWriteSettle;
  }
  const auto written = floor<seconds>(mtime);
  const auto open_second = floor<seconds>(opened_at);
  if (written + seconds(1) < open_second) return std::nullopt;
  return std::max(written, open_second) + seconds(1) + kServerClockLeeway;
}

// Reads the whole file again once the second it may still have been written in is over, and
// tells whether it holds what was read before (`digest` of `bytes`).
asio::awaitable<Result<bool>> reads_the_same(Tree& src, const TransferItem& item,
                                             std::chrono::system_clock::time_point settled, JobProgress& p,
                                             const std::array<unsigned char, 32>& digest, std::uint64_t bytes) {
  asio::system_timer wait(co_await asio::this_coro::executor);
  wait.expires_at(settled);
  co_await wait.async_wait(asio::use_awaitable);
  TV_CO_TRY(auto again, co_await endpoint_open_read(src, item));
  crypto_generichash_state h;
  crypto_generichash_init(&h, nullptr, 0, digest.size());
  std::vector<char> buf(kTransferChunk, '\0');
  std::uint64_t seen = 0;
  for (;;) {
    if (p.cancelled()) {
      co_await again->close();
      co_return cancelled_error();
    }
    auto n = co_await again->read(buf.data(), buf.size());
    if (!n) {
      co_await again->close();
      co_return std::move(n).error();
    }
    if (*n == 0) break;
    crypto_generichash_update(&h, reinterpret_cast<const unsigned char*>(buf.data()), *n);
    seen += *n;
  }
  co_await again->close();
  std::array<unsigned char, 32> second{};
  crypto_generichash_final(&h, second.data(), second.size());
  co_return seen == bytes && second == digest;
}

// What a file copy hands back: where the file ended up and what its source looked like.
struct CopiedFile {
  std::string path;
  FileStamp stamp;
};

// One file, read and written in 256 KiB chunks in turn, under a part name beside its final
// name, and given that name only once it is complete and its source did not change while it was
// read. Nothing existing is ever opened for writing; with `sync` the copy is on disk before this
// answers. Its part is in `made` until it has its name, and then the file as it was published.
asio::awaitable<Status> copy_file(Tree& src, Tree& dst, const TransferItem& item, std::size_t index, bool sync,
                                  JobProgress& p, Made& made, CopiedFile& out) {
  // Between this machine and a server, small files are read and written whole.
  const bool across = src.endpoint().local() != dst.endpoint().local();
  const auto opened_at = std::chrono::system_clock::now();
  TV_CO_TRY(auto reader, co_await endpoint_open_read(src, item, across));
  const auto settled = settles_at(src, reader->opened_stamp(), opened_at);
  crypto_generichash_state digest_state;
  if (settled) crypto_generichash_init(&digest_state, nullptr, 0, 32);
  // At most the source's permission bits, so a private file stays private.
  const std::uint32_t mode = reader->mode().value_or(0600) & 0777u;
  const std::string final_path = dst.path(item.components);
  auto created = co_await endpoint_create_part(dst, item.components, mode, across);
  if (!created) {
    co_await reader->close();
    co_return std::move(created).error();
  }
  auto writer = std::move(created->writer);
  OwnPart part = std::move(created->part);
  made.parts[index] = {endpoint_parent(dst.endpoint(), final_path).value_or(final_path), part};
  // Where a kill-safety test stops the program with a part made and nothing written to it.
  test_hold_point("part");
  if (item.components.empty()) {
    // The destination folder was there before the job: parts that earlier runs abandoned in it
    // go, once per job, told by what proves them unused.
    co_await clear_abandoned_once(dst, part.name, p);
  }

  auto fail = [&](AppError e) -> asio::awaitable<Status> {
    co_await writer->abandon();
    co_await reader->close();
    co_return e;
  };
  const std::string from = src.path(item.components);
  std::uint64_t copied_bytes = 0;
  if (reader->local_fd() >= 0 && writer->local_fd() >= 0 && !settled) {
    // Both on this machine: the whole file in one task on the blocking pool. (A file to be read
    // again goes the long way, through the digest of what was read.)
    JobProgress* pp = &p;
    std::uint64_t* counted = &copied_bytes;
    const int in = reader->local_fd(), out_fd = writer->local_fd();
    const std::string to = final_path;
    auto job = [pp, counted, in, out_fd, from, to]() -> Status {
      auto check = [pp]() -> Status {
        if (pp->cancelled()) return cancelled_error();
        return {};
      };
      auto done = [pp, counted](std::size_t n) {
        *counted += n;
        pp->done_bytes += n;
        progress_report(*pp, false);
      };
      return local_copy_chunks(in, out_fd, from, to, kTransferChunk, check, done);
    };
    Status copied = co_await run_blocking(job);
    if (!copied) co_return co_await fail(std::move(copied).error());
  } else {
    std::vector<char> buf(kTransferChunk, '\0');
    for (;;) {
      if (p.cancelled()) co_return co_await fail(cancelled_error());
      auto n = co_await reader->read(buf.data(), buf.size());
      if (!n) co_return co_await fail(std::move(n).error());
      if (*n == 0) break;
      if (settled) crypto_generichash_update(&digest_state, reinterpret_cast<const unsigned char*>(buf.data()), *n);
      Status w = co_await writer->write(buf.data(), *n);
      if (!w) co_return co_await fail(std::move(w).error());
      copied_bytes += *n;
      p.done_bytes += *n;
      progress_report(p, false);
    }
  }
  if (auto& hook = transfer_hooks().file_copied) hook(from);
  // A file written while it was read is a mix of two versions: it never gets its name.
  auto now = co_await reader->current_stamp();
  if (!now) co_return co_await fail(std::move(now).error());
  if (*now != reader->opened_stamp() || copied_bytes != reader->opened_stamp().size)
    co_return co_await fail(changed_error(from));
  if (settled) {
    // Written so lately that a change would not show by its time: read again once such a write
    // is surely over, and looked at once more after that.
    std::array<unsigned char, 32> digest{};
    crypto_generichash_final(&digest_state, digest.data(), digest.size());
    auto same = co_await reads_the_same(src, item, *settled, p, digest, copied_bytes);
    if (!same) co_return co_await fail(std::move(same).error());
    if (!*same) co_return co_await fail(changed_error(from));
    now = co_await reader->current_stamp();
    if (!now) co_return co_await fail(std::move(now).error());
    if (*now != reader->opened_stamp()) co_return co_await fail(changed_error(from));
  }
  out.stamp = reader->opened_stamp();
  co_await reader->close();
  Status fin = co_await writer->finish(sync);
  if (!fin) co_return fin;
  part.written = copied_bytes;
  made.parts[index].second.written = copied_bytes;
  TV_CO_TRY(auto published, co_await endpoint_publish(dst, item.components, part));
  made.parts.erase(index);
  Components at = item.components;
  if (at.empty()) {
    made.top_path = published.path;
  } else {
    at.back() = endpoint_base_name(dst.endpoint(), published.path);
  }
  made.items[index] = {Made::Kind::File, std::move(at), published.stamp};
  out.path = std::move(published.path);
  co_return Status{};
}

// Files below this size go several at a time between this machine and a server; a larger one
// is copied alone, so a job never holds more than one large stream's depth in flight.
constexpr std::uint64_t kWindowedFileBytes = kTransferChunk;
constexpr std::size_t kFileWindow = 16;

std::size_t window_width(const Tree& src, const Tree& dst) {
  // Both on this machine: each file is copied in the kernel, one after the other.
  if (src.endpoint().local() && dst.endpoint().local()) return 1;
  std::size_t width = kFileWindow;
  for (const Endpoint* ep : {&src.endpoint(), &dst.endpoint()}) {
    if (ep->local() || !ep->client) continue;
    // A server that caps its open handles keeps most of them for the client's other users.
    const std::uint64_t handles = ep->client->limits().max_open_handles;
    if (handles) width = std::min<std::size_t>(width, std::max<std::uint64_t>(1, handles / 4));
  }
  return width;
}

// Every item of one source's list into its copy `dst`. Links that cannot be reproduced are
// marked in `skipped_here`; the stamps of the files as copied go to `stamps`. A file source
// may get another name than `dst`'s top when that was taken meanwhile: `top_path` says.
// Folders are made in list order before anything inside them; small files are copied several
// at a time (see FileWindow), and nothing of them runs any more when this answers.
asio::awaitable<Status> copy_items(Tree& src, Tree& dst, const std::vector<TransferItem>& list, bool move,
                                   JobProgress& p, Made& made, std::vector<bool>& skipped_here,
                                   std::vector<FileStamp>& stamps, std::string& top_path) {
  const bool both_local = src.endpoint().local() && dst.endpoint().local();
  skipped_here.assign(list.size(), false);
  stamps.assign(list.size(), FileStamp{});
  made.items.assign(list.size(), Made::Item{});
  const std::size_t width = window_width(src, dst);
  FileWindow window(co_await asio::this_coro::executor, width);
  for (std::size_t i = 0; i < list.size() && !window.failed(); ++i) {
    const TransferItem& item = list[i];
    if (p.cancelled()) {
      window.fail(i, cancelled_error());
      break;
    }
    const Components& c = item.components;
    p.current = to_valid_utf8(c.empty() ? endpoint_base_name(src.endpoint(), src.top()) : c.back());
    Status s;
    switch (item.kind) {
      case ItemKind::Directory: {
        s = co_await endpoint_create_dir(dst, c);
        if (s) made.items[i] = {Made::Kind::Folder, c, {}};
        if (s && c.empty()) co_await clear_abandoned_once(dst, endpoint_base_name(dst.endpoint(), dst.top()), p);
        break;
      }
      case ItemKind::File: {
        auto one = [&src, &dst, &item, move, &p, &made, &stamps, &top_path, i]() -> asio::awaitable<Status> {
          CopiedFile got;
          Status copied = co_await copy_file(src, dst, item, i, move, p, made, got);
          if (!copied) co_return copied;
          stamps[i] = got.stamp;
          if (item.components.empty()) top_path = got.path;
          ++p.done_files;
          progress_report(p, false);
          co_return Status{};
        };
        if (width > 1 && item.size < kWindowedFileBytes) {
          FileWindow::Task task = one;
          co_await window.start(i, std::move(task));
          continue;
        }
        // A large file goes alone; after a failure among the small ones before it, the loop ends.
        co_await window.settle();
        if (window.failed()) break;
        s = co_await one();
        break;
      }
      case ItemKind::Symlink: {
        const bool ok = both_local && co_await local_copy_symlink(src, dst, c);
        if (ok) made.items[i] = {Made::Kind::Link, c, {}};
        if (!ok) {
          ++p.skipped;
          skipped_here[i] = true;
        }
        break;
      }
    }
    if (!s) window.fail(i, std::move(s).error());
  }
  co_await window.settle();
  Status outcome = window.outcome();
  if (!outcome) co_return outcome;
  if (move) {
    // The new entries themselves on disk before the source goes.
    for (const auto& item : list) {
      if (item.kind != ItemKind::Directory) continue;
      Status s = co_await endpoint_sync_dir(dst, item.components);
      if (!s) co_return s;
    }
    const Components none;
    Status s = co_await endpoint_sync_dir(dst, none, true);
    if (!s) co_return s;
  }
  co_return Status{};
}

// A folder copy's record taken away: nothing of its own is left for a later job to look for.
asio::awaitable<void> finish_record(std::shared_ptr<UnfinishedCopy> record) {
  auto finish = [record]() -> Status {
    record->finish();
    return {};
  };
  (void)co_await run_blocking(finish);
}

// What a failed copy leaves to be taken away.
struct Cleanup {
  Endpoint to;
  std::string target;
  std::vector<TransferItem> list;
  Made made;
  std::shared_ptr<UnfinishedCopy> record;  // a folder's, kept until its parts are gone
  std::uint64_t left = 0;                  // files it made that the last try could not take away
  bool parts_kept = false;                 // a part that could not be taken away
};

bool timed_out(const AppError& e) { return e.os_error == ETIMEDOUT; }

// One try at taking away what a failed copy made, deepest first: its parts, the files it
// published while they are as it published them, the links it made, and its folders once they
// are empty. Whatever someone else saved meanwhile stays, with the folders that hold it. A
// removal that waited out its deadline ends the try, to be asked again (see below).
asio::awaitable<Status> remove_failed(std::shared_ptr<Cleanup> c) {
  c->left = 0;
  for (auto at = c->made.parts.begin(); at != c->made.parts.end();) {
    Status s = co_await endpoint_remove_part(c->to, at->second.first, at->second.second);
    if (!s && timed_out(s.error())) co_return s;
    if (!s) c->parts_kept = true;
    at = c->made.parts.erase(at);
  }
  // No part of the copy is left: nothing for a later job to look for. Otherwise the record is
  // let go with the clean-up, for a later job to find.
  if (c->record && !c->parts_kept) co_await finish_record(std::move(c->record));
  auto& items = c->made.items;
  for (std::size_t k = items.size(); k-- > 0;) {
    const Made::Item& it = items[k];
    if (it.kind == Made::Kind::None) continue;
    TransferItem as_made;
    as_made.components = it.at;
    as_made.kind = it.kind == Made::Kind::Folder ? ItemKind::Directory
                   : it.kind == Made::Kind::Link ? ItemKind::Symlink
                                                 : ItemKind::File;
    // A file source may have got another free name than the target.
    const bool file_top = it.at.empty() && it.kind == Made::Kind::File;
    Tree tree(c->to, file_top ? c->made.top_path : c->target);
    auto r = co_await endpoint_take_moved(tree, as_made, it.stamp);
    if (!r && timed_out(r.error())) co_return std::move(r).error();
    if (it.kind == Made::Kind::File && !(r && *r == Taken::Removed)) ++c->left;
    items[k].kind = Made::Kind::None;
  }
  co_return Status{};
}

// A removal that waited out its deadline on a session that is still there.
bool stalled(const Endpoint& to, const Status& s) {
  return !s && !to.local() && !to.client->is_closed() && s.error().os_error == ETIMEDOUT;
}

asio::awaitable<void> remove_failed_once_answered(std::shared_ptr<Cleanup> c) {
  for (;;) {
    Status s = co_await remove_failed(c);
    if (!stalled(c->to, s)) co_return;
  }
}

// Takes away what a failed copy made. A server that stops answering does not hold up the
// job's failure by more than one request's deadline: a failure that was itself such a wait
// leaves the removal to the background at once, and a removal that waits one out goes on
// there. In the background it is asked again while the session lives, until the server
// answers it.
// Answers how many of the files it made stay, when the clean-up is over (not still asked in the
// background).
asio::awaitable<std::uint64_t> clean_after_failure(const Endpoint& to, const std::string& target,
                                                   const std::vector<TransferItem>& list, Made made,
                                                   std::shared_ptr<UnfinishedCopy> record, const AppError& why) {
  auto shared = std::make_shared<Cleanup>(Cleanup{to, target, list, std::move(made), std::move(record)});
  if (!to.local() && why.code == ErrorCode::Io && why.os_error == ETIMEDOUT) {
    spawn_detached(remove_failed_once_answered(shared));
    co_return 0;
  }
  Status first = co_await remove_failed(shared);
  if (stalled(to, first)) {
    spawn_detached(remove_failed_once_answered(shared));
    co_return 0;
  }
  co_return shared->left;
}

// Whatever stays of a moved source is told in `kept`; only its first paths are listed.
constexpr std::size_t kKeptPathsShown = 20;

void keep(TransferEvent::Kept& kept, bool link, const std::string& path) {
  ++(link ? kept.links : kept.changed);
  if (kept.paths.size() < kKeptPathsShown) kept.paths.push_back(to_valid_utf8(path));
}

// Takes a moved source away, deepest items first, and only what was copied: a file only
// while it is still the file that was read, a folder only once it is empty. Links that were
// not reproduced stay, and so does whatever was changed or added meanwhile (told in `kept`).
asio::awaitable<Status> remove_moved(Tree& src, const std::vector<TransferItem>& list,
                                     const std::vector<bool>& skipped, const std::vector<FileStamp>& stamps,
                                     TransferEvent::Kept& kept) {
  std::set<Components> holding;  // folders that keep something of their own content
  auto hold_parent = [&](const Components& c) {
    if (!c.empty()) holding.insert(Components(c.begin(), c.end() - 1));
  };
  for (std::size_t k = list.size(); k-- > 0;) {
    const auto& item = list[k];
    const Components& c = item.components;
    if (skipped[k]) {
      keep(kept, true, src.path(c));
      hold_parent(c);
      continue;
    }
    TV_CO_TRY(Taken t, co_await endpoint_take_moved(src, item, stamps[k]));
    if (t == Taken::Removed) continue;
    hold_parent(c);
    // A folder that stays only for what stays inside it says nothing of its own.
    if (t == Taken::NotEmpty && holding.count(c)) continue;
    keep(kept, false, src.path(c));
  }
  co_return Status{};
}

// True when a folder of the scanned source `list` holds the destination folder `dest`,
// reached through another place (the local disk and a session to this machine, or two
// sessions to one server): a hidden probe file made in `dest` shows up in that folder.
asio::awaitable<Result<bool>> reaches_into(const Endpoint& from, const std::string& source,
                                           const std::vector<TransferItem>& list, const Endpoint& to,
                                           const std::string& dest, JobProgress& p) {
  const Components none;
  OwnPart own;
  {
    // Made where the copy's top will be: a file under a fresh part name in `dest`.
    Tree top(to, endpoint_path_join(to, dest, {new_part_name()}));
    auto probe = co_await endpoint_create_part(top, none, 0600);
    // A folder that takes no new file takes no copy either: the copy will fail on its own.
    if (!probe) co_return false;
    own = probe->part;
    co_await probe->writer->abandon();
    co_await clear_abandoned_once(top, own.name, p);
  }
  const std::string probe_name = own.name;
  Tree src(from, source);
  bool found = false;
  if (from.local()) {
    LocalTree* t = &src.local();
    const std::vector<TransferItem>* l = &list;
    const std::string name = probe_name;
    auto job = [t, l, name]() -> Result<bool> {
      for (const auto& item : *l) {
        if (item.kind != ItemKind::Directory) continue;
        Components c = item.components;
        c.push_back(name);
        auto lock = t->lock();
        auto h = t->holder(c);
        if (!h) continue;
        struct stat st {};
        if (::fstatat(h->dir, h->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
      }
      return false;
    };
    auto r = co_await run_blocking(job);
    found = r && *r;
  } else {
    auto ex = co_await asio::this_coro::executor;
    std::deque<SftpReplySlot> asked;
    constexpr std::size_t kAhead = 64;
    std::size_t next = 0;
    while (!found && (next < list.size() || !asked.empty())) {
      while (asked.size() < kAhead && next < list.size()) {
        const auto& item = list[next++];
        if (item.kind != ItemKind::Directory) continue;
        const std::string p = sftp_path_join(src.path(item.components), probe_name);
        asked.push_back(from.client->start_request(SftpPacketWriter(kFxpLstat).str(p).finish(), ex));
      }
      if (asked.empty()) break;
      auto slot = std::move(asked.front());
      asked.pop_front();
      if (sftp_attrs_of(co_await slot->wait())) found = true;
    }
  }
  (void)co_await endpoint_remove_part(to, dest, own);
  co_return found;
}

// A move within one place: each source renamed into a free name of `dest`. `canon` holds the
// sources with their folders canonicalised, to tell one that already lies in `dest`.
asio::awaitable<Result<std::vector<std::string>>> rename_pass(const std::vector<std::string>& sources,
                                                              const std::vector<std::string>& canon,
                                                              const std::string& dest, const Endpoint& from,
                                                              const Endpoint& to, JobProgress& p) {
  auto already_there = [&](std::size_t i) { return endpoint_parent(from, canon[i]) == dest; };
  std::vector<std::string> created;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (p.cancelled()) co_return cancelled_error();
    const std::string& s = sources[i];
    if (already_there(i)) {
      created.push_back(to_valid_utf8(canon[i]));
      continue;
    }
    TV_CO_TRY(bool folder, co_await endpoint_is_dir(from, s));
    const std::string name = endpoint_base_name(from, s);
    const std::string target = co_await unique_dest_name(to, dest, name, folder);
    Status r = co_await endpoint_rename(from, s, target);
    if (!r) {
      const int why = r.error().os_error;
      // A rename that never replaces is not offered by every file system (they answer EINVAL,
      // ENOSYS or ENOTSUP): there, as across file systems, the move is a copy and a removal.
      const bool no_rename = why == EXDEV || why == EINVAL || why == ENOSYS || why == ENOTSUP;
      if (from.local() && r.error().code == ErrorCode::Io && no_rename) {
        // Another file system: what is left is copied and then removed, and the job reports
        // the whole move. Sources already in `dest` stay as they are there too.
        std::vector<std::string> rest;
        for (std::size_t j = i; j < sources.size(); ++j)
          if (!already_there(j)) rest.push_back(sources[j]);
        TV_CO_TRY(auto copied, co_await transfer_copy(rest, dest, from, to, TransferMode::Move, p));
        std::size_t next = 0;
        for (std::size_t j = i; j < sources.size(); ++j)
          created.push_back(already_there(j) ? to_valid_utf8(canon[j]) : copied[next++]);
        co_return created;
      }
      co_return std::move(r).error();
    }
    created.push_back(to_valid_utf8(target));
  }
  progress_report(p, true);
  co_return created;
}

asio::awaitable<Result<std::vector<std::string>>> transfer_body(TransferJob& job, JobProgress& p) {
  TV_CO_TRY(const std::string dest, co_await resolve_dest_dir(job.to, job.dest_dir));
  const bool one_place = same_place(job.from, job.to);
  std::vector<std::string> resolved, canon;
  for (const auto& text : job.sources) {
    TV_CO_TRY(std::string s, co_await resolve_source(job.from, text));
    if (one_place) {
      TV_CO_TRY(std::string c, co_await endpoint_canonical_item(job.from, s));
      if (lies_within(job.from, dest, c)) {
        TV_CO_TRY(bool folder, co_await endpoint_is_dir(job.from, s));
        if (folder) co_return AppError::into_itself(s);
      }
      canon.push_back(std::move(c));
    }
    resolved.push_back(std::move(s));
  }
  if (job.mode == TransferMode::Move && one_place)
    co_return co_await rename_pass(resolved, canon, dest, job.from, job.to, p);
  co_return co_await transfer_copy(resolved, dest, job.from, job.to, job.mode, p);
}

}  // namespace

asio::awaitable<Result<std::vector<std::string>>> transfer_copy(const std::vector<std::string>& sources,
                                                                const std::string& dest, const Endpoint& from,
                                                                const Endpoint& to, TransferMode mode,
                                                                JobProgress& p) {
  // Every source is scanned before the first byte is written, so "scanned" carries the totals
  // and a tree that cannot be copied whole is not begun.
  std::vector<std::vector<TransferItem>> lists;
  TransferEvent scanned;
  scanned.type = TransferEvent::Type::Scanned;
  for (const auto& s : sources) {
    if (p.cancelled()) co_return cancelled_error();
    TV_CO_TRY(auto list, co_await endpoint_scan(from, s));
    for (const auto& it : list) {
      if (it.kind != ItemKind::File) continue;
      scanned.total_bytes += it.size;
      ++scanned.total_files;
    }
    lists.push_back(std::move(list));
  }
  p.send(scanned);
  // Parts that earlier runs abandoned in the destination folder go, told by their locks (a
  // server's need its own clock, read once the job has made a file there).
  if (to.local() && p.swept_folders.insert(dest).second) co_await endpoint_clear_abandoned_parts(to, dest);
  if (to.local()) co_await clear_unfinished_once(to, std::nullopt, p);

  const bool move = mode == TransferMode::Move;
  // Two places may reach the same files (the local disk and a session to this machine, two
  // sessions to one server): a folder moved into itself that way would copy into itself.
  // A local move comes here when its rename crossed a mount, which a bind mount of the folder's
  // own subfolder does too: the probe is asked on the local disk as well.
  auto into_itself = [&](std::size_t i) -> asio::awaitable<Result<bool>> {
    const auto& list = lists[i];
    if (!move || list.empty() || list.front().kind != ItemKind::Directory) co_return false;
    co_return co_await reaches_into(from, sources[i], list, to, dest, p);
  };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    TV_CO_TRY(bool inside, co_await into_itself(i));
    if (inside) co_return AppError::into_itself(sources[i]);
  }
  std::vector<std::string> created;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& s = sources[i];
    const auto& list = lists[i];
    const bool folder = !list.empty() && list.front().kind == ItemKind::Directory;
    const std::string name = endpoint_base_name(from, s);
    const std::string target = co_await unique_dest_name(to, dest, name, folder);
    Tree src(from, s), dst(to, target);
    // A folder's copy is recorded before its top is made: should the job be killed, or cut off
    // before it can take its parts away, a later job finds them by the record. A record that
    // cannot be written costs only that.
    std::shared_ptr<UnfinishedCopy> record;
    if (folder) {
      const std::string place = unfinished_place(to.local(), to.alias);
      auto begin = [place, target] { return UnfinishedCopy::begin(place, target); };
      auto r = co_await run_blocking(begin);
      if (r) record = std::move(*r);
    }
    Made made;
    std::vector<bool> skipped_here;
    std::vector<FileStamp> stamps;
    std::string top_path = target;
    Status st = co_await copy_items(src, dst, list, move, p, made, skipped_here, stamps, top_path);
    if (st && record) co_await finish_record(record);
    if (!st) {
      // Only what this job made is taken away; whatever cannot be removed stays.
      const std::uint64_t left =
          co_await clean_after_failure(to, target, list, std::move(made), std::move(record), st.error());
      // A partly copied folder that stays is told apart from a whole one.
      if (left > 0 && folder) {
        std::uint64_t of = 0;
        for (const auto& it : list) of += it.kind == ItemKind::File;
        p.incomplete = TransferEvent::Incomplete{left, of, to_valid_utf8(target)};
      }
      co_return std::move(st).error();
    }
    if (move) {
      // Nothing goes before its copy is known to be there, outside the source.
      if (!co_await endpoint_exists(to, top_path)) co_return AppError::io(top_path, ENOENT);
      TV_CO_TRY(bool inside, co_await into_itself(i));
      if (inside) co_return AppError::into_itself(s);
      Status r = co_await remove_moved(src, list, skipped_here, stamps, p.kept);
      if (!r) co_return std::move(r).error();
    }
    created.push_back(to_valid_utf8(top_path));
  }
  progress_report(p, true);
  co_return created;
}

void transfer_launch(TransferJob job) {
  asio::co_spawn(asio::make_strand(runtime().executor()), transfer_run(std::move(job)), [](std::exception_ptr) {});
}

TransferHooks& transfer_hooks() {
  static TransferHooks h;
  return h;
}

asio::awaitable<void> transfer_run(TransferJob job) {
  JobProgress p;
  p.channel = job.channel;
  p.cancel = job.cancel;
  p.last_report = std::chrono::steady_clock::now();
  auto r = co_await transfer_body(job, p);
  job.transfers->remove(job.id);
  TransferEvent end;
  if (r) {
    end.type = TransferEvent::Type::Done;
    end.created = std::move(*r);
    end.skipped = p.skipped;
    end.kept = std::move(p.kept);
  } else {
    end.type = TransferEvent::Type::Failed;
    end.error = std::move(r).error();
    end.incomplete = std::move(p.incomplete);
  }
  end.unfinished = std::move(p.unfinished);
  p.send(end);
}

}  // namespace tv
