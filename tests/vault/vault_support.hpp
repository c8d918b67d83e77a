/*
 * Turns hex text into raw bytes and back, and blocks a test on a coroutine that runs on the shared
 * runtime's executor.
 */
#pragma once
// Hex fixtures and running a vault coroutine to its end from a test.

#include <asio.hpp>

#include <future>
#include <string>
#include <string_view>

#include "app/runtime.hpp"

namespace tvtest {

// Takes both letter cases: "e0" gives 14 * 16 + 0 = 224. Input must be hex digits, as nothing
// checks them, and an odd last digit is dropped.
inline std::string unhex(std::string_view hex) {
  std::string out;
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(nib(hex[i]) * 16 + nib(hex[i + 1])));
  return out;
}

inline std::string tohex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// The lambda borrows the promise and the coroutine from this frame, which stays in place because
// get() waits for the value.
template <class T>
T run_await(asio::awaitable<T> a) {
  std::promise<T> done;
  auto answer = done.get_future();
  asio::co_spawn(
      tv::runtime().executor(),
      [&]() -> asio::awaitable<void> { done.set_value(co_await std::move(a)); }, asio::detached);
  return answer.get();
}

}  // namespace tvtest
