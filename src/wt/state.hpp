#pragma once
// What the Windows Terminal page sees (WtState), where wt.exe and ssh.exe are, and the argument
// list of a new Windows Terminal tab.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "wt/context.hpp"
#include "wt/model.hpp"

namespace tv {

// The state answer: supported, installs, fragmentPath, wtPath, sshPath, profiles (with guid and
// command), the merged schemes and the warnings, in this key order.
Json wt_state_build(const WtContext& cx, const WtStore& store);

// The first PATH entry holding `file_name`; none without PATH.
std::optional<std::filesystem::path> wt_path_search(std::string_view file_name);
std::optional<std::filesystem::path> wt_locate_wt_exe(const std::filesystem::path& base_folder);
std::optional<std::filesystem::path> wt_locate_ssh_exe();

// A command line split into arguments by the Windows rules (quotes, backslashes before quotes).
std::vector<std::string> wt_split_command_line(std::string_view text);
// The arguments of wt.exe for a new tab of `p`; `known_schemes` are the scheme names Windows
// Terminal knows by itself (its built-in ones and those of the installs' settings.json).
std::vector<std::string> wt_open_arguments(const Profile& p, const std::vector<std::string>& known_schemes);

}  // namespace tv
