#pragma once
// The four wt_ commands. Their bodies are plain functions (run on the blocking pool by the
// commands), so tests can call them directly.

#include <string>

#include "app/json.hpp"
#include "app/result.hpp"
#include "wt/profile_input.hpp"

namespace tv {

class CommandTable;

Result<Json> wt_state_body();
Result<Json> wt_profile_save_body(const ProfileInput& input);
Result<Json> wt_profile_delete_body(const std::string& id);
// Always an error: opening a tab is not part of this system (kind notSupported at the end).
Result<Json> wt_open_body(const std::string& id);

// wt_state, wt_profile_save, wt_profile_delete, wt_open.
void register_wt_commands(CommandTable& table);

}  // namespace tv
