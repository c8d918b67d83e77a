#pragma once
// Threads of their own for system resolver calls. A resolver call cannot be interrupted, and
// one that never answers holds its thread for good: on these threads it can hold up nothing
// but other lookups, never the blocking pool that file and store commands share. Lookups do
// not wait for each other either: each starts on a thread at once. At most kDiagLookupThreads
// lookups wait for their answer at once; one whose caller has given up no longer counts
// there, though its thread may stay stuck in the resolver, so a resolver that hangs for some
// names does not shut out the rest. The threads themselves, the stuck ones among them, are
// bounded by kDiagLookupThreadsMost, each with a small stack.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace tv {

// At most this many lookups wait for their answer at once.
inline constexpr unsigned kDiagLookupThreads = 64;
// At most this many lookup threads exist, those left in the resolver by lookups that gave up
// included.
inline constexpr unsigned kDiagLookupThreadsMost = 512;
// The stack of a lookup thread: room enough for the resolver and its modules; what a thread
// stuck in one holds is the part of it that was touched.
inline constexpr std::size_t kDiagLookupStack = 512 * 1024;

enum class LookupPost { Started, TooManyWaiting, TooManyStuck };

// Starts `call` on a lookup thread, or says why not (and `call` is dropped). `abandoned` reads
// true once the caller has given up waiting: a call not yet taken by its thread is then
// dropped without being made, and one under way no longer counts as waiting.
LookupPost diag_lookup_post(std::function<void()> call, std::shared_ptr<std::atomic<bool>> abandoned);

}  // namespace tv
