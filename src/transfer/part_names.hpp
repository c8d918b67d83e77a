#pragma once
// The hidden names files are written under until they are complete. A name is made from the
// file's final name, so a run that was killed half way leaves a part that the next copy to the
// same place finds and clears. Names this process is writing under right now are claimed, so
// two jobs aiming at the same final name never take each other's part for a stale one.

#include <string>
#include <string_view>

namespace tv {

inline constexpr std::string_view kPartPrefix = ".tessivar-part-";

// True for a name of the form part_name makes.
bool is_part_name(std::string_view name);

// The part name for `final_name` in the folder `folder`, claimed until the claim is dropped:
// the first variant of it that no job of this process holds.
class PartClaim {
 public:
  PartClaim() = default;
  PartClaim(const std::string& folder, const std::string& final_name);
  ~PartClaim();
  PartClaim(PartClaim&& o) noexcept;
  PartClaim& operator=(PartClaim&& o) noexcept;
  PartClaim(const PartClaim&) = delete;
  PartClaim& operator=(const PartClaim&) = delete;
  const std::string& name() const { return name_; }

 private:
  void release();
  std::string key_;   // folder and name, as held in the registry
  std::string name_;
};

}  // namespace tv
