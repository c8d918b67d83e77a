/*
 * Finds the command a page call names, runs it and provides the pieces around that: reading
 * arguments, wording errors and turning results into answers. dispatch_command looks the name up
 * in command_table() and runs the definition's function with a context built from the call. The
 * detail functions fetch arguments from that context and convert a command's Result into an
 * Answer. An Answer carries either a Json value or text that is already serialized, and
 * answer_text_within and answer_value turn either form into the one the caller needs.
 */
#include "app/dispatcher.hpp"

#include <sodium.h>

#include <algorithm>

#include "app/build_info.hpp"

namespace tv {

// Key "k" of command "c" with reason "r" gives: invalid args `k` for command `c`: r. For an absent
// key, read_param passes the missing_key_text sentence as the reason, so the command is named
// twice.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace detail {

// Arguments that are not an object behave as if each key were absent. A key that is present with a
// null value still yields a pointer, so callers can tell the two apart. The pointer leads into the
// call's own arguments, so it must not be kept: dispatch_command wipes their strings after the
// run.
const Json* find_arg(const CallContext& cx, const char* key) {
  const Json& args = cx.call.args;
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end()) return nullptr;
  return &*it;
}

bool read_param(const ChannelArg& p, CallContext& cx, std::optional<ChannelPtr>& out, std::string& err) {
  const Json* v = find_arg(cx, p.key);
  if (!v) {
    err = invalid_args_text(p.key, cx.command, missing_key_text(cx.command, p.key));
    return false;
  }
  // This default reason stands when the call has no way to open channels.
  std::string reason = "not a channel";
  ChannelPtr ch = cx.call.open_channel ? cx.call.open_channel(*v, reason) : nullptr;
  if (!ch) {
    err = invalid_args_text(p.key, cx.command, reason);
    return false;
  }
  // `out` is filled only on success; on the failure paths above, `err` is set instead.
  out.emplace(std::move(ch));
  return true;
}

Answer answer_of(Result<Json>&& r) {
  if (r) return Answer{true, std::move(r).value()};
  return Answer{false, error_to_ui(r.error())};
}

// Overload for commands that serialize their own result, so no Json tree is built here. Errors
// take the same path as in the Json overload.
Answer answer_of(Result<JsonText>&& r) {
  if (r) return Answer(std::move(r).value());
  return Answer{false, error_to_ui(r.error())};
}

}  // namespace detail

// Wraps the answer's JSON text between head and tail: head {"r": with value 1 and tail } gives
// {"r":1}. Ready-made text is inserted as it stands, without a check that it is valid JSON. The
// answer is used up, which is why it is taken as an rvalue.
std::string answer_text_within(Answer&& a, std::string_view head, std::string_view tail) {
  std::string out;
  if (a.text) {
    // Moving the text avoids a second copy of what may be a large answer; the head is then
    // inserted in front of it.
    out = std::move(*a.text);
    a.text.reset();
    out.insert(0, head);
  } else {
    // Only a starting size; a longer value makes the string grow.
    out.reserve(head.size() + tail.size() + 64);
    out.assign(head);
    JsonWriter(out).value(a.value);
  }
  out += tail;
  return out;
}

// The reverse direction: text is parsed back into a value, while an answer without text returns
// its value directly.
Json answer_value(const Answer& a) {
  if (!a.text) return a.value;
  JsonRead r = json_read(*a.text);
  // A command's own text that does not read back is the command's fault: shown, not hidden.
  return r ? std::move(*r.value) : Json("unreadable answer text: " + r.error);
}

// Names stay unique: adding a name a second time replaces the earlier definition in its old
// position, so the last registration wins and the order of names() does not change.
void CommandTable::add(CommandDef def) {
  auto it = std::find_if(defs_.begin(), defs_.end(), [&](const CommandDef& d) { return d.name == def.name; });
  if (it != defs_.end()) {
    *it = std::move(def);
  } else {
    defs_.push_back(std::move(def));
  }
}

// Compares names exactly, case included, and returns a pointer to the table's own entry, or null
// when there is none.
const CommandDef* CommandTable::find(std::string_view name) const {
  for (const auto& d : defs_) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& d : defs_) out.push_back(d.name);
  return out;
}

// A fixed list kept apart from command_table(). Dispatching does not consult it, so a name listed
// here runs only if a subsystem has also registered it. The list is built on the first call, and
// later calls return the same object.
const std::vector<CommandName>& all_command_names() {
  static const std::vector<CommandName> names = {
      // Application shell
      {"get_app_info", true}, {"app_open_url", false}, {"app_set_locale", false},
      {"app_settings_get", false}, {"app_settings_set", false},
      // SSH sessions
      {"ssh_hosts", false}, {"ssh_config_read", false}, {"ssh_config_write", false},
      {"ssh_keys_list", false}, {"ssh_key_generate", false}, {"ssh_key_delete", false},
      {"ssh_connect", false}, {"ssh_disconnect", false}, {"ssh_answer", true},
      {"ssh_host_stats", false}, {"ssh_terminal_open", false}, {"ssh_terminal_write", false},
      {"ssh_terminal_resize", false}, {"ssh_terminal_close", false}, {"known_hosts_list", false},
      {"known_hosts_remove", false},
      // File manager and transfers
      {"fs_home", true}, {"fs_list", false}, {"fs_create_dir", false}, {"fs_rename", false},
      {"fs_trash", false}, {"fs_delete_permanently", false}, {"fs_open", false}, {"fs_reveal", false},
      {"fs_volumes", false}, {"fs_watch", true}, {"fs_unwatch", true}, {"sftp_home", false},
      {"sftp_list", false}, {"sftp_create_dir", false}, {"sftp_rename", false}, {"sftp_delete", false},
      {"sftp_chmod", false}, {"transfer_start", false}, {"transfer_cancel", true},
      // Host catalogue stores
      {"hosts_meta_get", false}, {"hosts_meta_set_host", false}, {"hosts_meta_set_groups", false},
      {"terminal_settings_get", false}, {"terminal_settings_set", false}, {"snippets_list", false},
      {"snippets_save", false}, {"snippets_delete", false},
      // Network diagnostics
      {"diag_resolve", false}, {"diag_ping", false}, {"diag_traceroute", false}, {"diag_tcp", false},
      {"diag_cancel", true}, {"diag_runs", true},
      // Account and service access
      {"account_state", true}, {"account_login", false}, {"account_login_cancel", true},
      {"account_login_reopen", false}, {"account_logout", false}, {"account_set_server", false},
      {"platform_view_show", false}, {"platform_view_set_bounds", false}, {"platform_view_hide", false},
      {"platform_view_reload", false}, {"platform_view_back", false}, {"platform_view_navigate", false},
      {"platform_view_open_external", false}, {"platform_view_subscribe", false},
      // Vault keys and organizations
      {"org_list", false}, {"org_vault_create", false}, {"org_vault_join", false},
      {"org_vault_sync", false}, {"org_vault_trust_key", false}, {"org_vault_recreate", false},
      {"org_keys", false}, {"org_key_add", false}, {"org_key_install", false}, {"org_key_remove", false},
      // Sync engine
      {"sync_state", false}, {"sync_subscribe", false}, {"sync_setup", false}, {"sync_unlock", false},
      {"sync_lock", false}, {"sync_now", false}, {"sync_set_auto", false}, {"sync_set_policy", false},
      {"sync_conflict", false}, {"sync_resolve", false}, {"sync_missing", false},
      {"sync_change_password", false}, {"sync_reset_vault", false}, {"sync_devices", false},
      {"sync_device_revoke", false}, {"sync_log", false},
      // Windows Terminal export
      {"wt_state", false}, {"wt_profile_save", false}, {"wt_profile_delete", false}, {"wt_open", false},
      // Self-update
      {"app_check_update", false}, {"app_install_update", false},
  };
  return names;
}

bool dispatch_command(App& app, CommandCall call) {
  // Answered before the table is searched, so a table entry with this name would not be reached
  // from here.
  if (call.name == "get_app_info") {
    call.respond(Answer{true, app_info_json()});
    return true;
  }
  const CommandDef* def = command_table().find(call.name);
  // An unknown name sends no answer; false tells the caller that respond was not called. The
  // arguments are wiped here as well, since they may hold secrets even when no command takes them.
  if (!def) {
    json_wipe_strings(call.args);
    return false;
  }
  CallContext cx{app, call, def->name};
  def->run(cx);
  // Arguments may carry passwords, passphrases or tokens; once the command has read them (its
  // parameters are copies), the call's own copy is overwritten before it is released.
  json_wipe_strings(call.args);
  return true;
}

}  // namespace tv
