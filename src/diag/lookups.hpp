#pragma once
// Threads of their own for system resolver calls. A resolver call cannot be interrupted, and
// one that never answers holds its thread for good: on these threads it can hold up nothing
// but other lookups, never the blocking pool that file and store commands share. Lookups do
// not wait for each other either: each starts on a thread at once, a new one while fewer than
// kDiagLookupThreads exist, and beyond that bound a lookup is refused instead of queued behind
// calls that may never return.

#include <atomic>
#include <functional>
#include <memory>

namespace tv {

// At most this many resolver calls run at once (threads stuck in the resolver included).
inline constexpr unsigned kDiagLookupThreads = 64;

// Starts `call` on a lookup thread; false (and `call` is dropped) when all kDiagLookupThreads
// are busy. When `abandoned` reads true by the time the thread takes the call (its caller has
// given up waiting), the call is dropped without being made.
bool diag_lookup_post(std::function<void()> call, std::shared_ptr<std::atomic<bool>> abandoned);

}  // namespace tv
