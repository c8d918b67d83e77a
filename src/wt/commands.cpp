/*
 * Serves the Windows Terminal commands: each handler hands its body to the blocking pool, and the
 * body loads what it needs, works on an in-memory copy of the profile store and returns JSON or an
 * error. Saving and deleting hold the store lock from the read to the export and answer with the
 * rebuilt state. Listing and opening hold it just for the read.
 */
#include "wt/commands.hpp"

#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/uuid.hpp"
#include "wt/context.hpp"
#include "wt/fragment.hpp"
#include "wt/state.hpp"

namespace tv {
namespace {

AppError not_supported() { return AppError::text(ErrorCode::NotSupported, "Windows Terminal"); }

template <class Body>
asio::awaitable<Result<Json>> on_blocking_pool(Body body) {
  // `job` lives in this coroutine's frame, so the body and what it captured last until the awaited
  // work is done.
  auto job = [body = std::move(body)]() -> Result<Json> { return body(); };
  Result<Json> r = co_await run_blocking(job);
  co_return r;
}

asio::awaitable<Result<Json>> cmd_wt_state() { return on_blocking_pool([] { return wt_state_body(); }); }

asio::awaitable<Result<Json>> cmd_wt_profile_save(ProfileInput profile) {
  // The handler returns before the work runs, so the input is moved into the lambda instead of
  // being captured by reference.
  return on_blocking_pool([profile = std::move(profile)] { return wt_profile_save_body(profile); });
}

asio::awaitable<Result<Json>> cmd_wt_profile_delete(std::string id) {
  return on_blocking_pool([id = std::move(id)] { return wt_profile_delete_body(id); });
}

asio::awaitable<Result<Json>> cmd_wt_open(std::string id) {
  return on_blocking_pool([id = std::move(id)] { return wt_open_body(id); });
}

}  // namespace

Result<Json> wt_state_body() {
  TV_TRY(WtContext cx, wt_context_load());
  WtStoreRead read;
  {
    // The scope ends the lock before the state is built; from there on the function uses its own
    // copy of the store.
    std::lock_guard lock(wt_store_lock());
    TV_TRY(WtStoreRead r, wt_store_read(cx.store_path));
    read = std::move(r);
  }
  return wt_state_build(cx, read.store);
}

Result<Json> wt_profile_save_body(const ProfileInput& input) {
  TV_TRY(WtContext cx, wt_context_load());
  // Held until the function returns. If it were released between the read and the save, two saves
  // could start from the same store and the later one would undo the earlier.
  std::lock_guard lock(wt_store_lock());
  TV_TRY(WtStoreRead read, wt_store_read(cx.store_path));
  WtStore& store = read.store;

  std::string id;
  // A given id must belong to a stored profile; a caller cannot create one under an id of its
  // choosing. Without an id, a new UUID is made.
  if (input.id) {
    bool found = false;
    for (const Profile& p : store.profiles) found = found || p.id == *input.id;
    if (!found) return AppError::other("no profile " + *input.id);
    id = *input.id;
  } else {
    id = uuid_v4();
  }

  TV_TRY(Profile profile, wt_profile_validate(input, id));
  // Has to come before the lookup, so that the name searched for is also the name stored.
  profile.colorScheme = wt_scheme_legacy_name(std::move(profile.colorScheme)).name;

  if (profile.colorScheme) {
    const std::string& name = *profile.colorScheme;
    std::optional<SchemeEntry> entry;
    for (SchemeEntry& e : wt_schemes_merge(cx.importedSchemes, store.schemes)) {
      if (e.scheme.name == name) {
        entry = std::move(e);
        break;
      }
    }
    if (!entry) return AppError::invalid_name("unknown color scheme " + name);
    // The merged list also draws on imported schemes, so a user scheme found there may be absent
    // from the store. It is copied in once, to be saved together with the profile that names it.
    if (entry->source == SchemeSource::User) {
      bool stored = false;
      for (const Scheme& s : store.schemes) stored = stored || s.name == name;
      if (!stored) store.schemes.push_back(entry->scheme);
    }
  }

  bool replaced = false;
  for (Profile& p : store.profiles) {
    if (p.id == profile.id) {
      p = profile;
      replaced = true;
      break;
    }
  }
  if (!replaced) store.profiles.push_back(std::move(profile));

  // Up to here the changes are in memory, so an unknown id, a failed validation or an unknown
  // scheme leaves the saved store untouched.
  TV_CHECK(wt_store_save_export(cx, store));
  return wt_state_build(cx, store);
}

Result<Json> wt_profile_delete_body(const std::string& id) {
  TV_TRY(WtContext cx, wt_context_load());
  std::lock_guard lock(wt_store_lock());
  TV_TRY(WtStoreRead read, wt_store_read(cx.store_path));
  WtStore& store = read.store;
  // An id that matches nothing is no error: the store is saved unchanged and the current state
  // returned.
  std::erase_if(store.profiles, [&id](const Profile& p) { return p.id == id; });
  TV_CHECK(wt_store_save_export(cx, store));
  return wt_state_build(cx, store);
}

Result<Json> wt_open_body(const std::string& id) {
  TV_TRY(WtStorePath where, wt_store_path());
  if (!where.base_folder) return not_supported();
  WtStoreRead read;
  {
    std::lock_guard lock(wt_store_lock());
    TV_TRY(WtStoreRead r, wt_store_read(where.store));
    read = std::move(r);
  }
  // Points into `read.store`, a local copy, so it stays valid after the lock is released.
  const Profile* profile = nullptr;
  for (const Profile& p : read.store.profiles) {
    if (p.id == id) {
      profile = &p;
      break;
    }
  }
  if (!profile) return AppError::other("no profile " + id);
  if (!wt_locate_wt_exe(*where.base_folder)) {
    return AppError::other("wt.exe was not found: install Windows Terminal from the Microsoft Store");
  }
  std::vector<std::string> known;
  for (const Scheme& s : builtin_schemes()) known.push_back(s.name);
  std::vector<std::string> ignored;
  for (const Scheme& s : wt_settings_schemes_import(wt_installs(*where.base_folder), ignored)) known.push_back(s.name);
  // The list is what a new tab would be started with; starting wt.exe is not part of this system.
  (void)wt_open_arguments(*profile, known);
  return not_supported();
}

// The names in quotes are what callers send. Each argument's type and position must match the
// handler's parameters.
void register_wt_commands(CommandTable& table) {
  table.add(async_command("wt_state", cmd_wt_state));
  table.add(async_command("wt_profile_save", cmd_wt_profile_save, Arg<ProfileInput>{"profile"}));
  table.add(async_command("wt_profile_delete", cmd_wt_profile_delete, Arg<std::string>{"id"}));
  table.add(async_command("wt_open", cmd_wt_open, Arg<std::string>{"id"}));
}

}  // namespace tv
