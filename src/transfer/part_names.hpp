#pragma once
// The hidden names files are written under until they are complete. Each name carries a random
// token drawn by the job that makes it, so no two jobs (of this process, of another copy of the
// program, of another computer writing into a shared folder) ever write under one part name,
// and a job never takes another's part for its own.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tv {

inline constexpr std::string_view kPartPrefix = ".tessivar-part-";

// True for a name of the form new_part_name makes.
bool is_part_name(std::string_view name);

// A part name no other job has drawn.
std::string new_part_name();

// A local part's name is bound to the file it names: half of its token is drawn, the other half
// made from that and the file's device and inode. A file that merely has such a name (a user's
// file, a copy of a part) does not fit it, and is never taken for a part.
std::string bound_part_name(std::uint64_t dev, std::uint64_t ino);
bool part_name_fits(std::string_view name, std::uint64_t dev, std::uint64_t ino);

// A part on a server is taken for abandoned only once it has not been written for this long:
// far past the deadline of any request, after which a living job that wrote it has failed.
inline constexpr std::chrono::seconds kAbandonedRemotePartAge{15 * 60};

}  // namespace tv
