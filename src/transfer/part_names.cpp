/*
 * Makes and recognises part file names: a prefix, then sixteen lowercase hex digits. In a bound
 * name the first eight digits are random and the last eight hash them with the file's device and
 * inode numbers, so a name can be checked against a file's stat alone. A wholly random name has
 * the same shape, but matches that hash only by a 1 in 2^32 chance.
 */
#include "transfer/part_names.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace tv {

namespace {

constexpr std::size_t kTokenDigits = 16;

bool hex_digits(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string hex16(std::uint64_t v) {
  char hex[kTokenDigits + 1];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
  return hex;
}

// FNV-1a over the drawn half and the file's identity.
std::uint32_t binding(std::uint32_t drawn, std::uint64_t dev, std::uint64_t ino) {
  std::uint64_t h = 1469598103934665603ull;
  // Takes the lowest byte first by shifting, so the hash doesn't depend on the machine's byte
  // order.
  auto mix = [&h](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  };
  mix(drawn, 4);
  mix(dev, 8);
  mix(ino, 8);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

std::string bound_part_name(std::uint64_t dev, std::uint64_t ino) {
  std::uint32_t drawn = 0;
  randombytes_buf(&drawn, sizeof drawn);
  // A drawn value of 0x2a gives a name whose digits start with "0000002a".
  const std::uint64_t token = (static_cast<std::uint64_t>(drawn) << 32) | binding(drawn, dev, ino);
  return std::string(kPartPrefix) + hex16(token);
}

bool part_name_fits(std::string_view name, std::uint64_t dev, std::uint64_t ino) {
  // The exact length turns away numbered names such as "-2", and leaves std::stoull sixteen hex
  // digits, which can't throw or overflow.
  if (!is_part_name(name) || name.size() != kPartPrefix.size() + kTokenDigits) return false;
  const std::uint64_t token = std::stoull(std::string(name.substr(kPartPrefix.size())), nullptr, 16);
  const auto drawn = static_cast<std::uint32_t>(token >> 32);
  return static_cast<std::uint32_t>(token) == binding(drawn, dev, ino);
}

bool is_part_name(std::string_view name) {
  if (!name.starts_with(kPartPrefix)) return false;
  name.remove_prefix(kPartPrefix.size());
  if (name.size() < kTokenDigits || !hex_digits(name.substr(0, kTokenDigits))) return false;
  name.remove_prefix(kTokenDigits);
  // Earlier versions numbered a second part for one name "-2", "-3", ...
  if (name.empty()) return true;
  // A lone "-" is refused.
  if (name.front() != '-' || name.size() < 2) return false;
  for (char c : name.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

std::string new_part_name() {
  std::uint64_t token = 0;
  randombytes_buf(&token, sizeof token);
  return std::string(kPartPrefix) + hex16(token);
}

}  // namespace tv
