#pragma once
// Whether this copy may replace itself ("auto") or is updated by other means ("manual", because
// pacman owns it or its packaging does not allow it).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "update/settings.hpp"

namespace tv {

struct InstallInputs {
  std::optional<std::filesystem::path> executable;  // the running executable; none when unknown
  BundleKind bundle = BundleKind::None;
  std::optional<std::filesystem::path> appimage;    // the AppImage location the program started from
  // Where the package tools and databases are looked for ("/" outside tests).
  std::filesystem::path system_root = "/";
  std::chrono::milliseconds pacman_timeout{5000};
};

// The inputs of this process: /proc/self/exe, the build's marker and `appimage` (APPIMAGE at start).
InstallInputs install_inputs_of_process(std::optional<std::filesystem::path> appimage);

// "/usr/bin/pacman" exists, or "/var/lib/pacman/local" is a folder (under the system root).
bool pacman_present(const std::filesystem::path& system_root);

// True when `path` is "/usr" or below it, compared by components.
bool lies_under_usr(const std::filesystem::path& path);

// Whether pacman owns the executable: `pacman -Qqo` within the deadline, else the database scan.
bool pacman_owns(const InstallInputs& in);
// The scan of the package database: a "files" list naming the path in its %FILES% section.
bool update_pacman_owned(const std::filesystem::path& local_db, const std::filesystem::path& executable);

// Package builds (deb, rpm) are never "auto": their install would run as root.
struct InstallKind {
  bool automatic = false;
  std::string reason;  // "pacman" or "unsupported" when not automatic
  BundleKind bundle = BundleKind::None;
};
InstallKind install_kind_decide(const InstallInputs& in, bool pacman_owned);

}  // namespace tv
