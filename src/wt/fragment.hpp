#pragma once
// The fragment file Windows Terminal reads: the stored profiles with stable guids and command
// lines, the product's and the stored custom schemes; and the removal of the fragment the
// product wrote under its former name.

#include <filesystem>
#include <string>
#include <vector>

#include "app/result.hpp"
#include "wt/context.hpp"
#include "wt/model.hpp"

namespace tv {

std::filesystem::path wt_fragments_folder(const std::filesystem::path& base_folder);
std::filesystem::path wt_fragment_path(const std::filesystem::path& base_folder);
std::filesystem::path wt_legacy_fragment_path(const std::filesystem::path& base_folder);

// "{" + the name-based (SHA-1) UUID of the profile id in the product's namespace + "}".
std::string wt_profile_guid(std::string_view profile_id);
// What Windows Terminal runs: the command line, or "ssh.exe {host}".
std::string wt_profile_commandline(const Profile& p);

// The fragment's text (with its final line feed).
std::string wt_fragment_text(const std::vector<Profile>& profiles, const std::vector<Scheme>& schemes);
// No profiles: the file (and its folder, when empty) is removed. Otherwise the folder is created
// with the ordinary mode of new folders and the file replaced atomically with mode 0644.
Status wt_fragment_write(const std::filesystem::path& fragment, const std::vector<Profile>& profiles,
                         const std::vector<Scheme>& schemes);
// Removes the legacy fragment (and its folder when empty); a missing file is no error.
Status wt_legacy_fragment_remove(const std::filesystem::path& base_folder);

// After a save or a delete, under the store lock: drops the custom schemes no profile names,
// writes the store (its failure is the error) and, where the base folder is known, rewrites the
// fragment and removes the legacy one; their failures become warnings of the context.
Status wt_store_save_export(WtContext& cx, WtStore& store);

// The start-up task where the base folder is known: only when the legacy fragment exists, it
// rewrites the fragment, the store when former scheme names were replaced, and removes the
// legacy fragment. It reports nothing.
void wt_fragment_refresh(const std::filesystem::path& store_path, const std::filesystem::path& base_folder);

}  // namespace tv
