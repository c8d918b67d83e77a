#include "transfer/endpoint.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "app/text.hpp"
#include "fs/local_paths.hpp"
#include "ssh/sftp/errors.hpp"
#include "ssh/sftp/file_stream.hpp"
#include "ssh/sftp/paths.hpp"
#include "ssh/sftp/remote_ops.hpp"
#include "transfer/part_names.hpp"

namespace tv {

bool same_place(const Endpoint& a, const Endpoint& b) { return a.session == b.session; }

Tree::Tree(Endpoint ep, std::string top) : ep_(std::move(ep)), top_(std::move(top)) {
  if (ep_.local()) local_ = std::make_shared<LocalTree>(top_);
}

std::string Tree::path(const Components& c) const { return endpoint_path_join(ep_, top_, c); }

namespace {

// The server's answer that nothing is at the path.
bool no_such_file(const SftpFailure& f) { return f.kind == SftpFailure::Kind::Status && f.code == kFxNoSuchFile; }

AppError nothing_to_copy(std::string_view text) {
  return AppError::invalid_name(to_valid_utf8(text) + ": names nothing that can be copied");
}

std::string trim_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// A remote item as a scan entry; other kinds are not transferred.
Result<TransferItem> remote_item(const SftpAttrs& a, const std::string& path, const Components& c) {
  TransferItem it;
  it.components = c;
  if (a.permissions) it.mode = *a.permissions & 0777u;
  switch (sftp_entry_kind(a.permissions)) {
    case EntryKind::Symlink: it.kind = ItemKind::Symlink; break;
    case EntryKind::Directory: it.kind = ItemKind::Directory; break;
    case EntryKind::File:
      it.kind = ItemKind::File;
      it.size = a.size.value_or(0);
      it.mtime_ns = remote_stamp(a).mtime_ns;
      break;
    case EntryKind::Other: return AppError::unsupported(path);
  }
  return it;
}

// The names of a remote folder, "." and ".." left out, in ascending byte order. A name that
// would lead out of the folder (empty, holding "/" or NUL) fails the whole scan, so nothing is
// written for a tree the server describes falsely.
asio::awaitable<Result<std::vector<std::string>>> remote_names(SftpClientPtr client, std::string path) {
  auto list = co_await client->read_dir(path);
  if (!list) co_return sftp_error(path, std::move(list).failure());
  std::vector<std::string> names;
  for (auto& e : *list) {
    if (e.filename == "." || e.filename == "..") continue;
    if (!sftp_name_is_plain(e.filename))
      co_return AppError::invalid_name(to_valid_utf8(e.filename) + ": name from the server in " + to_valid_utf8(path));
    names.push_back(std::move(e.filename));
  }
  std::sort(names.begin(), names.end());
  co_return names;
}

// An LSTAT per item and a directory read per folder, depth first. The LSTATs of a folder's
// next entries go out together ahead of the walk (their answers are still taken in order, and
// the first failure ends the walk), so a folder of many small files does not cost a round trip
// per entry. The walk keeps its folders on the heap rather than on the call stack.
asio::awaitable<Result<std::vector<TransferItem>>> sftp_walk(SftpClientPtr client, std::string source) {
  constexpr std::size_t kAhead = 64;
  auto ex = co_await asio::this_coro::executor;
  std::vector<TransferItem> items;
  Components comps;
  struct Frame {
    std::string path;
    std::vector<std::string> names;
    std::size_t next = 0;             // the next name to walk
    std::deque<SftpReplySlot> ahead;  // LSTATs sent for names[next], names[next + 1], ...
  };
  std::vector<Frame> stack;
  auto ask_ahead = [&](Frame& f) {
    while (f.ahead.size() < kAhead && f.next + f.ahead.size() < f.names.size()) {
      const std::string p = sftp_path_join(f.path, f.names[f.next + f.ahead.size()]);
      f.ahead.push_back(client->start_request(SftpPacketWriter(kFxpLstat).str(p).finish(), ex));
    }
  };

  // The whole tree obeys the bound of one listing: a server can make up folders without end.
  const SftpListBound bound = sftp_list_bound();
  std::uint64_t name_bytes = 0;
  std::string path = source;
  auto attrs = co_await client->lstat(path);
  for (;;) {
    if (!attrs) co_return sftp_error(path, std::move(attrs).failure());
    TV_CO_TRY(auto item, remote_item(*attrs, path, comps));
    const bool dir = item.kind == ItemKind::Directory;
    if (items.size() >= bound.names) co_return sftp_error(source, sftp_list_over(bound, true, "tree"));
    items.push_back(std::move(item));
    if (dir) {
      TV_CO_TRY(auto names, co_await remote_names(client, path));
      for (const auto& n : names) name_bytes += n.size();
      if (name_bytes > bound.bytes) co_return sftp_error(source, sftp_list_over(bound, false, "tree"));
      stack.push_back(Frame{path, std::move(names), 0, {}});
      ask_ahead(stack.back());
    } else if (!comps.empty()) {
      comps.pop_back();
    }
    // The next item: the first name not yet walked, climbing out of finished folders.
    bool found = false;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < f.names.size()) {
        ask_ahead(f);
        SftpReplySlot slot = std::move(f.ahead.front());
        f.ahead.pop_front();
        comps.push_back(f.names[f.next]);
        path = sftp_path_join(f.path, f.names[f.next++]);
        ask_ahead(f);
        attrs = sftp_attrs_of(co_await slot->wait());
        found = true;
        break;
      }
      stack.pop_back();
      if (!comps.empty() && !stack.empty()) comps.pop_back();
    }
    if (!found) break;
  }
  co_return items;
}

}  // namespace

asio::awaitable<Result<std::string>> resolve_dest_dir(const Endpoint& ep, std::string text) {
  if (ep.local()) {
    TV_CO_TRY(auto canon, local_dir_check(text));
    co_return canon.native();
  }
  TV_CO_CHECK(remote_path_check(text));
  TV_CO_TRY(text, co_await sftp_shown_path_resolve(ep.client, std::move(text)));
  auto canon = co_await ep.client->realpath(text);
  if (!canon) co_return sftp_error(text, std::move(canon).failure());
  auto a = co_await ep.client->stat(*canon);
  if (!a) co_return sftp_error(*canon, std::move(a).failure());
  if (sftp_entry_kind(a->permissions) != EntryKind::Directory) co_return AppError::not_a_directory(*canon);
  co_return *canon;
}

asio::awaitable<Result<std::string>> resolve_source(const Endpoint& ep, std::string text) {
  if (ep.local()) {
    TV_CO_TRY(auto p, local_path_resolve(text));
    if (!path_split_last(p.native())) co_return nothing_to_copy(text);
    co_return p.native();
  }
  TV_CO_CHECK(remote_item_path_check(text));
  std::string trimmed = trim_slashes(text);
  if (!sftp_path_parent(trimmed)) co_return AppError::invalid_path(text);
  TV_CO_TRY(trimmed, co_await sftp_shown_path_resolve(ep.client, std::move(trimmed)));
  auto a = co_await ep.client->lstat(trimmed);
  if (!a) co_return sftp_error(trimmed, std::move(a).failure());
  co_return trimmed;
}

asio::awaitable<Result<std::string>> endpoint_canonical_item(const Endpoint& ep, std::string path) {
  if (ep.local()) co_return path;  // its folder is canonical already
  auto parent = sftp_path_parent(path);
  if (!parent) co_return path;
  auto canon = co_await ep.client->realpath(*parent);
  if (!canon) co_return sftp_error(*parent, std::move(canon).failure());
  co_return sftp_path_join(*canon, endpoint_base_name(ep, path));
}

asio::awaitable<bool> endpoint_exists(const Endpoint& ep, std::string path) {
  if (ep.local()) {
    struct stat st {};
    co_return ::lstat(path.c_str(), &st) == 0;
  }
  co_return co_await sftp_exists(ep.client, std::move(path));
}

asio::awaitable<Result<bool>> endpoint_is_dir(const Endpoint& ep, std::string path) {
  if (ep.local()) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) co_return AppError::io(path, errno);
    co_return S_ISDIR(st.st_mode);
  }
  auto a = co_await ep.client->lstat(path);
  if (!a) co_return sftp_error(path, std::move(a).failure());
  co_return sftp_entry_kind(a->permissions) == EntryKind::Directory;
}

asio::awaitable<Result<std::vector<TransferItem>>> endpoint_scan(const Endpoint& ep, std::string source) {
  if (ep.local()) {
    auto job = [source] { return local_scan_recursive(source); };
    co_return co_await run_blocking(job);
  }
  co_return co_await sftp_walk(ep.client, std::move(source));
}

std::string endpoint_path_join(const Endpoint& ep, const std::string& base, const Components& c) {
  if (ep.local()) return local_join(base, c);
  std::string out = base;
  for (const auto& n : c) out = sftp_path_join(out, n);
  return out;
}

std::string endpoint_base_name(const Endpoint& ep, const std::string& path) {
  if (ep.local()) {
    auto s = path_split_last(path);
    return s ? s->name : std::string();
  }
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const auto at = p.rfind('/');
  return std::string(at == std::string_view::npos ? p : p.substr(at + 1));
}

std::optional<std::string> endpoint_parent(const Endpoint& ep, const std::string& path) {
  if (ep.local()) {
    auto s = path_split_last(path);
    if (!s) return std::nullopt;
    return s->parent;
  }
  return sftp_path_parent(path);
}

std::pair<std::string, std::string> dest_name_split(const std::string& name, bool folder) {
  if (folder) return {name, ""};
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

asio::awaitable<std::string> unique_dest_name(const Endpoint& ep, std::string dir, std::string name, bool folder) {
  // Anything answering a metadata request takes the name, a dangling link too; a probe that
  // fails for any reason counts as free.
  auto taken = [&ep](const std::string& p) -> asio::awaitable<bool> {
    if (ep.local()) {
      struct stat st {};
      co_return ::lstat(p.c_str(), &st) == 0;
    }
    co_return co_await sftp_exists(ep.client, p);
  };
  std::string candidate = endpoint_path_join(ep, dir, {name});
  if (!co_await taken(candidate)) co_return candidate;
  const auto [stem, ext] = dest_name_split(name, folder);
  for (std::uint32_t n = 2;; ++n) {
    candidate = endpoint_path_join(ep, dir, {stem + " (" + std::to_string(n) + ")" + ext});
    if (!co_await taken(candidate)) co_return candidate;
  }
}

asio::awaitable<Result<std::unique_ptr<ByteReader>>> endpoint_open_read(Tree& tree, const TransferItem& item,
                                                                        bool read_ahead) {
  const std::string path = tree.path(item.components);
  if (tree.endpoint().local()) {
    struct Ahead {
      LocalOpened opened;
      std::string first;
      bool ended = false;
    };
    LocalTree* t = &tree.local();
    const Components* c = &item.components;
    // One byte past the size the scan saw, so the end of a file that has not grown is seen too.
    const std::size_t want = read_ahead ? static_cast<std::size_t>(std::min<std::uint64_t>(kReadAheadBytes, item.size + 1)) : 0;
    auto job = [t, c, want, path]() -> Result<Ahead> {
      TV_TRY(auto opened, local_open_file(*t, *c));
      Ahead a{std::move(opened), std::string(want, '\0')};
      std::size_t got = 0;
      while (got < want) {
        TV_TRY(auto n, local_read(a.opened.fd.get(), a.first.data() + got, want - got, path));
        if (n == 0) {
          a.ended = true;
          break;
        }
        got += n;
      }
      a.first.resize(got);
      return a;
    };
    TV_CO_TRY(auto ahead, co_await run_blocking(job));
    const FileStamp stamp = ahead.opened.stamp;
    co_return local_reader(std::move(ahead.opened.fd), path, ahead.opened.mode, stamp, std::move(ahead.first),
                           ahead.ended);
  }
  // What the file looks like as it is opened: asked together with the OPEN, so it costs no
  // round trip of its own.
  const SftpClientPtr& client = tree.endpoint().client;
  auto ex = co_await asio::this_coro::executor;
  SftpReplySlot look = client->start_request(SftpPacketWriter(kFxpLstat).str(path).finish(), ex);
  auto r = co_await SftpFileReader::open(client, path, item.size);
  auto attrs = sftp_attrs_of(co_await look->wait());
  if (!r) co_return sftp_error(path, std::move(r).failure());
  if (!attrs) co_return sftp_error(path, std::move(attrs).failure());
  co_return sftp_reader(std::move(*r), client, path, item.mode, remote_stamp(*attrs));
}

asio::awaitable<Result<std::unique_ptr<ByteWriter>>> endpoint_create_file(Tree& tree, const Components& c,
                                                                          std::uint32_t mode, bool hold) {
  const std::string path = tree.path(c);
  if (tree.endpoint().local()) {
    LocalTree* t = &tree.local();
    const Components* cp = &c;
    auto job = [t, cp, mode] { return local_create_file(*t, *cp, mode); };
    TV_CO_TRY(auto fd, co_await run_blocking(job));
    co_return local_writer(std::move(fd), path, hold);
  }
  SftpAttrs attrs;
  attrs.permissions = mode & 0777u;
  auto w = co_await SftpFileWriter::open(tree.endpoint().client, path, kFxfWrite | kFxfCreat | kFxfExcl, attrs);
  if (!w) co_return sftp_error(path, std::move(w).failure());
  co_return sftp_writer(std::move(*w), path);
}

std::string endpoint_part_path(const Tree& tree, const Components& c, const std::string& part) {
  const std::string at = tree.path(c);
  const auto folder = endpoint_parent(tree.endpoint(), at);
  return endpoint_path_join(tree.endpoint(), folder.value_or(at), {part});
}

asio::awaitable<Result<NewPart>> endpoint_create_part(Tree& tree, const Components& c, std::uint32_t mode, bool hold) {
  // Failures name the file being copied, not its part.
  const std::string shown = tree.path(c);
  if (tree.endpoint().local()) {
    LocalTree* t = &tree.local();
    const Components* cp = &c;
    auto job = [t, cp, mode] { return local_create_part(*t, *cp, mode); };
    TV_CO_TRY(auto made, co_await run_blocking(job));
    NewPart out;
    out.part.name = std::move(made.name);
    out.part.hold = std::make_shared<Fd>(std::move(made.hold));
    out.writer = local_writer(std::move(made.fd), shown, hold);
    co_return out;
  }
  const SftpClientPtr& client = tree.endpoint().client;
  SftpAttrs attrs;
  attrs.permissions = mode & 0777u;
  const std::uint32_t flags = kFxfWrite | kFxfCreat | kFxfExcl;
  for (int attempt = 0;; ++attempt) {
    NewPart out;
    out.part.name = new_part_name();
    const std::string path = endpoint_part_path(tree, c, out.part.name);
    auto w = co_await SftpFileWriter::open(client, path, flags, attrs);
    if (w) {
      out.writer = sftp_writer(std::move(*w), shown);
      co_return out;
    }
    // A name drawn twice is another token's turn; whatever holds it is left alone.
    if (attempt >= 3 || !co_await sftp_exists(client, path)) co_return sftp_error(shown, std::move(w).failure());
  }
}

asio::awaitable<Result<Published>> endpoint_publish(Tree& tree, const Components& c, const OwnPart& part) {
  const Endpoint& ep = tree.endpoint();
  const std::string wanted = tree.path(c);
  const auto folder = endpoint_parent(ep, wanted).value_or(wanted);
  const std::string name = endpoint_base_name(ep, wanted);
  const std::string from = endpoint_path_join(ep, folder, {part.name});
  Published out;
  if (ep.local()) {
    struct stat st {};
    if (::fstat(part.hold->get(), &st) != 0) co_return AppError::io(wanted, errno);
    out.stamp = local_stamp(st);
  } else {
    // The part must still be the file the job wrote: as far as a server tells, a plain file of
    // the size written.
    auto a = co_await ep.client->lstat(from);
    if (!a) co_return sftp_error(wanted, std::move(a).failure());
    if (sftp_entry_kind(a->permissions) != EntryKind::File || a->size.value_or(0) != part.written)
      co_return AppError::io_own(wanted, EAGAIN, "the file being written was taken away by another program");
    // A rename keeps the time: what the file looks like under its name.
    out.stamp = remote_stamp(*a);
  }
  std::string target = wanted;
  // The name was free when the copy began; when someone has taken it since, the next free one.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string final_name = endpoint_base_name(ep, target);
    if (ep.local()) {
      LocalTree* t = &tree.local();
      TV_CO_TRY(bool done, local_publish(*t, c, part.name, part.hold->get(), final_name));
      if (done) {
        out.path = target;
        co_return out;
      }
    } else {
      // A plain RENAME never replaces an existing item.
      auto r = co_await ep.client->rename(from, target);
      if (r) {
        out.path = target;
        co_return out;
      }
      if (!co_await sftp_exists(ep.client, target)) co_return sftp_error(target, std::move(r).failure());
    }
    target = co_await unique_dest_name(ep, folder, name, false);
  }
  co_return AppError::already_exists(wanted);
}

asio::awaitable<Status> endpoint_remove_part(const Endpoint& ep, std::string folder, OwnPart part) {
  if (ep.local()) {
    if (!part.hold) co_return Status{};
    auto job = [folder, part]() -> Status {
      LocalTree t(local_join(folder, {part.name}));
      return local_remove_part(t, {}, part.name, part.hold->get());
    };
    co_return co_await run_blocking(job);
  }
  const std::string path = sftp_path_join(folder, part.name);
  auto r = co_await ep.client->remove(path);
  if (!r && !no_such_file(r.failure()))
    co_return sftp_error(path, std::move(r).failure());
  co_return Status{};
}

asio::awaitable<std::optional<std::int64_t>> endpoint_made_time(const Endpoint& ep, std::string folder,
                                                                std::string name) {
  if (ep.local()) co_return std::nullopt;
  auto a = co_await ep.client->lstat(sftp_path_join(folder, name));
  if (!a || !a->mtime) co_return std::nullopt;
  co_return remote_stamp(*a).mtime_ns;
}

namespace {

// The parts among a server folder's entries that nobody has written for kAbandonedRemotePartAge
// by the server's clock, and that a second look finds unchanged, removed. Answers how many parts
// stay (in use, too recent, or not removable).
asio::awaitable<std::size_t> clear_remote_parts(const SftpClientPtr& client, const std::string& folder,
                                                const std::vector<SftpName>& entries, std::int64_t server_now) {
  const std::int64_t age_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kAbandonedRemotePartAge).count();
  std::size_t stay = 0;
  for (const auto& e : entries) {
    if (!is_part_name(e.filename) || sftp_entry_kind(e.attrs.permissions) != EntryKind::File) continue;
    ++stay;
    const FileStamp seen = remote_stamp(e.attrs);
    if (!seen.mtime_ns || *seen.mtime_ns + age_ns > server_now) continue;
    // Looked at again: a part that grew or was written since the listing is in use.
    const std::string path = sftp_path_join(folder, e.filename);
    auto a = co_await client->lstat(path);
    if (!a || sftp_entry_kind(a->permissions) != EntryKind::File || remote_stamp(*a) != seen) continue;
    if (co_await client->remove(path)) --stay;
  }
  co_return stay;
}

}  // namespace

asio::awaitable<void> endpoint_clear_abandoned_parts(const Endpoint& ep, std::string folder,
                                                     std::optional<std::int64_t> server_now) {
  if (ep.local()) {
    auto job = [folder]() -> Status {
      auto dir = local_open_dir_nofollow(folder, O_RDONLY);
      if (dir) (void)local_clear_abandoned_parts(dir->get());
      return Status{};
    };
    (void)co_await run_blocking(job);
    co_return;
  }
  // Without the server's own time nothing on it can be told old.
  if (!server_now) co_return;
  auto list = co_await ep.client->read_dir(folder);
  if (!list) co_return;
  (void)co_await clear_remote_parts(ep.client, folder, *list, *server_now);
}

asio::awaitable<bool> endpoint_clear_abandoned_parts_below(const Endpoint& ep, std::string top,
                                                           std::optional<std::int64_t> server_now) {
  if (ep.local()) {
    auto job = [top]() -> Status {
      (void)local_clear_abandoned_parts_below(top);
      return Status{};
    };
    (void)co_await run_blocking(job);
    co_return true;
  }
  if (!server_now) co_return false;
  const SftpClientPtr& client = ep.client;
  // The top itself, not followed: what stands at its name now may be a link somewhere else.
  auto a = co_await client->lstat(top);
  if (!a) co_return no_such_file(a.failure());
  if (sftp_entry_kind(a->permissions) != EntryKind::Directory) co_return true;
  std::deque<std::string> folders{top};
  bool clear = true;
  while (!folders.empty()) {
    const std::string folder = std::move(folders.front());
    folders.pop_front();
    auto list = co_await client->read_dir(folder);
    if (!list) {
      if (!no_such_file(list.failure())) clear = false;
      continue;
    }
    for (const auto& e : *list)
      if (e.filename != "." && e.filename != ".." && sftp_entry_kind(e.attrs.permissions) == EntryKind::Directory)
        folders.push_back(sftp_path_join(folder, e.filename));
    if (co_await clear_remote_parts(client, folder, *list, *server_now) > 0) clear = false;
  }
  co_return clear;
}

asio::awaitable<Result<Taken>> endpoint_take_moved(Tree& tree, const TransferItem& item, FileStamp copied) {
  if (tree.endpoint().local()) {
    LocalTree* t = &tree.local();
    const TransferItem* it = &item;
    auto job = [t, it, copied] { return local_take_moved(*t, *it, copied); };
    co_return co_await run_blocking(job);
  }
  const SftpClientPtr& client = tree.endpoint().client;
  const std::string path = tree.path(item.components);
  auto a = co_await client->lstat(path);
  if (!a) {
    if (no_such_file(a.failure())) co_return Taken::Removed;
    co_return sftp_error(path, std::move(a).failure());
  }
  const EntryKind kind = sftp_entry_kind(a->permissions);
  switch (item.kind) {
    case ItemKind::File:
      if (kind != EntryKind::File || remote_stamp(*a) != copied) co_return Taken::Changed;
      break;
    case ItemKind::Symlink:
      if (kind != EntryKind::Symlink) co_return Taken::Changed;
      break;
    case ItemKind::Directory: {
      if (kind != EntryKind::Directory) co_return Taken::Changed;
      auto r = co_await client->rmdir(path);
      if (r || no_such_file(r.failure())) co_return Taken::Removed;
      // Servers do not say why a folder stays; one that still holds entries is not empty.
      auto list = co_await client->read_dir(path);
      if (list) {
        for (const auto& e : *list)
          if (e.filename != "." && e.filename != "..") co_return Taken::NotEmpty;
      }
      co_return sftp_error(path, std::move(r).failure());
    }
  }
  auto r = co_await client->remove(path);
  if (!r && !no_such_file(r.failure())) co_return sftp_error(path, std::move(r).failure());
  co_return Taken::Removed;
}

asio::awaitable<Status> endpoint_create_dir(Tree& tree, const Components& c) {
  if (tree.endpoint().local()) {
    LocalTree* t = &tree.local();
    const Components* cp = &c;
    auto job = [t, cp] { return local_make_dir(*t, *cp); };
    co_return co_await run_blocking(job);
  }
  const std::string path = tree.path(c);
  auto r = co_await tree.endpoint().client->mkdir(path);
  if (!r) co_return sftp_error(path, std::move(r).failure());
  co_return Status{};
}

asio::awaitable<bool> local_copy_symlink(Tree& from, Tree& to, const Components& c) {
  if (!from.endpoint().local() || !to.endpoint().local()) co_return false;
  co_return local_copy_link(from.local(), to.local(), c);
}

asio::awaitable<Status> endpoint_sync_dir(Tree& tree, const Components& c, bool top_folder) {
  if (!tree.endpoint().local()) co_return Status{};
  LocalTree* t = &tree.local();
  const Components* cp = &c;
  auto job = [t, cp, top_folder] { return top_folder ? local_sync_top_folder(*t) : local_sync_dir(*t, *cp); };
  co_return co_await run_blocking(job);
}

asio::awaitable<Status> endpoint_rename(const Endpoint& ep, std::string from, std::string to) {
  if (ep.local()) {
    LocalTree a(from), b(to);
    co_return local_rename_top(a, b);
  }
  auto r = co_await ep.client->rename(from, to);
  if (!r) co_return sftp_error(from, std::move(r).failure());
  co_return Status{};
}

}  // namespace tv
