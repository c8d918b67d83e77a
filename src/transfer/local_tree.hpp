#pragma once
// Local trees of a transfer, reached through folder descriptors. Every folder below the top's
// own (canonical) folder is opened without following links, so a link swapped into a tree
// while it is copied, moved or removed redirects nothing. All of it blocks: the engine runs it
// on the blocking pool.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "fs/fd.hpp"
#include "transfer/item.hpp"

namespace tv {

// A file's size and modification time as this machine keeps them.
std::int64_t local_mtime_ns(const struct stat& st);
FileStamp local_stamp(const struct stat& st);

// `top` joined with the components by "/".
std::string local_join(const std::string& top, const Components& c);

// Opens an absolute folder path one component at a time without following links (for the
// canonical folders a job starts from). `flags` adds to O_DIRECTORY | O_NOFOLLOW.
Result<Fd> local_open_dir_nofollow(const std::string& abs, int flags);

// One tree: a source or the copy being made of it. The open folders of the last item's
// branch are kept, so a depth-first walk opens each folder once.
class LocalTree {
 public:
  // `top`: an absolute path whose folder is canonical (a resolved source, or a free name in
  // the canonical destination folder).
  explicit LocalTree(std::string top);
  LocalTree(LocalTree&&) = default;
  LocalTree& operator=(LocalTree&&) = default;

  const std::string& top() const { return top_; }
  std::string path(const Components& c) const { return local_join(top_, c); }

  // The open folder holding the item `c` (for the top: the top's folder) and the item's
  // name in it; an io error (carrying the item's path) when a folder on the way is missing
  // or has become something else.
  struct Holder {
    int dir;
    const std::string& name;
  };
  Result<Holder> holder(const Components& c);
  // Held while a holder is used: a job copying several files at once reaches its trees from
  // several threads.
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(*mu_); }

 private:
  std::unique_ptr<std::mutex> mu_ = std::make_unique<std::mutex>();
  std::string top_;
  std::string top_folder_, top_name_;
  // chain_[0]: the top's folder; chain_[i + 1]: the folder named names_[i], inside chain_[i].
  std::vector<Fd> chain_;
  std::vector<std::string> names_;
};

// The whole tree of one source, in scan order: the source, then each folder's entries right
// after it, depth first, in ascending byte order of their names. Links are never followed.
Result<std::vector<TransferItem>> local_scan_recursive(const std::string& source);

// A regular file of the tree opened for reading (never through a link, never blocking on a
// pipe swapped in); its permission bits.
struct LocalOpened {
  Fd fd;
  std::uint32_t mode = 0;
  FileStamp stamp;
};
Result<LocalOpened> local_open_file(LocalTree& tree, const Components& c);
// A new file (nothing existing is ever opened); mode before the umask.
Result<Fd> local_create_file(LocalTree& tree, const Components& c, std::uint32_t mode);
// A part this job made in the folder of an item, to write the item's copy under. `hold` is a
// second descriptor of the same open file holding a lock on it for as long as the job may still
// name or remove it (after `fd` is closed too): a part that nobody holds locked is abandoned.
struct LocalPart {
  Fd fd;
  Fd hold;
  std::string name;
};
// A new part beside the item `c` under a fresh name; nothing existing is ever opened or removed.
// Where the file system allows, the part appears under its name already locked.
Result<LocalPart> local_create_part(LocalTree& tree, const Components& c, std::uint32_t mode);
// Gives the part in the folder of `c` the name `final_name`, never replacing anything (where
// the file system cannot rename that way, a hard link and the part's removal do it), once it is
// sure the name `part` is still the file `hold` has open. False when the final name has been
// taken meanwhile.
Result<bool> local_publish(LocalTree& tree, const Components& c, const std::string& part, int hold,
                           const std::string& final_name);
// The part in the folder of `c` removed, while it is still the file `hold` has open (gone is no error).
Status local_remove_part(LocalTree& tree, const Components& c, const std::string& part, int hold);
// True when `st` and the open file `hold` are one file.
bool local_same_file(const struct stat& st, int hold);
// Every part in the open folder `dir` that no job holds locked removed (a part another program
// or a job still writing holds stays, and so does anything not a plain file). Answers how many went.
std::size_t local_clear_abandoned_parts(int dir);
// The same in the folder `top` and every folder beneath it on its own file system (links not
// followed): where a copy that was killed or cut left its parts. Answers how many went.
std::size_t local_clear_abandoned_parts_below(const std::string& top);

Status local_make_dir(LocalTree& tree, const Components& c);
// The link's own target text re-created at the copy; false on any failure.
bool local_copy_link(LocalTree& from, LocalTree& to, const Components& c);
// Puts the entries of the folder `c` on disk.
Status local_sync_dir(LocalTree& tree, const Components& c);
// Puts the entries of the folder that holds the top on disk.
Status local_sync_top_folder(LocalTree& tree);
// Renames the top of `from` to the top of `to`; an existing item is never replaced.
Status local_rename_top(LocalTree& from, LocalTree& to);

// What taking one moved item away did.
enum class Taken { Removed, Changed, NotEmpty };
// Removes the item `c` of a moved source only while it is what was copied: a file whose size
// and modification time are still `copied` (another stamp: Changed, kept), a link as a link,
// a folder only when it is empty (NotEmpty otherwise, kept). A missing item is Removed.
Result<Taken> local_take_moved(LocalTree& tree, const TransferItem& item, const FileStamp& copied);

// The rest of `in` copied to `out` one chunk at a time, in the kernel where the file systems
// allow it. `check` runs before each chunk and may stop the copy with its error; `done` runs
// after each with the chunk's size. Failures carry the path of the side that failed.
Status local_copy_chunks(int in, int out, const std::string& src, const std::string& dst, std::size_t chunk,
                         const std::function<Status()>& check, const std::function<void(std::size_t)>& done);

// Whole reads and writes on an open file; an io error carrying `path`.
Result<std::size_t> local_read(int fd, char* buf, std::size_t n, const std::string& path);
Status local_write_all(int fd, const char* buf, std::size_t n, const std::string& path);

}  // namespace tv
