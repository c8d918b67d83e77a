#pragma once
// A full disk on demand: runs a check in a forked child whose `folder` is a small tmpfs in a
// private mount namespace (root only), so the rest of the machine never sees it.

#include <filesystem>
#include <functional>
#include <string>

namespace tvtest {

// The child's text: empty when `check` passed, "skip: …" when no private namespace could be
// made, else what went wrong. `options` are tmpfs mount options ("size=64k").
std::string in_small_filesystem(const std::filesystem::path& folder, const std::string& options,
                                const std::function<std::string()>& check);

}  // namespace tvtest
