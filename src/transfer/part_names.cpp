#include "transfer/part_names.hpp"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>

namespace tv {

namespace {

// FNV-1a: stable across builds and runs, which a part name must be.
std::uint64_t name_hash(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

struct Registry {
  std::mutex mu;
  std::set<std::string> held;
};
Registry& registry() {
  static Registry r;
  return r;
}

std::string variant_name(std::string_view final_name, unsigned variant) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(name_hash(final_name)));
  std::string out = std::string(kPartPrefix) + hex;
  if (variant > 0) out += "-" + std::to_string(variant);
  return out;
}

}  // namespace

bool is_part_name(std::string_view name) {
  if (!name.starts_with(kPartPrefix)) return false;
  name.remove_prefix(kPartPrefix.size());
  if (name.size() < 16) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  name.remove_prefix(16);
  if (name.empty()) return true;
  if (name.front() != '-' || name.size() < 2) return false;
  for (char c : name.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

PartClaim::PartClaim(const std::string& folder, const std::string& final_name) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  for (unsigned v = 0;; ++v) {
    std::string name = variant_name(final_name, v);
    std::string key = folder + '\0' + name;
    if (r.held.insert(key).second) {
      key_ = std::move(key);
      name_ = std::move(name);
      return;
    }
  }
}

PartClaim::~PartClaim() { release(); }

PartClaim::PartClaim(PartClaim&& o) noexcept : key_(std::move(o.key_)), name_(std::move(o.name_)) { o.key_.clear(); }

PartClaim& PartClaim::operator=(PartClaim&& o) noexcept {
  if (this != &o) {
    release();
    key_ = std::move(o.key_);
    name_ = std::move(o.name_);
    o.key_.clear();
  }
  return *this;
}

void PartClaim::release() {
  if (key_.empty()) return;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.held.erase(key_);
  key_.clear();
}

}  // namespace tv
