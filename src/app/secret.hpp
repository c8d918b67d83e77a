#pragma once
// Buffers for secrets (passwords, passphrases, keys, recovery phrases): every heap block they
// give back is overwritten with zeros first, and so is the object's own buffer when it is
// destroyed, so no copy of a secret outlives its holder through a reallocation or the
// short-string buffer.

#include <sodium.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tv {

template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}  // NOLINT(implicit)
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    sodium_memzero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

using SecretBuffer = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

// A secret text. Not copyable by accident: copies are explicit (`copy`, or through `buffer`).
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view s) { value_.assign(s.data(), s.size()); }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  SecretString(SecretString&& o) noexcept { swap_in(o); }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      wipe();
      swap_in(o);
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  SecretString copy() const { return SecretString(view()); }
  SecretBuffer& buffer() { return value_; }
  std::string_view view() const { return {value_.data(), value_.size()}; }
  const char* c_str() const { return value_.c_str(); }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }
  void wipe() {
    sodium_memzero(value_.data(), value_.capacity());
    value_.clear();
  }
  // Compares in time that depends on the lengths only.
  bool equals(std::string_view other) const {
    if (other.size() != value_.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < other.size(); ++i) diff |= static_cast<unsigned char>(value_[i] ^ other[i]);
    return diff == 0;
  }

 private:
  void swap_in(SecretString& o) {
    value_.swap(o.value_);
    // The short-string buffer is copied by the swap, not moved: clear the source's.
    o.wipe();
  }
  SecretBuffer value_;
};

// Overwrites the whole buffer of an ordinary string (its capacity, not only its length).
inline void wipe_string(std::string& s) {
  sodium_memzero(s.data(), s.capacity());
  s.clear();
}

}  // namespace tv
