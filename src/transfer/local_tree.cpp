#include "transfer/local_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fs/local_paths.hpp"

namespace tv {

namespace {

constexpr int kWalk = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names of a folder's entries in ascending byte order. An entry the system cannot
// deliver ends the reading; the entries read so far are kept.
Result<std::vector<std::string>> entry_names(int dir, const std::string& path) {
  const int dup = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return AppError::io(path, errno);
  DIR* d = ::fdopendir(dup);
  if (!d) {
    const int e = errno;
    ::close(dup);
    return AppError::io(path, e);
  }
  std::vector<std::string> names;
  while (dirent* de = ::readdir(d)) {
    const std::string n = de->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::int64_t local_mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

FileStamp local_stamp(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_size), local_mtime_ns(st)};
}

std::string local_join(const std::string& top, const Components& c) {
  std::string out = top;
  for (const auto& n : c) {
    if (out.empty() || out.back() != '/') out += '/';
    out += n;
  }
  return out;
}

Result<Fd> local_open_dir_nofollow(const std::string& abs, int flags) {
  if (abs.empty() || abs.front() != '/') return AppError::io(abs, EINVAL);
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < abs.size();) {
    const auto slash = abs.find('/', at);
    const auto end = slash == std::string::npos ? abs.size() : slash;
    if (end > at) parts.push_back(abs.substr(at, end - at));
    at = end + 1;
  }
  Fd cur(::open("/", (parts.empty() ? flags : O_PATH) | O_DIRECTORY | O_CLOEXEC));
  if (!cur.ok()) return AppError::io(abs, errno);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const int f = i + 1 == parts.size() ? flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC : kWalk;
    Fd next(::openat(cur.get(), parts[i].c_str(), f));
    if (!next.ok()) return AppError::io(abs, errno);
    cur = std::move(next);
  }
  return cur;
}

LocalTree::LocalTree(std::string top) : top_(std::move(top)) {
  if (auto s = path_split_last(top_)) {
    top_folder_ = s->parent;
    top_name_ = s->name;
  }
}

Result<LocalTree::Holder> LocalTree::holder(const Components& c) {
  if (top_name_.empty() || top_folder_.empty() || top_folder_.front() != '/') return AppError::io(top_, EINVAL);
  if (chain_.empty()) {
    auto f = local_open_dir_nofollow(top_folder_, O_PATH);
    if (!f) return AppError::io(path(c), f.error().os_error);
    chain_.push_back(std::move(*f));
  }
  // The folders on the way: the top, then every component but the item's own name.
  const std::size_t need = c.size();
  auto name_at = [&](std::size_t i) -> const std::string& { return i == 0 ? top_name_ : c[i - 1]; };
  std::size_t common = 0;
  while (common < names_.size() && common < need && names_[common] == name_at(common)) ++common;
  chain_.resize(common + 1);
  names_.resize(common);
  while (names_.size() < need) {
    const std::string& n = name_at(names_.size());
    Fd next(::openat(chain_.back().get(), n.c_str(), kWalk));
    if (!next.ok()) return AppError::io(path(c), errno);
    chain_.push_back(std::move(next));
    names_.push_back(n);
  }
  return Holder{chain_.back().get(), c.empty() ? top_name_ : c.back()};
}

Result<std::vector<TransferItem>> local_scan_recursive(const std::string& source) {
  LocalTree tree(source);
  TV_TRY(auto top, tree.holder({}));
  std::vector<TransferItem> items;
  Components comps;

  // Appends the item at `comps`; true when it is a folder to descend into.
  auto add = [&](int dir, const std::string& name) -> Result<bool> {
    struct stat st {};
    const std::string p = tree.path(comps);
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return AppError::io(p, errno);
    TransferItem it;
    it.components = comps;
    it.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    if (S_ISLNK(st.st_mode)) {
      it.kind = ItemKind::Symlink;
    } else if (S_ISREG(st.st_mode)) {
      it.kind = ItemKind::File;
      it.size = static_cast<std::uint64_t>(st.st_size);
      it.mtime_ns = local_mtime_ns(st);
    } else if (S_ISDIR(st.st_mode)) {
      it.kind = ItemKind::Directory;
    } else {
      return AppError::unsupported(p);
    }
    items.push_back(std::move(it));
    return S_ISDIR(st.st_mode);
  };

  // The walk keeps its folders here rather than on the call stack.
  struct Frame {
    Fd dir;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto descend = [&](int parent, const std::string& name) -> Status {
    const std::string p = tree.path(comps);
    Fd d(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d.ok()) return AppError::io(p, errno);
    TV_TRY(auto names, entry_names(d.get(), p));
    stack.push_back(Frame{std::move(d), std::move(names), 0});
    return {};
  };

  TV_TRY(bool is_dir, add(top.dir, top.name));
  if (is_dir) TV_CHECK(descend(top.dir, top.name));
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.names.size()) {
      const std::string name = f.names[f.next++];
      const int dir = f.dir.get();
      comps.push_back(name);
      TV_TRY(bool sub, add(dir, name));
      if (sub) {
        TV_CHECK(descend(dir, name));
      } else {
        comps.pop_back();
      }
      continue;
    }
    stack.pop_back();
    if (!comps.empty()) comps.pop_back();
  }
  return items;
}

Result<LocalOpened> local_open_file(LocalTree& tree, const Components& c) {
  const std::string p = tree.path(c);
  auto lock = tree.lock();
  TV_TRY(auto h, tree.holder(c));
  Fd fd(::openat(h.dir, h.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  lock.unlock();
  if (!fd.ok()) return AppError::io(p, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return AppError::io(p, errno);
  if (!S_ISREG(st.st_mode)) return AppError::unsupported(p);
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  // Read once from start to end: the kernel may read ahead further.
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return LocalOpened{std::move(fd), static_cast<std::uint32_t>(st.st_mode & 0777), local_stamp(st)};
}

Result<Fd> local_create_file(LocalTree& tree, const Components& c, std::uint32_t mode) {
  const std::string p = tree.path(c);
  auto lock = tree.lock();
  TV_TRY(auto h, tree.holder(c));
  Fd fd(::openat(h.dir, h.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 static_cast<mode_t>(mode & 0777)));
  if (!fd.ok()) return AppError::io(p, errno);
  return fd;
}

Result<Fd> local_create_part(LocalTree& tree, const Components& c, const std::string& part, std::uint32_t mode) {
  auto lock = tree.lock();
  TV_TRY(auto h, tree.holder(c));
  // Failures name the file being copied, not its part.
  const std::string p = tree.path(c);
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0;; ++attempt) {
    Fd fd(::openat(h.dir, part.c_str(), flags, static_cast<mode_t>(mode & 0777)));
    if (fd.ok()) return fd;
    if (errno != EEXIST || attempt > 0) return AppError::io(p, errno);
    struct stat st {};
    if (::fstatat(h.dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return AppError::io(p, EEXIST);
    if (::unlinkat(h.dir, part.c_str(), 0) != 0 && errno != ENOENT) return AppError::io(p, errno);
  }
}

Result<bool> local_publish(LocalTree& tree, const Components& c, const std::string& part,
                           const std::string& final_name) {
  auto lock = tree.lock();
  TV_TRY(auto h, tree.holder(c));
  const std::string at = tree.path(c);
  if (::renameat2(h.dir, part.c_str(), h.dir, final_name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return AppError::io(at, errno);
  // A file system without the exclusive rename: a second name, which is never made over an
  // existing one, then the part's own name goes.
  if (::linkat(h.dir, part.c_str(), h.dir, final_name.c_str(), 0) != 0) {
    if (errno == EEXIST) return false;
    return AppError::io(at, errno);
  }
  (void)::unlinkat(h.dir, part.c_str(), 0);
  return true;
}

Status local_remove_part(LocalTree& tree, const Components& c, const std::string& part) {
  auto lock = tree.lock();
  TV_TRY(auto h, tree.holder(c));
  if (::unlinkat(h.dir, part.c_str(), 0) != 0 && errno != ENOENT) return AppError::io(tree.path(c), errno);
  return {};
}

Result<Taken> local_take_moved(LocalTree& tree, const TransferItem& item, const FileStamp& copied) {
  const std::string p = tree.path(item.components);
  auto lock = tree.lock();
  auto h = tree.holder(item.components);
  if (!h) {
    // A folder on the way that is gone took the item with it.
    if (h.error().os_error == ENOENT) return Taken::Removed;
    return std::move(h).error();
  }
  struct stat st {};
  if (::fstatat(h->dir, h->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Taken::Removed;
    return AppError::io(p, errno);
  }
  switch (item.kind) {
    case ItemKind::File:
      if (!S_ISREG(st.st_mode) || local_stamp(st) != copied) return Taken::Changed;
      break;
    case ItemKind::Symlink:
      if (!S_ISLNK(st.st_mode)) return Taken::Changed;
      break;
    case ItemKind::Directory:
      if (!S_ISDIR(st.st_mode)) return Taken::Changed;
      if (::unlinkat(h->dir, h->name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return Taken::Removed;
      if (errno == ENOTEMPTY || errno == EEXIST) return Taken::NotEmpty;
      return AppError::io(p, errno);
  }
  if (::unlinkat(h->dir, h->name.c_str(), 0) != 0 && errno != ENOENT) return AppError::io(p, errno);
  return Taken::Removed;
}

Status local_make_dir(LocalTree& tree, const Components& c) {
  const std::string p = tree.path(c);
  auto lock = tree.lock();
  TV_TRY(auto h, tree.holder(c));
  if (::mkdirat(h.dir, h.name.c_str(), 0777) != 0) return AppError::io(p, errno);
  return {};
}

bool local_copy_link(LocalTree& from, LocalTree& to, const Components& c) {
  auto from_lock = from.lock();
  auto hf = from.holder(c);
  if (!hf) return false;
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(hf->dir, hf->name.c_str(), target.data(), target.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  from_lock.unlock();
  auto to_lock = to.lock();
  auto ht = to.holder(c);
  if (!ht) return false;
  return ::symlinkat(target.c_str(), ht->dir, ht->name.c_str()) == 0;
}

std::optional<LocalIdentity> local_identity(LocalTree& tree, const Components& c) {
  auto lock = tree.lock();
  auto h = tree.holder(c);
  if (!h) return std::nullopt;
  struct stat st {};
  if (::fstatat(h->dir, h->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return LocalIdentity{st.st_dev, st.st_ino};
}

Status local_sync_dir(LocalTree& tree, const Components& c) {
  const std::string p = tree.path(c);
  auto lock = tree.lock();
  TV_TRY(auto h, tree.holder(c));
  Fd d(::openat(h.dir, h.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  lock.unlock();
  if (!d.ok()) return AppError::io(p, errno);
  if (::fsync(d.get()) != 0) return AppError::io(p, errno);
  return {};
}

Status local_sync_top_folder(LocalTree& tree) {
  auto lock = tree.lock();
  TV_TRY(auto h, tree.holder({}));
  Fd d(::openat(h.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  lock.unlock();
  if (!d.ok() || ::fsync(d.get()) != 0) return AppError::io(tree.top(), errno);
  return {};
}

Status local_rename_top(LocalTree& from, LocalTree& to) {
  auto from_lock = from.lock();
  auto to_lock = to.lock();
  TV_TRY(auto hf, from.holder({}));
  TV_TRY(auto ht, to.holder({}));
  if (::renameat2(hf.dir, hf.name.c_str(), ht.dir, ht.name.c_str(), RENAME_NOREPLACE) != 0)
    return AppError::io(from.top(), errno);
  return {};
}

Status local_copy_chunks(int in, int out, const std::string& src, const std::string& dst, std::size_t chunk,
                         const std::function<Status()>& check, const std::function<void(std::size_t)>& done) {
  bool in_kernel = true;
  std::vector<char> buf;
  for (;;) {
    TV_CHECK(check());
    std::size_t n = 0;
    if (in_kernel) {
      const ssize_t got = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        // Not offered between these files, or a failure: the chunk is done again by hand,
        // which also tells which side failed.
        in_kernel = false;
        continue;
      }
      n = static_cast<std::size_t>(got);
    } else {
      if (buf.empty()) buf.assign(chunk, '\0');
      TV_TRY(n, local_read(in, buf.data(), buf.size(), src));
      if (n > 0) TV_CHECK(local_write_all(out, buf.data(), n, dst));
    }
    if (n == 0) return {};
    done(n);
  }
}

Result<std::size_t> local_read(int fd, char* buf, std::size_t n, const std::string& path) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return AppError::io(path, errno);
  }
}

Status local_write_all(int fd, const char* buf, std::size_t n, const std::string& path) {
  std::size_t at = 0;
  while (at < n) {
    const ssize_t put = ::write(fd, buf + at, n - at);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return AppError::io(path, errno);
    if (put == 0) return AppError::io(path, EIO);
    at += static_cast<std::size_t>(put);
  }
  return {};
}

}  // namespace tv
