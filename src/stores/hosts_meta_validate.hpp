#pragma once
// Checks and normalises host metadata and host groups before they are stored.

#include <array>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "stores/hosts_meta.hpp"

namespace tv {

// The operating systems a host's `os` may name.
inline constexpr std::array<std::string_view, 16> kHostOsNames = {
    "linux", "ubuntu",  "debian",    "centos",  "fedora", "redhat", "arch", "alpine",
    "suse",  "freebsd", "raspberry", "windows", "macos",  "docker", "aws",  "generic",
};

// Normalises `meta`; its group must be the id of one of `groups`. Kind invalidName on the first
// rule that fails.
Result<HostMeta> host_meta_validate(HostMeta meta, const std::vector<HostGroup>& groups);
// Normalises the list (same length and order); an empty id becomes a new UUID v4.
Result<std::vector<HostGroup>> host_groups_validate(std::vector<HostGroup> groups);
// True when the two records differ in any field.
bool host_meta_differs(const HostMeta& a, const HostMeta& b);

}  // namespace tv
