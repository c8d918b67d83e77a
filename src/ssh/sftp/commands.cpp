/*
 * Carries out the remote pane's file commands, each a coroutine that turns its arguments into SFTP
 * requests and answers with JSON or an error. A handler first gets the session's client; those
 * that take paths check them as given and then pass them through sftp_shown_path_resolve, since a
 * shown path may stand for a name that is not UTF-8. Requests use the resolved bytes, and
 * to_valid_utf8 is applied only to what goes into the answer. Arguments are taken by value so that
 * they live in the coroutine across its suspensions.
 */
#include "ssh/sftp/commands.hpp"

#include "app/text.hpp"
#include "fs/listing.hpp"
#include "fs/names.hpp"
#include "ssh/sftp/errors.hpp"
#include "ssh/sftp/paths.hpp"
#include "ssh/sftp/remote_ops.hpp"
#include "ssh/sftp/slot.hpp"

namespace tv {

namespace {

asio::awaitable<Result<Json>> cmd_sftp_home(std::shared_ptr<SshState> state, std::uint32_t sid) {
  TV_CO_TRY(auto client, co_await sftp_session_get(state, sid));
  // SFTP version 3 has no request for the home folder; servers resolve "." against the folder the
  // session starts in, usually the home.
  auto home = co_await client->realpath(".");
  if (!home) co_return sftp_error(".", std::move(home).failure());
  co_return Json(to_valid_utf8(*home));
}

asio::awaitable<Result<JsonText>> cmd_sftp_list(std::shared_ptr<SshState> state, std::uint32_t sid, std::string path) {
  TV_CO_TRY(auto client, co_await sftp_session_get(state, sid));
  TV_CO_CHECK(remote_path_check(path));
  TV_CO_TRY(path, co_await sftp_shown_path_resolve(client, std::move(path)));
  // The server's canonical path comes first, so that the parent and the path of each entry are
  // built from it and not from the spelling the caller used.
  auto canon = co_await client->realpath(path);
  if (!canon) co_return sftp_error(path, std::move(canon).failure());
  const std::string dir = *canon;
  auto names = co_await client->read_dir(dir);
  if (!names) co_return sftp_error(dir, std::move(names).failure());

  DirListing listing;
  listing.path = to_valid_utf8(dir);
  if (auto p = sftp_path_parent(dir)) listing.parent = to_valid_utf8(*p);
  for (auto& n : *names) {
    // "." and ".." are never listed; names that would lead out of the folder are left out.
    if (!sftp_name_is_plain(n.filename)) continue;
    const std::string full = sftp_path_join(dir, n.filename);
    DirEntry e;
    e.name = to_valid_utf8(n.filename);
    e.path = to_valid_utf8(full);
    // An entry sent without permissions counts as Other, and so gets size 0 below even when the
    // server gave a size.
    e.kind = sftp_entry_kind(n.attrs.permissions);
    e.size = e.kind == EntryKind::File ? n.attrs.size.value_or(0) : 0;
    // SFTP times are 32-bit seconds. Widening before the multiplication matters, as 1700000000 *
    // 1000 does not fit in 32 bits.
    if (n.attrs.mtime) e.modified = static_cast<std::int64_t>(*n.attrs.mtime) * 1000;
    e.hidden = name_is_hidden(n.filename);
    e.readonly = false;
    if (n.attrs.permissions) e.mode = *n.attrs.permissions & 07777u;
    // The listing describes the link itself, so its target and the kind of item behind it take two
    // more requests per link, each awaited before the next. A failure, as with the stat of a
    // dangling link, leaves that field unset and the listing goes on.
    if (e.kind == EntryKind::Symlink) {
      auto target = co_await client->readlink(full);
      if (target) e.link_target = to_valid_utf8(*target);
      auto followed = co_await client->stat(full);
      if (followed) e.target_kind = sftp_entry_kind(followed->permissions);
    }
    listing.entries.push_back(std::move(e));
  }
  listing_sort(listing.entries);
  co_return listing_json(listing);
}

asio::awaitable<Result<Json>> cmd_sftp_create_dir(std::shared_ptr<SshState> state, std::uint32_t sid,
                                                  std::string parent, std::string name) {
  TV_CO_TRY(auto client, co_await sftp_session_get(state, sid));
  TV_CO_CHECK(remote_path_check(parent));
  TV_CO_CHECK(file_name_validate(name));
  TV_CO_TRY(parent, co_await sftp_shown_path_resolve(client, std::move(parent)));
  const std::string p = sftp_path_join(parent, name);
  // No SFTP version 3 status code says that an item exists, so a lookup before the request is what
  // gives the caller a precise error.
  if (co_await sftp_exists(client, p)) co_return AppError::already_exists(p);
  auto r = co_await client->mkdir(p);
  if (!r) co_return sftp_error(p, std::move(r).failure());
  co_return Json(to_valid_utf8(p));
}

asio::awaitable<Result<Json>> cmd_sftp_rename(std::shared_ptr<SshState> state, std::uint32_t sid, std::string path,
                                              std::string new_name) {
  TV_CO_TRY(auto client, co_await sftp_session_get(state, sid));
  TV_CO_CHECK(remote_item_path_check(path));
  TV_CO_CHECK(file_name_validate(new_name));
  TV_CO_TRY(path, co_await sftp_shown_path_resolve(client, std::move(path)));
  auto parent = sftp_path_parent(path);
  if (!parent) co_return AppError::invalid_path(path);
  const std::string target = sftp_path_join(*parent, new_name);
  // An unchanged name ends here as a success; the lookup below would find the item itself and
  // report it as already existing.
  if (target == path) co_return Json(to_valid_utf8(path));
  if (co_await sftp_exists(client, target)) co_return AppError::already_exists(target);
  auto r = co_await client->rename(path, target);
  if (!r) co_return sftp_error(path, std::move(r).failure());
  co_return Json(to_valid_utf8(target));
}

asio::awaitable<Result<Json>> cmd_sftp_delete(std::shared_ptr<SshState> state, std::uint32_t sid,
                                              std::vector<std::string> paths) {
  TV_CO_TRY(auto client, co_await sftp_session_get(state, sid));
  // A "." or ".." would have the server remove another item than the path shows: such a path
  // refuses the whole request before anything is removed. Relative paths are refused as they
  // come, like every other failure.
  for (const auto& p : paths) {
    if (remote_path_check(p)) TV_CO_CHECK(remote_item_path_check(p));
  }
  // Names shown in place of ones that are not UTF-8 are all looked up first, so an ambiguous
  // one refuses the request before anything is removed.
  for (auto& p : paths) {
    // A path that fails the basic check is passed over unchanged and keeps its place in the list,
    // so it comes up in its own turn in the removal loop.
    if (!remote_path_check(p)) continue;
    TV_CO_TRY(p, co_await sftp_shown_path_resolve(client, std::move(p)));
  }
  // Removal follows the given order and stops at the first failure; what was removed before it
  // stays removed.
  for (const auto& p : paths) {
    Status s = co_await sftp_remove_recursive(client, p);
    if (!s) co_return std::move(s).error();
  }
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> cmd_sftp_chmod(std::shared_ptr<SshState> state, std::uint32_t sid, std::string path,
                                             std::uint32_t mode) {
  TV_CO_TRY(auto client, co_await sftp_session_get(state, sid));
  TV_CO_CHECK(remote_item_path_check(path));
  TV_CO_TRY(path, co_await sftp_shown_path_resolve(client, std::move(path)));
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100755
  // is sent as 0755.
  auto r = co_await client->set_permissions(path, mode & 07777u);
  if (!r) co_return sftp_error(path, std::move(r).failure());
  co_return Json(nullptr);
}

}  // namespace

// The Args stand in the order of the handler's parameters after the state. Neighbours of the same
// type, such as "parent" and "name", would change meaning if swapped.
void register_sftp_commands(CommandTable& table) {
  table.add(async_command("sftp_home", cmd_sftp_home, State<SshState>, Arg<std::uint32_t>{"sessionId"}));
  table.add(async_command("sftp_list", cmd_sftp_list, State<SshState>, Arg<std::uint32_t>{"sessionId"},
                          Arg<std::string>{"path"}));
  table.add(async_command("sftp_create_dir", cmd_sftp_create_dir, State<SshState>, Arg<std::uint32_t>{"sessionId"},
                          Arg<std::string>{"parent"}, Arg<std::string>{"name"}));
  table.add(async_command("sftp_rename", cmd_sftp_rename, State<SshState>, Arg<std::uint32_t>{"sessionId"},
                          Arg<std::string>{"path"}, Arg<std::string>{"newName"}));
  table.add(async_command("sftp_delete", cmd_sftp_delete, State<SshState>, Arg<std::uint32_t>{"sessionId"},
                          Arg<std::vector<std::string>>{"paths"}));
  table.add(async_command("sftp_chmod", cmd_sftp_chmod, State<SshState>, Arg<std::uint32_t>{"sessionId"},
                          Arg<std::string>{"path"}, Arg<std::uint32_t>{"mode"}));
}

}  // namespace tv
