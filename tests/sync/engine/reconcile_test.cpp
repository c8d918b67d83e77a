// The decision table of reconciliation, row by row, on snapshots built by hand.
#include <gtest/gtest.h>

#include "app/uuid.hpp"
#include "sync/engine/reconcile.hpp"
#include "sync/records/base_hash.hpp"
#include "vault/crypto.hpp"

namespace {

using tv::DecisionCode;
using tv::Json;
using tv::SyncItemKind;
using tv::SyncItemStatus;

struct Side {
  bool present = false;
  bool deleted = false;  // remote only
  std::string text;
  std::int64_t revision = 0;
};

struct Row {
  const char* what;
  SyncItemKind kind;
  Side local, remote, record;
  std::optional<tv::SyncPolicy> policy;
  DecisionCode code;
  std::optional<SyncItemStatus> status;
  std::int64_t revision = 0;
};

Json doc(SyncItemKind kind, const std::string& text) {
  if (kind == SyncItemKind::SshKey) {
    return Json{{"algorithm", ""}, {"comment", ""}, {"fingerprint", ""},
                {"private", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + text + "\n-----END OPENSSH PRIVATE KEY-----\n"},
                {"public", nullptr}};
  }
  return Json{{"text", text}};
}

TEST(Reconcile, TheDecisionTable) {
  const tv::ItemKeys keys = tv::item_keys_new(*tv::uuid_bytes(tv::uuid_v4()), 1, tv::random_key32(), {});
  const auto K = SyncItemKind::SshKey, C = SyncItemKind::SshConfig;
  const Side none{};
  auto L = [](std::string t) { return Side{true, false, std::move(t), 0}; };
  auto O = [](std::string t, std::int64_t r) { return Side{true, false, std::move(t), r}; };
  auto D = [](std::int64_t r) { return Side{true, true, "", r}; };
  auto R = [](std::string t, std::int64_t r) { return Side{true, false, std::move(t), r}; };
  const std::vector<Row> rows = {
      {"policy thisPcOnly", C, L("a"), O("b", 2), R("c", 1), tv::SyncPolicy::ThisPcOnly, DecisionCode::Report, SyncItemStatus::ThisPcOnly},
      {"only a record", C, none, none, R("a", 1), {}, DecisionCode::Report, SyncItemStatus::Synced},
      {"new key", K, L("a"), none, none, {}, DecisionCode::Report, SyncItemStatus::Ask},
      {"new key, policy sync", K, L("a"), none, none, tv::SyncPolicy::Sync, DecisionCode::Upload, {}, 0},
      {"new config", C, L("a"), none, none, {}, DecisionCode::Upload, {}, 0},
      {"deleted, no local copy", C, none, D(3), R("a", 2), {}, DecisionCode::Forget, {}},
      {"missing here", C, none, O("a", 2), R("a", 2), {}, DecisionCode::Report, SyncItemStatus::MissingLocal},
      {"new on the service", C, none, O("a", 2), none, {}, DecisionCode::Apply, {}, 2},
      {"deleted, never synced key", K, L("a"), D(3), none, {}, DecisionCode::Report, SyncItemStatus::Ask},
      {"deleted, never synced", C, L("a"), D(3), none, {}, DecisionCode::Upload, {}, 3},
      {"deleted elsewhere", C, L("a"), D(3), R("a", 2), {}, DecisionCode::Report, SyncItemStatus::DeletedElsewhere},
      {"deleted, changed here", C, L("b"), D(3), R("a", 2), {}, DecisionCode::Upload, {}, 3},
      {"same content, record behind", C, L("a"), O("a", 5), R("x", 2), {}, DecisionCode::Adopt, {}, 5},
      {"both new, one blank", C, L(""), O("a", 2), none, {}, DecisionCode::Apply, {}, 2},
      {"both new, different", C, L("a"), O("b", 2), none, {}, DecisionCode::Report, SyncItemStatus::Conflict},
      {"key changed remotely", K, L("a"), O("b", 3), R("a", 2), {}, DecisionCode::Report, SyncItemStatus::Conflict},
      {"config changed remotely", C, L("a"), O("b", 3), R("a", 2), {}, DecisionCode::Apply, {}, 3},
      {"both changed", C, L("l\nx\n"), O("r\nx\n", 3), R("b\nx\n", 2), {}, DecisionCode::Report, SyncItemStatus::Conflict},
      {"changed here only", C, L("b"), O("a", 2), R("a", 2), {}, DecisionCode::Upload, {}, 2},
      {"key changed here, ask", K, L("b"), O("a", 2), R("a", 2), tv::SyncPolicy::Ask, DecisionCode::Report, SyncItemStatus::Ask},
      {"changed here, service moved to the same content", C, L("b"), O("a", 4), R("a", 2), {}, DecisionCode::Upload, {}, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = row.kind == K ? "id_test" : "extra";
    const std::string kind_text(tv::record_kind_text(row.kind));
    const std::string id = tv::uuid_text(tv::item_id_for(keys, kind_text, name));
    tv::LocalItems local;
    if (row.local.present) local.items[{row.kind, name}] = tv::local_item_new(row.kind, name, doc(row.kind, row.local.text));
    tv::OpenedItems opened;
    if (row.remote.present) {
      tv::OpenedItem o;
      o.revision = row.remote.revision;
      if (!row.remote.deleted) {
        tv::Plaintext p;
        p.kind = kind_text;
        p.name = name;
        p.data = doc(row.kind, row.remote.text);
        o.kind = row.kind;
        o.hash = tv::record_base_hash(row.kind, p.data);
        o.plaintext = p;
      }
      opened.items[id] = o;
    }
    tv::StateFile state;
    if (row.record.present) {
      state.records[id] = tv::state_record_new(row.kind, name, row.record.revision, doc(row.kind, row.record.text));
    }
    if (row.policy) state.policies[tv::sync_policy_key(kind_text, name)] = *row.policy;
    auto decisions = tv::sync_reconcile(keys, local, opened, state);
    ASSERT_EQ(decisions.size(), 1u);
    const auto& d = decisions[0];
    EXPECT_EQ(static_cast<int>(d.code), static_cast<int>(row.code));
    if (row.status) {
      EXPECT_EQ(tv::sync_item_status_text(d.status), tv::sync_item_status_text(*row.status));
    }
    if (row.code != DecisionCode::Report && row.code != DecisionCode::Forget) {
      EXPECT_EQ(d.revision, row.revision);
    }
    EXPECT_EQ(d.itemId, id);
  }
}

TEST(Reconcile, UnusableItemsGetNoDecisionAndUnreadableOnesAreOnlyReported) {
  const tv::ItemKeys keys = tv::item_keys_new(*tv::uuid_bytes(tv::uuid_v4()), 1, tv::random_key32(), {});
  const std::string id = tv::uuid_text(tv::item_id_for(keys, "ssh_config", "extra"));
  tv::LocalItems local;
  local.items[{SyncItemKind::SshConfig, "extra"}] = tv::local_item_new(SyncItemKind::SshConfig, "extra", doc(SyncItemKind::SshConfig, "a"));
  tv::OpenedItems opened;
  opened.unusable.insert(id);
  tv::StateFile state;
  EXPECT_TRUE(tv::sync_reconcile(keys, local, opened, state).empty());
  opened.unusable.clear();
  local.items.clear();
  local.unreadable.insert_or_assign(tv::LocalKey{SyncItemKind::SshConfig, "extra"}, tv::sync_symlink_error("/h/.ssh/extra"));
  state.records[id] = tv::state_record_new(SyncItemKind::SshConfig, "extra", 1, doc(SyncItemKind::SshConfig, "a"));
  // Known to state.json but not read here: neither forgotten nor sent, only reported with why.
  const auto decisions = tv::sync_reconcile(keys, local, opened, state);
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].itemId, id);
  EXPECT_EQ(decisions[0].code, tv::DecisionCode::Report);
  EXPECT_EQ(decisions[0].status, tv::SyncItemStatus::NotSynced);
  ASSERT_TRUE(decisions[0].reason);
  EXPECT_EQ(decisions[0].reason->code, "symlink");
  EXPECT_EQ(decisions[0].reason->path, "/h/.ssh/extra");
  EXPECT_EQ(decisions[0].reason->message, "/h/.ssh/extra is a symlink and is not synced");
}

}  // namespace
