/*
 * Binds the local file commands to their names and turns their results into JSON. Commands that
 * list, change or open things wrap the work in a job, hand it to run_blocking and resume with its
 * result. The home folder and the two watch commands answer directly instead. Errors travel back
 * as Result values, and register_fs_commands is the single entry point that puts the handlers in
 * the table.
 */
#include "fs/commands.hpp"

#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/paths.hpp"
#include "fs/local_ops.hpp"
#include "fs/local_paths.hpp"
#include "fs/opener.hpp"
#include "fs/volumes.hpp"
#include "fs/watch.hpp"

namespace tv {

namespace {

// For operations with nothing to return: success becomes JSON null, and a failure keeps its error.
Result<Json> null_or_error(Status s) {
  if (!s) return std::move(s).error();
  return Json(nullptr);
}

Result<Json> cmd_fs_home() {
  auto home = home_dir();
  // The resolver's error already reads "home folder: ...".
  if (!home) return std::move(home).error();
  return Json(path_into_string(*home));
}

asio::awaitable<Result<JsonText>> cmd_fs_list(std::string path) {
  auto job = [path]() -> Result<JsonText> {
    TV_TRY(auto listing, local_list(path));
    // The text is produced inside the job too, so a large folder's serialization doesn't run in
    // the coroutine.
    return listing_json(listing);
  };
  Result<JsonText> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_fs_create_dir(std::string parent, std::string name) {
  auto job = [parent, name]() -> Result<Json> {
    // TV_TRY leaves the job with the error on failure; otherwise the answer is the value
    // local_create_dir returned.
    TV_TRY(auto p, local_create_dir(parent, name));
    return Json(p);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_fs_rename(std::string path, std::string new_name) {
  auto job = [path, new_name]() -> Result<Json> {
    TV_TRY(auto p, local_rename(path, new_name));
    return Json(p);
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_fs_trash(std::vector<std::string> paths) {
  // The whole list goes down in one call and gets one answer, so the caller sees a single null or
  // error, not a result per path.
  auto job = [paths]() -> Result<Json> { return null_or_error(local_trash(paths)); };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_fs_delete_permanently(std::vector<std::string> paths) {
  auto job = [paths]() -> Result<Json> { return null_or_error(local_delete_permanently(paths)); };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_fs_open(std::string path) {
  auto job = [path]() -> Result<Json> { return null_or_error(local_open(path)); };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_fs_reveal(std::string path) {
  auto job = [path]() -> Result<Json> { return null_or_error(local_reveal(path)); };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_fs_volumes() {
  auto job = []() -> Result<Json> {
    // Starts as an array so that having no volumes answers [] and not null.
    Json out = Json::array();
    for (const auto& v : volumes_list()) out.push_back(volume_json(v));
    return out;
  };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

Result<Json> cmd_fs_watch(std::shared_ptr<Watchers> watchers, std::string path, ChannelPtr on_event) {
  // The channel is handed over to the watcher. The id returned here is what fs_unwatch takes to
  // end the watch.
  TV_TRY(auto id, watchers->watch(path, std::move(on_event)));
  return Json(id);
}

Result<Json> cmd_fs_unwatch(std::shared_ptr<Watchers> watchers, std::uint32_t id) {
  // No outcome is looked at, so the command answers null whatever the id.
  watchers->unwatch(id);
  return Json(nullptr);
}

}  // namespace

// The descriptors after each handler follow its parameters in order and type, so changing a
// handler's signature means changing its row. The quoted argument names belong to the command
// interface and can differ from the C++ ones, as "newName" does from new_name.
void register_fs_commands(CommandTable& table) {
  table.add(sync_command("fs_home", cmd_fs_home));
  table.add(async_command("fs_list", cmd_fs_list, Arg<std::string>{"path"}));
  table.add(async_command("fs_create_dir", cmd_fs_create_dir, Arg<std::string>{"parent"}, Arg<std::string>{"name"}));
  table.add(async_command("fs_rename", cmd_fs_rename, Arg<std::string>{"path"}, Arg<std::string>{"newName"}));
  table.add(async_command("fs_trash", cmd_fs_trash, Arg<std::vector<std::string>>{"paths"}));
  table.add(async_command("fs_delete_permanently", cmd_fs_delete_permanently, Arg<std::vector<std::string>>{"paths"}));
  table.add(async_command("fs_open", cmd_fs_open, Arg<std::string>{"path"}));
  table.add(async_command("fs_reveal", cmd_fs_reveal, Arg<std::string>{"path"}));
  table.add(async_command("fs_volumes", cmd_fs_volumes));
  table.add(sync_command("fs_watch", cmd_fs_watch, State<Watchers>, Arg<std::string>{"path"}, ChannelArg{"onEvent"}));
  table.add(sync_command("fs_unwatch", cmd_fs_unwatch, State<Watchers>, Arg<std::uint32_t>{"id"}));
}

}  // namespace tv
