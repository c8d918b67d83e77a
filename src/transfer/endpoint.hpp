#pragma once
// The two kinds of place a transfer works between: the local disk or the SFTP client of one
// SSH session. Every operation of a job that depends on the kind of place is one routine here
// with a local and an SFTP branch.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "app/runtime.hpp"
#include "ssh/sftp/client.hpp"
#include "transfer/item.hpp"
#include "transfer/local_tree.hpp"
#include "transfer/streams.hpp"

namespace tv {

struct Endpoint {
  std::optional<std::uint32_t> session;  // none: the local disk
  SftpClientPtr client;                  // kept alive for as long as the endpoint exists
  std::string alias;                     // the session's host, as the user named it
  bool local() const { return !session; }
};

// Both local, or both the same SSH session.
bool same_place(const Endpoint& a, const Endpoint& b);

// One tree on an endpoint: a source, or the copy being made of it. Local trees keep their
// open folders (see LocalTree); paths are "/"-joined texts on both kinds.
class Tree {
 public:
  Tree(Endpoint ep, std::string top);
  const Endpoint& endpoint() const { return ep_; }
  const std::string& top() const { return top_; }
  std::string path(const Components& c) const;
  LocalTree& local() { return *local_; }

 private:
  Endpoint ep_;
  std::string top_;
  std::shared_ptr<LocalTree> local_;
};

// The canonical path of an existing folder (links followed).
asio::awaitable<Result<std::string>> resolve_dest_dir(const Endpoint& ep, std::string text);
// The path of an existing item (the item itself not followed; a remote path's trailing "/"
// removed). A path that names nothing to copy ("/", ending in "..", a "." or ".." component on
// the remote side) is refused before anything is looked up.
asio::awaitable<Result<std::string>> resolve_source(const Endpoint& ep, std::string text);
// The path with its folder canonicalised on the endpoint, the item itself not followed: what
// the into-itself test compares.
asio::awaitable<Result<std::string>> endpoint_canonical_item(const Endpoint& ep, std::string path);
// True when something answers at the path (a dangling link too).
asio::awaitable<bool> endpoint_exists(const Endpoint& ep, std::string path);
// True when the item itself is a folder; a link to a folder is not.
asio::awaitable<Result<bool>> endpoint_is_dir(const Endpoint& ep, std::string path);
// The whole tree of one source (see local_scan_recursive; the remote walk is the same and
// refuses names from the server that would lead out of their folder).
asio::awaitable<Result<std::vector<TransferItem>>> endpoint_scan(const Endpoint& ep, std::string source);

std::string endpoint_path_join(const Endpoint& ep, const std::string& base, const Components& c);
// The last name of the path, possibly empty.
std::string endpoint_base_name(const Endpoint& ep, const std::string& path);
// The folder holding the path; none for the root.
std::optional<std::string> endpoint_parent(const Endpoint& ep, const std::string& path);
// A free name for `name` in the folder: the name itself, else "stem (n)ext" for n = 2, 3, ...
asio::awaitable<std::string> unique_dest_name(const Endpoint& ep, std::string dir, std::string name, bool folder);
// The split of a name into stem and extension that the free names use.
std::pair<std::string, std::string> dest_name_split(const std::string& name, bool folder);

// With `read_ahead`, a local file's first bytes (up to kReadAheadBytes) are read as it is opened.
inline constexpr std::uint64_t kReadAheadBytes = 256 * 1024;
asio::awaitable<Result<std::unique_ptr<ByteReader>>> endpoint_open_read(Tree& tree, const TransferItem& item,
                                                                        bool read_ahead = false);
// A new file: nothing existing is ever opened or replaced. `mode`: at most these permission
// bits (the umask still applies). With `hold`, a local file's small writes are gathered.
asio::awaitable<Result<std::unique_ptr<ByteWriter>>> endpoint_create_file(Tree& tree, const Components& c,
                                                                          std::uint32_t mode, bool hold = false);
// A part this job made: its name, beside the item it is the copy of, and what tells it is
// still the job's own. Locally a descriptor of it that holds its lock; over SFTP the size the
// job wrote, which the part must still have.
struct OwnPart {
  std::string name;
  std::shared_ptr<Fd> hold;  // local only
  std::uint64_t written = 0;
};
struct NewPart {
  std::unique_ptr<ByteWriter> writer;
  OwnPart part;
};
// The path of the part named `part` beside the item `c`.
std::string endpoint_part_path(const Tree& tree, const Components& c, const std::string& part);
// A new file under a fresh part name beside the item `c`, for the copy of `c` to be written
// under until it is complete. Nothing existing is opened, replaced or removed.
asio::awaitable<Result<NewPart>> endpoint_create_part(Tree& tree, const Components& c, std::uint32_t mode,
                                                      bool hold = false);
// The complete part given the item's name, never replacing anything, once it is known to be
// still the job's own; when that name has been taken since the copy began, the next free one.
// Answers the path it got, and the file's size and time as it got it.
struct Published {
  std::string path;
  FileStamp stamp;
};
asio::awaitable<Result<Published>> endpoint_publish(Tree& tree, const Components& c, const OwnPart& part);
// The job's part in `folder` removed, while it is still its own; one already gone is no error.
asio::awaitable<Status> endpoint_remove_part(const Endpoint& ep, std::string folder, OwnPart part);
// The parts in `folder` that no job can still be writing removed: locally those nobody holds
// locked; on a server those not written for kAbandonedRemotePartAge, by the server's own clock
// as `server_now` tells it (the time of a file just made there), and unchanged at a second look.
asio::awaitable<void> endpoint_clear_abandoned_parts(const Endpoint& ep, std::string folder,
                                                     std::optional<std::int64_t> server_now = {});
// The same in `top` and every folder beneath it (links not followed): the copy there was killed
// or cut. True when nothing of the program's that it could still clear stays there: locally at
// once, on a server once no part is left.
asio::awaitable<bool> endpoint_clear_abandoned_parts_below(const Endpoint& ep, std::string top,
                                                           std::optional<std::int64_t> server_now = {});
// Over SFTP: the modification time the server gives the item `name` in `folder`, just made by
// the job, in nanoseconds: the server's own clock.
asio::awaitable<std::optional<std::int64_t>> endpoint_made_time(const Endpoint& ep, std::string folder,
                                                                std::string name);
asio::awaitable<Status> endpoint_create_dir(Tree& tree, const Components& c);
// Local only: the link re-created with the same target text; false on any failure.
asio::awaitable<bool> local_copy_symlink(Tree& from, Tree& to, const Components& c);
// Local only: the entries of the folder `c` put on disk; with `c` empty and `top_folder`, those
// of the folder holding the top.
asio::awaitable<Status> endpoint_sync_dir(Tree& tree, const Components& c, bool top_folder = false);
// Never replaces an existing item. A failure carries the old path.
asio::awaitable<Status> endpoint_rename(const Endpoint& ep, std::string from, std::string to);
// One item taken away, only while it is what was copied or made (see local_take_moved; over
// SFTP the same, by LSTAT, REMOVE and RMDIR): a moved source's, or a failed copy's own.
asio::awaitable<Result<Taken>> endpoint_take_moved(Tree& tree, const TransferItem& item, FileStamp copied);

}  // namespace tv
