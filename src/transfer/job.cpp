#include "transfer/job.hpp"

#include <cerrno>

#include "app/text.hpp"
#include "transfer/file_window.hpp"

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

// What one source's copy has made so far, to be taken away again if it fails.
struct Made {
  bool top = false;
  std::optional<LocalIdentity> identity;
};

asio::awaitable<void> mark_made(Tree& dst, Made& made) {
  if (made.top) co_return;
  made.top = true;
  const Components none;
  made.identity = co_await endpoint_identity(dst, none);
}

// One file, read and written in 256 KiB chunks in turn. Nothing existing is ever opened for
// writing; with `sync` the copy is on disk before this answers.
asio::awaitable<Status> copy_file(Tree& src, Tree& dst, const TransferItem& item, bool sync, JobProgress& p,
                                  Made& made) {
  // Between this machine and a server, small files are read and written whole.
  const bool across = src.endpoint().local() != dst.endpoint().local();
  TV_CO_TRY(auto reader, co_await endpoint_open_read(src, item, across));
  // At most the source's permission bits, so a private file stays private.
  const std::uint32_t mode = reader->mode().value_or(0600) & 0777u;
  auto created = co_await endpoint_create_file(dst, item.components, mode, across);
  if (!created) {
    co_await reader->close();
    co_return std::move(created).error();
  }
  auto writer = std::move(*created);
  if (item.components.empty()) co_await mark_made(dst, made);

  std::optional<AppError> failed;
  if (reader->local_fd() >= 0 && writer->local_fd() >= 0) {
    // Both on this machine: the whole file in one task on the blocking pool.
    JobProgress* pp = &p;
    const int in = reader->local_fd(), out = writer->local_fd();
    const std::string from = src.path(item.components), to = dst.path(item.components);
    auto job = [pp, in, out, from, to]() -> Status {
      auto check = [pp]() -> Status {
        if (pp->cancelled()) return cancelled_error();
        return {};
      };
      auto done = [pp](std::size_t n) {
        pp->done_bytes += n;
        progress_report(*pp, false);
      };
      return local_copy_chunks(in, out, from, to, kTransferChunk, check, done);
    };
    Status copied = co_await run_blocking(job);
    if (copied) {
      Status fin = co_await writer->finish(sync);
      co_await reader->close();
      co_return fin;
    }
    failed = std::move(copied).error();
    co_await writer->abandon();
    co_await reader->close();
    co_return std::move(*failed);
  }

  std::vector<char> buf(kTransferChunk, '\0');
  for (;;) {
    if (p.cancelled()) {
      failed = cancelled_error();
      break;
    }
    auto n = co_await reader->read(buf.data(), buf.size());
    if (!n) {
      failed = std::move(n).error();
      break;
    }
    if (*n == 0) {
      Status fin = co_await writer->finish(sync);
      co_await reader->close();
      co_return fin;
    }
    Status w = co_await writer->write(buf.data(), *n);
    if (!w) {
      failed = std::move(w).error();
      break;
    }
    p.done_bytes += *n;
    progress_report(p, false);
  }
  co_await writer->abandon();
  co_await reader->close();
  co_return std::move(*failed);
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
// counted in `skipped_here`. Folders are made in list order before anything inside them; small
// files are copied several at a time (see FileWindow), and nothing of them runs any more when
// this answers.
asio::awaitable<Status> copy_items(Tree& src, Tree& dst, const std::vector<TransferItem>& list, bool move,
                                   JobProgress& p, Made& made, std::uint64_t& skipped_here) {
  const bool both_local = src.endpoint().local() && dst.endpoint().local();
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
        if (s && c.empty()) co_await mark_made(dst, made);
        break;
      }
      case ItemKind::File: {
        auto one = [&src, &dst, &item, move, &p, &made]() -> asio::awaitable<Status> {
          Status copied = co_await copy_file(src, dst, item, move, p, made);
          if (copied) {
            ++p.done_files;
            progress_report(p, false);
          }
          co_return copied;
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
        if (ok && c.empty()) co_await mark_made(dst, made);
        if (!ok) {
          ++p.skipped;
          ++skipped_here;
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
      if (from.local() && r.error().code == ErrorCode::Io && r.error().os_error == EXDEV) {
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

  const bool move = mode == TransferMode::Move;
  std::vector<std::string> created;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& s = sources[i];
    const auto& list = lists[i];
    const bool folder = !list.empty() && list.front().kind == ItemKind::Directory;
    const std::string name = endpoint_base_name(from, s);
    const std::string target = co_await unique_dest_name(to, dest, name, folder);
    Tree src(from, s), dst(to, target);
    Made made;
    std::uint64_t skipped_here = 0;
    Status st = co_await copy_items(src, dst, list, move, p, made, skipped_here);
    if (!st) {
      // Only what this job made is taken away; whatever cannot be removed stays.
      if (made.top) (void)co_await endpoint_remove_made(to, target, made.identity);
      co_return std::move(st).error();
    }
    // A source whose links were not reproduced is kept whole: removing it would lose them.
    if (move && skipped_here == 0) {
      Status r = co_await endpoint_remove(from, s);
      if (!r) co_return std::move(r).error();
    }
    created.push_back(to_valid_utf8(target));
  }
  progress_report(p, true);
  co_return created;
}

void transfer_launch(TransferJob job) {
  asio::co_spawn(asio::make_strand(runtime().executor()), transfer_run(std::move(job)), [](std::exception_ptr) {});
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
  } else {
    end.type = TransferEvent::Type::Failed;
    end.error = std::move(r).error();
  }
  p.send(end);
}

}  // namespace tv
