#include "transfer/local_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "fs/local_paths.hpp"
#include "transfer/part_names.hpp"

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
  // The copy shares its position with `dir`: an earlier reading left it at the end.
  ::rewinddir(d);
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

bool local_same_file(const struct stat& st, int hold) {
  struct stat own {};
  return ::fstat(hold, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino;
}

namespace {

// The part's lock: whoever holds it writes the part, and nobody else may take the part away.
bool lock_part(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// The file `fd` given the name `name` in `dir`; EEXIST when the name is taken.
bool link_open_file(int fd, int dir, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The name `name` in `dir` still names the open file `fd`.
bool still_names(int dir, const std::string& name, int fd) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && local_same_file(st, fd);
}

// A part made under a drawn name, already locked, renamed to a name bound to it, so that once
// its job is gone a later job can tell it for an abandoned part of the program's own. Nothing
// is ever replaced: a bound name that is taken is drawn again. The part's bound name, or none
// when the file system can do neither an exclusive rename nor a link (it keeps its first name,
// which no job ever clears).
std::optional<std::string> bind_named_part(int dir, const std::string& name, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string bound = bound_part_name(st.st_dev, st.st_ino);
    if (::renameat2(dir, name.c_str(), dir, bound.c_str(), RENAME_NOREPLACE) == 0) return bound;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::nullopt;
    // Without the exclusive rename: a second name for the open file, never made over an existing
    // one, then the first name goes while it is still this file.
    if (!link_open_file(fd, dir, bound)) {
      if (errno == EEXIST) continue;
      if (!still_names(dir, name, fd) || ::linkat(dir, name.c_str(), dir, bound.c_str(), 0) != 0) {
        if (errno == EEXIST) continue;
        return std::nullopt;
      }
    }
    if (!still_names(dir, bound, fd)) return std::nullopt;
    if (still_names(dir, name, fd) && ::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      // Two names would leave the first beside the published file: the part keeps its first one.
      if (still_names(dir, bound, fd)) (void)::unlinkat(dir, bound.c_str(), 0);
      return std::nullopt;
    }
    return bound;
  }
  return std::nullopt;
}

}  // namespace

Result<LocalPart> local_create_part(LocalTree& tree, const Components& c, std::uint32_t mode) {
  auto lock = tree.lock();
  TV_TRY(auto h, tree.holder(c));
  // Failures name the file being copied, not its part.
  const std::string p = tree.path(c);
  const mode_t bits = static_cast<mode_t>(mode & 0777);
  // An unnamed file, locked, then named: no other job ever sees the part unlocked.
  bool unnamed = true;
  for (int attempt = 0; attempt < 16; ++attempt) {
    LocalPart part;
    // A part's name is bound to it only once it is locked: until then it is under a drawn name,
    // which never fits, so no other job clears it.
    part.name = new_part_name();
    if (unnamed) {
      part.fd = Fd(::openat(h.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, bits));
      struct stat st {};
      if (!part.fd.ok()) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return AppError::io(p, errno);
        unnamed = false;
      } else {
        if (!lock_part(part.fd.get()) || ::fstat(part.fd.get(), &st) != 0) return AppError::io(p, errno);
        part.name = bound_part_name(st.st_dev, st.st_ino);
        if (!link_open_file(part.fd.get(), h.dir, part.name)) {
          if (errno == EEXIST) continue;
          // Without /proc, or a file system that links no unnamed file: named as it is made.
          unnamed = false;
        }
      }
    }
    if (!unnamed) {
      part.fd = Fd(::openat(h.dir, part.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits));
      if (!part.fd.ok()) {
        if (errno == EEXIST) continue;
        return AppError::io(p, errno);
      }
      if (!lock_part(part.fd.get())) {
        const int e = errno;
        if (still_names(h.dir, part.name, part.fd.get())) (void)::unlinkat(h.dir, part.name.c_str(), 0);
        return AppError::io(p, e);
      }
      // Locked, it gets its bound name: a part its job leaves when it is killed is cleared by a
      // later one, and no cleaner ever sees it bound and unlocked (should a cleaner ever take it,
      // the check before the part gets its final name finds that out). A kill between its making
      // and this rename still leaves it under its drawn name for good, as does one between the
      // link that stands in for the rename and the first name's removal: the narrowest window
      // there is without unnamed files.
      if (auto bound = bind_named_part(h.dir, part.name, part.fd.get())) part.name = std::move(*bound);
    }
    part.hold = Fd(::fcntl(part.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!part.hold.ok()) {
      const int e = errno;
      (void)::unlinkat(h.dir, part.name.c_str(), 0);
      return AppError::io(p, e);
    }
    return part;
  }
  return AppError::io(p, EEXIST);
}

namespace {

// The name `part` in `dir` still names the file `hold` has open.
Status still_own_part(int dir, const std::string& part, int hold, const std::string& shown) {
  struct stat st {};
  if (::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) return AppError::io(shown, errno);
  if (st.st_nlink == 0 || !S_ISREG(st.st_mode) || !local_same_file(st, hold))
    return AppError::io_own(shown, EAGAIN, "the file being written was taken away by another program");
  return {};
}

}  // namespace

Result<bool> local_publish(LocalTree& tree, const Components& c, const std::string& part, int hold,
                           const std::string& final_name) {
  auto lock = tree.lock();
  TV_TRY(auto h, tree.holder(c));
  const std::string at = tree.path(c);
  TV_CHECK(still_own_part(h.dir, part, hold, at));
  if (::renameat2(h.dir, part.c_str(), h.dir, final_name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return AppError::io(at, errno);
  // A file system without the exclusive rename: a second name for the open file itself, which is
  // never made over an existing one, then the part's own name goes.
  if (!link_open_file(hold, h.dir, final_name) &&
      ::linkat(h.dir, part.c_str(), h.dir, final_name.c_str(), 0) != 0) {
    if (errno == EEXIST) return false;
    return AppError::io(at, errno);
  }
  struct stat st {};
  if (::fstatat(h.dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && local_same_file(st, hold))
    (void)::unlinkat(h.dir, part.c_str(), 0);
  return true;
}

Status local_remove_part(LocalTree& tree, const Components& c, const std::string& part, int hold) {
  auto lock = tree.lock();
  TV_TRY(auto h, tree.holder(c));
  struct stat st {};
  if (::fstatat(h.dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return AppError::io(tree.path(c), errno);
  }
  // Whatever is under the name now is not this job's to remove.
  if (!local_same_file(st, hold)) return {};
  if (::unlinkat(h.dir, part.c_str(), 0) != 0 && errno != ENOENT) return AppError::io(tree.path(c), errno);
  return {};
}

std::size_t local_clear_abandoned_parts(int dir) {
  auto names = entry_names(dir, ".");
  if (!names) return 0;
  std::size_t cleared = 0;
  for (const auto& name : *names) {
    if (!is_part_name(name)) continue;
    // Only a plain file the program made as a part: a file merely named like one is not (and
    // nothing else is ever opened).
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        !part_name_fits(name, st.st_dev, st.st_ino))
      continue;
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok() || !local_same_file(st, fd.get())) continue;
    // A part whose lock someone holds is being written.
    if (!lock_part(fd.get())) continue;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !local_same_file(st, fd.get())) continue;
    if (::unlinkat(dir, name.c_str(), 0) == 0) ++cleared;
  }
  return cleared;
}

namespace {

// Deep enough for any tree a copy makes; a deeper one is looked through as far as this.
constexpr int kClearDepth = 256;

std::size_t clear_below(int dir, dev_t dev, int depth) {
  std::size_t cleared = local_clear_abandoned_parts(dir);
  if (depth >= kClearDepth) return cleared;
  auto names = entry_names(dir, ".");
  if (!names) return cleared;
  for (const auto& name : *names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != dev)
      continue;
    Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.ok()) cleared += clear_below(sub.get(), dev, depth + 1);
  }
  return cleared;
}

}  // namespace

std::size_t local_clear_abandoned_parts_below(const std::string& top) {
  auto dir = local_open_dir_nofollow(top, O_RDONLY);
  if (!dir) return 0;
  struct stat st {};
  if (::fstat(dir->get(), &st) != 0) return 0;
  return clear_below(dir->get(), st.st_dev, 0);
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
