#pragma once
// Where Windows Terminal lives: the base folder (never known on Linux), its installs, the
// colour schemes of their settings.json, and the context every wt_ command starts from.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"
#include "wt/schemes.hpp"

namespace tv {

// The base folder of Windows Terminal's files. Nothing on Linux knows it, so it stays unset;
// tests and a build told it runs on Windows set it to a folder laid out as Windows would.
void wt_set_base_folder(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> wt_base_folder();

struct WtStorePath {
  std::filesystem::path store;  // wt-profiles.json in the application data folder
  std::optional<std::filesystem::path> base_folder;
};
// Fails only when the application data folder cannot be resolved.
Result<WtStorePath> wt_store_path();

struct WtInstall {
  std::string kind;  // "stable", "preview", "canary" or "unpackaged"
  std::string label;
  std::string settingsPath;
  bool hasSettings = false;
  std::filesystem::path settings_file;  // settingsPath before its conversion to text
};
Json wt_install_json(const WtInstall& i);

// The installs under the base folder, in the order stable, preview, canary, unpackaged.
std::vector<WtInstall> wt_installs(const std::filesystem::path& base_folder);

// Comments and trailing commas removed the way Windows Terminal tolerates them in settings.json.
std::string wt_strip_json_comments(std::string_view text);

// The custom schemes of the installs' settings.json files, no two with the same name (the first
// wins). Problems with a file become lines of `warnings`; nothing fails.
std::vector<Scheme> wt_settings_schemes_import(const std::vector<WtInstall>& installs,
                                               std::vector<std::string>& warnings);

struct WtContext {
  std::filesystem::path store_path;
  std::optional<std::filesystem::path> base_folder;
  std::vector<WtInstall> installs;
  std::vector<Scheme> importedSchemes;
  std::vector<std::string> warnings;
};
Result<WtContext> wt_context_load();

}  // namespace tv
