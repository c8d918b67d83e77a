/*
 * Each record kind gets its own way of combining the two sides, and the outcome is a document or a
 * conflict. A combined document goes through classify, which puts it in sorted form, hashes it and
 * compares that hash with those of the two sides to choose the action. Both side hashes must
 * therefore come from record_base_hash for the same kind, or the comparison means nothing.
 */
#include "sync/merge/sync_merge.hpp"

#include <unordered_set>

#include "app/text.hpp"
#include "sync/merge/json_merge.hpp"
#include "sync/merge/text_merge.hpp"
#include "sync/records/base_hash.hpp"
#include "sync/records/documents.hpp"

namespace tv {

namespace {

MergeDecision report() { return MergeDecision{MergeAction::Report, Json(nullptr), 0}; }

// The remote hash is tested first, so when both sides already agree the action is Apply and
// nothing is sent.
MergeDecision classify(SyncItemKind kind, Json merged, const LocalItem& local, const MergeRemote& remote) {
  MergeDecision d;
  d.data = json_sorted(merged);
  d.revision = remote.revision;
  const std::string h = record_base_hash(kind, d.data);
  if (h == remote.hash) {
    d.action = MergeAction::Apply;
  } else if (h == local.hash) {
    d.action = MergeAction::Upload;
  } else {
    d.action = MergeAction::Merge;
  }
  return d;
}

Json text_doc(std::string text) {
  Json j = Json::object();
  j["text"] = std::move(text);
  return j;
}

bool blank(const std::string& s) { return trim_unicode(s).empty(); }

}  // namespace

// With base a, b, local a, b, c and remote a, the result is a, c: b was removed remotely and c was
// added locally. Repeated lines keep their first place.
Json known_hosts_merge(const Json* base, const Json& local, const Json& remote) {
  const auto local_lines = record_lines(local);
  const auto remote_lines = record_lines(remote);
  std::unordered_set<std::string> in_local(local_lines.begin(), local_lines.end());
  std::unordered_set<std::string> in_remote(remote_lines.begin(), remote_lines.end());
  std::unordered_set<std::string> in_base;
  if (base) {
    for (auto& l : record_lines(*base)) in_base.insert(std::move(l));
  }
  std::unordered_set<std::string> taken;
  Json out = Json::array();
  // A line that the base held and one side no longer has was removed there: it stays removed.
  // A line that the base did not hold was added on the side that has it.
  for (const auto& l : local_lines) {
    if (!in_remote.count(l) && in_base.count(l)) continue;
    if (taken.insert(l).second) out.push_back(l);
  }
  for (const auto& l : remote_lines) {
    if (!in_local.count(l) && in_base.count(l)) continue;
    if (taken.insert(l).second) out.push_back(l);
  }
  Json doc = Json::object();
  doc["lines"] = std::move(out);
  return doc;
}

MergeDecision sync_merge(SyncItemKind kind, const Json* base, const LocalItem& local, const MergeRemote& remote) {
  switch (kind) {
    case SyncItemKind::SshKey: return report();
    case SyncItemKind::SshConfig: {
      const std::string ours = json_str_field(local.data, "text");
      const std::string theirs = json_str_field(remote.data, "text");
      // Without this test, two equal texts that are not blank would end as a conflict when there
      // is no base.
      if (ours == theirs) return classify(kind, text_doc(ours), local, remote);
      if (base) {
        auto merged = text_merge3(json_str_field(*base, "text"), ours, theirs);
        if (!merged) return report();
        return classify(kind, text_doc(std::move(*merged)), local, remote);
      }
      if (blank(ours)) return classify(kind, text_doc(theirs), local, remote);
      if (blank(theirs)) return classify(kind, text_doc(ours), local, remote);
      return report();
    }
    case SyncItemKind::KnownHosts:
      return classify(kind, known_hosts_merge(base, local.data, remote.data), local, remote);
    default: {
      const Json empty = Json::object();
      const Json& b = base ? *base : empty;
      const auto lu = json_updated_at(local.data);
      const auto ru = json_updated_at(remote.data);
      // A tie goes to the local side; a missing or unusable time on either side makes the remote
      // side win.
      const bool prefer_ours = lu && ru && *lu >= *ru;
      auto merged = json_merge3(&b, &local.data, &remote.data, prefer_ours);
      return classify(kind, merged ? std::move(*merged) : Json::object(), local, remote);
    }
  }
}

}  // namespace tv
