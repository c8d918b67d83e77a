#include "ssh/sftp/remote_ops.hpp"

#include <vector>

#include "app/text.hpp"
#include "fs/names.hpp"
#include "ssh/sftp/errors.hpp"
#include "ssh/sftp/paths.hpp"

namespace tv {

asio::awaitable<bool> sftp_exists(SftpClientPtr client, std::string path) {
  auto a = co_await client->lstat(std::move(path));
  co_return a.ok();
}

asio::awaitable<Result<std::string>> sftp_shown_path_resolve(SftpClientPtr client, std::string path) {
  if (!name_may_be_replaced(path)) co_return path;
  std::string out;
  out.reserve(path.size());
  std::size_t at = 0;
  while (at < path.size()) {
    if (path[at] == '/') {
      out += '/';
      ++at;
      continue;
    }
    const auto slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    const std::string comp = path.substr(at, end - at);
    at = end;
    if (!name_may_be_replaced(comp)) {
      out += comp;
      continue;
    }
    std::string folder = out;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) folder = ".";
    auto list = co_await client->read_dir(folder);
    std::string found;
    std::size_t matches = 0;
    if (list) {
      for (auto& e : *list) {
        if (!sftp_name_is_plain(e.filename) || !name_shown_as(e.filename, comp)) continue;
        if (++matches == 1) found = std::move(e.filename);
      }
    }
    if (matches > 1) co_return shown_name_ambiguous(to_valid_utf8(path.substr(0, end)), matches);
    out += matches == 1 ? found : comp;
  }
  co_return out;
}

asio::awaitable<Status> sftp_remove_recursive(SftpClientPtr client, std::string path) {
  TV_CO_CHECK(remote_item_path_check(path));
  if (!sftp_path_parent(path)) co_return AppError::invalid_path(path);

  // The walk keeps its state here rather than on the call stack: a folder is a frame with
  // the names still to remove; it is removed itself once they are done.
  struct Frame {
    std::string path;
    std::vector<std::string> names;  // in the server's order, consumed from the front
    std::size_t next = 0;
  };
  std::vector<Frame> stack;

  // LSTAT one item: a folder becomes a frame, anything else is removed at once.
  auto visit = [&](const std::string& p) -> asio::awaitable<Status> {
    auto a = co_await client->lstat(p);
    if (!a) co_return sftp_error(p, std::move(a).failure());
    if (sftp_entry_kind(a->permissions) != EntryKind::Directory) {
      auto r = co_await client->remove(p);
      if (!r) co_return sftp_error(p, std::move(r).failure());
      co_return Status{};
    }
    auto list = co_await client->read_dir(p);
    if (!list) co_return sftp_error(p, std::move(list).failure());
    Frame f{p, {}, 0};
    for (auto& e : *list) {
      if (e.filename == "." || e.filename == "..") continue;
      // A name with a separator would lead out of this folder.
      if (!sftp_name_is_plain(e.filename))
        co_return AppError::invalid_name(to_valid_utf8(e.filename) + ": name from the server in " + to_valid_utf8(p));
      f.names.push_back(std::move(e.filename));
    }
    stack.push_back(std::move(f));
    co_return Status{};
  };

  {
    Status s = co_await visit(path);
    if (!s) co_return s;
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.names.size()) {
      const std::string child = sftp_path_join(top.path, top.names[top.next++]);
      Status s = co_await visit(child);
      if (!s) co_return s;
      continue;
    }
    const std::string done = top.path;
    stack.pop_back();
    auto r = co_await client->rmdir(done);
    if (!r) co_return sftp_error(done, std::move(r).failure());
  }
  co_return Status{};
}

}  // namespace tv
