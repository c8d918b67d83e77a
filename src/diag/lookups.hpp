#pragma once
// Threads of their own for system resolver calls. A resolver call cannot be interrupted, and
// one that never answers holds its thread for good: on these threads it can hold up nothing
// but other lookups, never the blocking pool that file and store commands share.

#include <atomic>
#include <functional>
#include <memory>

namespace tv {

// At most this many resolver calls run at once; further lookups wait for a free thread.
inline constexpr unsigned kDiagLookupThreads = 8;

// Runs `call` on a lookup thread. When `abandoned` reads true by the time a thread is free
// (its caller has given up waiting), the call is dropped without being made.
void diag_lookup_post(std::function<void()> call, std::shared_ptr<std::atomic<bool>> abandoned);

}  // namespace tv
