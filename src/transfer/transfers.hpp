#pragma once
// The registry of running transfer jobs and the request that starts one.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/json.hpp"

namespace tv {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class Transfers {
 public:
  // A new job: its id (the first is 1; wraps after 4294967295) and its cancel flag.
  std::pair<std::uint32_t, CancelFlag> add();
  // Sets the job's flag; an id that is not running is no error.
  void cancel(std::uint32_t id);
  void remove(std::uint32_t id);
  bool running(std::uint32_t id) const;

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, CancelFlag> jobs_;
  std::atomic<std::uint32_t> next_id_{0};
};

// {"kind": "local"} or {"kind": "sftp", "sessionId": u32}.
struct Location {
  std::optional<std::uint32_t> session;  // none: local
};

enum class TransferMode { Copy, Move };

struct TransferRequest {
  Location from, to;
  std::vector<std::string> sources;
  std::string dest_dir;
  TransferMode mode = TransferMode::Copy;
};

// Argument readers: a missing key or a value of another shape throws, which the command
// layer turns into its argument error.
void from_json(const Json& j, Location& l);
void from_json(const Json& j, TransferRequest& r);

}  // namespace tv
