/*
 * Keeps the table of running jobs and reads transfer requests out of JSON. A job's cancel flag is
 * shared between the table and whoever called add, so cancel only raises it and the job stops when
 * it looks. The mutex guards the table, while the flags and the id counter are atomic. The readers
 * throw at the first field that does not fit.
 */
#include "transfer/transfers.hpp"

#include <stdexcept>

#include "app/params.hpp"

namespace tv {

std::pair<std::uint32_t, CancelFlag> Transfers::add() {
  // fetch_add gives the old value, so a counter at 0 yields id 1. After id 4294967295 the sum
  // wraps and the next id is 0.
  const std::uint32_t id = next_id_.fetch_add(1) + 1;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  jobs_[id] = flag;  // after a wrap, an old entry under the same id is dropped
  return {id, flag};
}

void Transfers::cancel(std::uint32_t id) {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it != jobs_.end()) it->second->store(true);
}

// Drops only the table's share of the flag; a job still holding its own can go on reading it.
void Transfers::remove(std::uint32_t id) {
  std::lock_guard lock(mu_);
  jobs_.erase(id);
}

bool Transfers::running(std::uint32_t id) const {
  std::lock_guard lock(mu_);
  return jobs_.count(id) > 0;
}

namespace {

// The result points into `j` and is valid only as long as `j` is.
const Json& field(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) throw std::runtime_error(std::string("missing field `") + key + "`");
  return *it;
}

const std::string& text_field(const Json& j, const char* key) {
  const Json& v = field(j, key);
  if (!v.is_string()) throw std::runtime_error(std::string("invalid type for `") + key + "`, expected a string");
  return v.get_ref<const std::string&>();
}

}  // namespace

void from_json(const Json& j, Location& l) {
  if (!j.is_object()) throw std::runtime_error("invalid type: expected an object");
  const std::string& kind = text_field(j, "kind");
  if (kind == "local") {
    // `l` may hold a session from earlier use, and an empty one is what marks a location as local.
    l.session.reset();
  } else if (kind == "sftp") {
    std::uint32_t id = 0;
    std::string reason;
    if (!arg_from_json(field(j, "sessionId"), id, reason)) throw std::runtime_error("`sessionId`: " + reason);
    l.session = id;
  } else {
    throw std::runtime_error("unknown variant `" + kind + "`, expected `local` or `sftp`");
  }
}

// Fills `r` as it goes, so after a throw it may be half set and must not be used. An empty
// `sources` array is accepted.
void from_json(const Json& j, TransferRequest& r) {
  if (!j.is_object()) throw std::runtime_error("invalid type: expected an object");
  from_json(field(j, "from"), r.from);
  from_json(field(j, "to"), r.to);
  const Json& sources = field(j, "sources");
  if (!sources.is_array()) throw std::runtime_error("invalid type for `sources`, expected an array");
  r.sources.clear();
  for (const auto& s : sources) {
    if (!s.is_string()) throw std::runtime_error("invalid type in `sources`, expected a string");
    r.sources.push_back(s.get<std::string>());
  }
  r.dest_dir = text_field(j, "destDir");
  const std::string& mode = text_field(j, "mode");
  if (mode == "copy") {
    r.mode = TransferMode::Copy;
  } else if (mode == "move") {
    r.mode = TransferMode::Move;
  } else {
    throw std::runtime_error("unknown variant `" + mode + "`, expected `copy` or `move`");
  }
}

}  // namespace tv
