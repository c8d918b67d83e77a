#pragma once
// Combining the local and the remote document of one record against the last agreed one, and
// turning the outcome into what the pass does with it.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/json.hpp"
#include "sync/records/kinds.hpp"
#include "sync/records/local_read.hpp"

namespace tv {

enum class MergeAction : std::uint8_t {
  Report,  // a conflict for the user to resolve; nothing is written
  Apply,   // the result is what the service already holds: write it locally
  Upload,  // the result is what this PC already holds: send it
  Merge,   // a new document: write it locally, then send it
};

struct MergeDecision {
  MergeAction action = MergeAction::Report;
  Json data;                  // the merged document (not for Report)
  std::int64_t revision = 0;  // the remote item's revision: the base revision of an upload
};

// The remote side as the merge needs it: the opened document, its record_base_hash, its revision.
struct MergeRemote {
  const Json& data;
  std::string_view hash;
  std::int64_t revision = 0;
};

// Never fails. `base` is the record's kept document (null pointer when none is kept): config
// texts merge line by line (no base: a blank side yields to the other), known-hosts line sets
// merge against the base so that a removal on one side stays removed (no base: union), the store
// documents merge as JSON trees (the newer "updatedAt" wins where both changed), key pairs never
// merge.
MergeDecision sync_merge(SyncItemKind kind, const Json* base, const LocalItem& local, const MergeRemote& remote);

// The line-set merge of known hosts: local order first, then lines new on the remote side.
Json known_hosts_merge(const Json* base, const Json& local, const Json& remote);

}  // namespace tv
