/*
 * Turns three views of the synced items, namely local files, the opened mirror and the records in
 * the state file, into one decision per item. Items meet under an id computed from the item keys,
 * the kind and the name, so a local file and its vault entry find each other without a stored
 * link. Opening the mirror and reading the disk fill OpenedItems and LocalItems, and
 * sync_reconcile compares their content hashes and revisions with the record's. The two sync_adopt
 * functions bring state.records up to date after an interrupted pass, so they have to run before
 * sync_reconcile reads those records. Here only the state is changed; decisions are returned for
 * the caller to carry out.
 */
#include "sync/engine/reconcile.hpp"

#include <sodium.h>

#include <unordered_set>

#include "app/files.hpp"
#include "app/settings.hpp"
#include "app/text.hpp"
#include "app/uuid.hpp"
#include "ssh/config/config.hpp"
#include "ssh/keys/generate.hpp"
#include "ssh/keys/list.hpp"
#include "sync/records/base_hash.hpp"
#include "sync/merge/json_merge.hpp"
#include "sync/records/documents.hpp"

namespace tv {

// Every mirror entry ends up either in items or in unusable, and one bad blob does not make the
// result an error. Deleted entries stay in items with their revision, because a later upload over
// the deletion has to name it.
Result<OpenedItems> mirror_open_items(const ItemKeys& keys, const Mirror& mirror) {
  OpenedItems out;
  for (const auto& [id, blob] : mirror.items) {
    if (blob.deleted) {
      out.items[id] = OpenedItem{blob.revision, std::nullopt, std::nullopt, ""};
      continue;
    }
    // An item that does not open is left alone like any other this PC cannot use: it must not
    // stop the pass, and nothing is decided about it.
    auto opened_bytes = item_open(keys, id, blob.revision, blob.keyVersion, blob.ciphertext);
    // A failed open leaves an empty buffer, so the wipe and the usable check below serve both
    // outcomes.
    SecretBuffer bytes = opened_bytes ? std::move(*opened_bytes) : SecretBuffer();
    auto pt = opened_bytes ? plaintext_from_json({bytes.data(), bytes.size()}) : Result<Plaintext>(crypto_error());
    bool usable = false;
    std::optional<SyncItemKind> kind;
    if (pt && pt->v == 1) {
      kind = record_kind_from_str(pt->kind);
      // The id is computed again from the decrypted kind and name and must equal the one the entry
      // is filed under; otherwise contents naming one item could be applied as another.
      usable = kind && uuid_text(item_id_for(keys, pt->kind, pt->name)) == id &&
               sync_record_validate(*kind, pt->name, pt->data).ok();
    }
    // Wiped before the early continue, over the whole capacity and not just the used size, so no
    // decrypted bytes are left in the slack. The parsed plaintext is a separate copy and lives on.
    sodium_memzero(bytes.data(), bytes.capacity());
    if (!usable) {
      out.unusable.insert(id);
      out.problems.push_back("item " + id + " is not usable on this PC");
      continue;
    }
    OpenedItem o;
    o.revision = blob.revision;
    o.kind = kind;
    // Hashed before the plaintext is moved out on the next line.
    o.hash = record_base_hash(*kind, pt->data);
    o.plaintext = std::move(*pt);
    out.items[id] = std::move(o);
  }
  return out;
}

// Takes `before` by value because kept entries are moved out of it. Ids that have left the mirror
// are dropped, since the loop walks the mirror and not the old items.
Result<OpenedItems> mirror_open_items_again(const ItemKeys& keys, const Mirror& mirror, OpenedItems before) {
  OpenedItems out;
  Mirror moved;
  moved.vaultId = mirror.vaultId;
  for (const auto& [id, blob] : mirror.items) {
    // A revision is never stored twice with different contents.
    auto it = before.items.find(id);
    // Revision 5 live then and 5 live now is reused; 5 then and 6 now is opened again. Entries
    // found unusable earlier are not in before.items, so they take the other branch and are tried
    // again.
    if (it != before.items.end() && it->second.revision == blob.revision && it->second.live() == !blob.deleted) {
      out.items[id] = std::move(it->second);
    } else {
      moved.items[id] = blob;
    }
  }
  TV_TRY(OpenedItems opened, mirror_open_items(keys, moved));
  for (auto& [id, o] : opened.items) out.items[id] = std::move(o);
  // Taking these from the new opening alone loses nothing, as each formerly unusable entry still
  // in the mirror was part of it.
  out.unusable = std::move(opened.unusable);
  out.problems = std::move(opened.problems);
  return out;
}

namespace {

// Sorts one read into its three outcomes: an error goes to unreadable and the problems, an empty
// optional means there is no local copy and leaves no trace, and a value becomes an item.
void take(LocalItems& out, SyncItemKind kind, const std::string& name, Result<std::optional<LocalItem>> read) {
  if (!read) {
    out.unreadable.insert_or_assign(LocalKey{kind, name}, read.error());
    out.problems.push_back(name + ": " + error_display(read.error()));
    return;
  }
  if (*read) out.items[{kind, name}] = std::move(**read);
}

// Moves what `from` holds of one item into `out`; false when it held nothing (no local copy, or
// never read).
bool take_known(LocalItems& out, LocalItems& from, const LocalKey& key) {
  // The value is moved but its key stays in `from`, so asking twice for one key would hand out a
  // moved-from item. Callers ask once per key.
  if (auto it = from.items.find(key); it != from.items.end()) {
    out.items[key] = std::move(it->second);
    return true;
  }
  if (auto it = from.unreadable.find(key); it != from.unreadable.end()) {
    out.unreadable.insert_or_assign(key, std::move(it->second));
    return true;
  }
  return false;
}

// ~/.ssh/config and every config file its Include lines reach. With `before`, the files not in
// `written` keep what was read of them there (when it holds them).
void read_configs(LocalItems& out, const std::filesystem::path& home, LocalItems* before,
                  const std::set<LocalKey>* written) {
  const auto ssh = home / ".ssh";
  auto read = [&](const std::string& name) {
    const LocalKey key{SyncItemKind::SshConfig, name};
    // When `before` knows nothing of the file, such as one a new Include line has just brought in,
    // this falls through to a read from disk.
    if (before && !written->count(key) && take_known(out, *before, key)) return;
    take(out, SyncItemKind::SshConfig, name, sync_local_ssh_config(home, name));
  };
  read("config");

  std::vector<std::string> names;
  std::unordered_set<std::string> named;
  const auto parsed = ssh_config_load(ssh_config_path(home), home, kSyncIncludeMaxFiles);
  if (!parsed.include_skipped.empty()) {
    // Text for the log line, separate from the outer vector of the same name that collects the
    // files to read.
    std::string names;
    std::set<std::filesystem::path> seen;
    std::size_t listed = 0;
    for (const auto& p : parsed.include_skipped) {
      // A path skipped through several Include lines counts once. With seven distinct paths, five
      // are named, the ellipsis follows and the count says 7.
      if (!seen.insert(p).second) continue;
      if (listed++ < 5) names += (names.empty() ? "" : ", ") + path_text(p);
    }
    if (listed > 5) names += ", …";
    out.include_left_out = seen.size();
    out.problems.push_back(sync_fill(tr("Include: синхронизируются не более {} файлов, не синхронизированы {}: {}",
                                        "Include: at most {} files are synced, {} left out: {}"),
                                     {std::to_string(kSyncIncludeMaxFiles), std::to_string(seen.size()), names}));
  }
  for (const auto& path : parsed.includes) {
    // Purely textual, without touching the disk: ~/.ssh/conf.d/work gives conf.d/work, while a
    // file outside ~/.ssh gives a path starting with "..", which the loop below rejects.
    const auto rel = path.lexically_relative(ssh);
    if (rel.empty() || path.is_relative()) continue;
    bool plain = true;
    std::string name;
    for (const auto& part : rel) {
      const std::string p = part.string();
      if (p == ".." || p == "." || p.empty() || part.has_root_directory()) {
        plain = false;
        break;
      }
      // Joined with "/" on every platform, because the item id is computed from this name and must
      // come out the same on each device.
      if (!name.empty()) name += "/";
      name += p;
    }
    // The main config was read above; a second read through `before` would find it already moved
    // out.
    if (!plain || name == "config" || !is_valid_config_name(name)) continue;
    if (named.insert(name).second) names.push_back(name);
  }
  for (const auto& name : names) read(name);
}

// There is no `before` here: once one key was written, the whole folder is scanned and every key
// read again. Entries with only a public half are not items.
void read_keys(LocalItems& out, const std::filesystem::path& ssh) {
  for (const auto& key : ssh_keys_scan(ssh)) {
    if (!key.private_path || !is_valid_key_name(key.name).ok()) continue;
    take(out, SyncItemKind::SshKey, key.name, sync_local_ssh_key(ssh, key));
  }
}

// The items of fixed name. With `before`, those not in `written` keep what was read there.
void read_fixed(LocalItems& out, const SyncFolders& folders, LocalItems* before, const std::set<LocalKey>* written) {
  static constexpr SyncItemKind kKinds[] = {SyncItemKind::KnownHosts, SyncItemKind::HostMeta,
                                            SyncItemKind::AppSettings, SyncItemKind::Snippets};
  for (const SyncItemKind kind : kKinds) {
    const LocalKey key{kind, std::string(record_fixed_name(kind))};
    if (before && !written->count(key)) {
      // The result is ignored on purpose: a document absent before and not written since is still
      // absent, so nothing is read. Config files differ, as their list can grow.
      take_known(out, *before, key);
      continue;
    }
    take(out, kind, key.second,
         kind == SyncItemKind::KnownHosts ? sync_local_known_hosts(folders) : sync_local_store_doc(folders.appData, kind));
  }
}

}  // namespace

LocalItems sync_local_items(const std::filesystem::path& home, const std::filesystem::path& app_data) {
  LocalItems out;
  read_configs(out, home, nullptr, nullptr);
  read_keys(out, home / ".ssh");
  read_fixed(out, SyncFolders{home, app_data}, nullptr, nullptr);
  return out;
}

// Works kind by kind, moving from `before` whatever no write could have changed. The kinds do not
// overlap, so the moves for configs and keys leave the fixed documents intact for the last step.
LocalItems sync_local_items_after_writes(const std::filesystem::path& home, const std::filesystem::path& app_data,
                                         LocalItems before, const std::set<LocalKey>& written) {
  LocalItems out;
  bool config = false, key = false;
  for (const auto& k : written) {
    config = config || k.first == SyncItemKind::SshConfig;
    key = key || k.first == SyncItemKind::SshKey;
  }
  // A config file written may name other files through Include: the list is made again.
  if (config) {
    read_configs(out, home, &before, &written);
  } else {
    // Without a config write the Include list is not parsed again, so the count of files left out
    // has to be carried over.
    out.include_left_out = before.include_left_out;
    for (auto& [k, item] : before.items) {
      if (k.first == SyncItemKind::SshConfig) out.items[k] = std::move(item);
    }
    for (auto& [k, error] : before.unreadable) {
      if (k.first == SyncItemKind::SshConfig) out.unreadable.insert_or_assign(k, std::move(error));
    }
  }
  if (key) {
    read_keys(out, home / ".ssh");
  } else {
    for (auto& [k, item] : before.items) {
      if (k.first == SyncItemKind::SshKey) out.items[k] = std::move(item);
    }
    for (auto& [k, error] : before.unreadable) {
      if (k.first == SyncItemKind::SshKey) out.unreadable.insert_or_assign(k, std::move(error));
    }
  }
  read_fixed(out, SyncFolders{home, app_data}, &before, &written);
  return out;
}

// Yields at most one entry, in items or unreadable. An empty result means the item has no local
// copy now.
LocalItems sync_local_item_listed(const std::filesystem::path& home, const std::filesystem::path& app_data,
                                  SyncItemKind kind, const std::string& name) {
  LocalItems out;
  const auto ssh = home / ".ssh";
  switch (kind) {
    case SyncItemKind::SshConfig: take(out, kind, name, sync_local_ssh_config(home, name)); break;
    case SyncItemKind::SshKey:
      // The key reader needs the scan's entry and not just a name, so the folder is scanned and
      // filtered by the same conditions as in read_keys.
      for (const auto& key : ssh_keys_scan(ssh)) {
        if (key.name != name || !key.private_path || !is_valid_key_name(key.name).ok()) continue;
        take(out, kind, name, sync_local_ssh_key(ssh, key));
        break;
      }
      break;
    case SyncItemKind::KnownHosts: take(out, kind, name, sync_local_known_hosts(SyncFolders{home, app_data})); break;
    default: take(out, kind, name, sync_local_store_doc(app_data, kind)); break;
  }
  return out;
}

// Adds to local.unreadable, which sync_reconcile checks first, so such an item is reported as not
// synced instead of getting an Apply. It therefore has to run between opening the mirror and
// reconciling.
void sync_local_links(LocalItems& local, const std::filesystem::path& home, const OpenedItems& opened) {
  for (const auto& [id, o] : opened.items) {
    if (!o.live() || o.kind != SyncItemKind::SshConfig) continue;
    const LocalKey key{*o.kind, o.plaintext->name};
    // An item with a local copy, read or not, has already been judged by the local read.
    if (local.items.count(key) || local.unreadable.count(key)) continue;
    auto path = sync_config_path(home, key.second);
    if (!path) continue;
    // Only a link is recorded here; any other folder error leaves the item to the normal decision.
    if (auto checked = sync_config_folders_check(home / ".ssh", *path); !checked && sync_symlink_of(checked.error())) {
      local.unreadable.insert_or_assign(key, checked.error());
    }
  }
}

namespace {

struct Collected {
  SyncItemKind kind;
  std::string name;
};

// The helpers below fill in the outcome alone; sync_reconcile adds id, name, hash and policy
// afterwards.
SyncDecision report(SyncItemStatus s) {
  SyncDecision d;
  d.code = DecisionCode::Report;
  d.status = s;
  return d;
}

// `revision` is the one the step builds on: 0 for an upload the mirror has no entry for, otherwise
// the revision of the mirror entry or the record.
SyncDecision with_data(DecisionCode code, std::int64_t revision, Json data) {
  SyncDecision d;
  d.code = code;
  d.revision = revision;
  d.data = std::move(data);
  return d;
}

// A merge that settles on no action becomes a conflict for the user.
SyncDecision from_merge(MergeDecision m) {
  switch (m.action) {
    case MergeAction::Report: break;
    case MergeAction::Apply: return with_data(DecisionCode::Apply, m.revision, std::move(m.data));
    case MergeAction::Upload: return with_data(DecisionCode::Upload, m.revision, std::move(m.data));
    case MergeAction::Merge: return with_data(DecisionCode::Merge, m.revision, std::move(m.data));
  }
  return report(SyncItemStatus::Conflict);
}

}  // namespace

std::vector<SyncDecision> sync_reconcile(const ItemKeys& keys, const LocalItems& local, const OpenedItems& opened,
                                         const StateFile& state) {
  // Keyed by id, so an item seen from several sides is decided once and the output is ordered by
  // id. emplace keeps the first kind and name found.
  std::map<std::string, Collected> ids;
  for (const auto& [k, item] : local.items) {
    ids.emplace(uuid_text(item_id_for(keys, record_kind_text(k.first), k.second)), Collected{k.first, k.second});
  }
  for (const auto& [id, o] : opened.items) {
    // A deleted entry carries no kind or name, so it is decided only if a local copy or a record
    // supplies them.
    if (o.kind && o.plaintext) ids.emplace(id, Collected{*o.kind, o.plaintext->name});
  }
  for (const auto& [id, r] : state.records) {
    if (auto kind = record_kind_from_str(r.kind)) ids.emplace(id, Collected{*kind, r.name});
  }
  for (const auto& [k, e] : local.unreadable) {
    ids.emplace(uuid_text(item_id_for(keys, record_kind_text(k.first), k.second)), Collected{k.first, k.second});
  }

  std::vector<SyncDecision> out;
  for (const auto& [id, c] : ids) {
    // An unusable entry is missing from opened.items, so without this skip a local copy would look
    // new to the vault and be uploaded at revision 0.
    if (opened.unusable.count(id)) continue;
    // Checked before the table below, where an unread file would pass for a missing one and could
    // be overwritten by an Apply.
    if (auto bad = local.unreadable.find({c.kind, c.name}); bad != local.unreadable.end()) {
      // Still listed, with why, so nobody takes it for synced; nothing is written or sent.
      SyncDecision d = report(SyncItemStatus::NotSynced);
      d.itemId = id;
      d.kind = c.kind;
      d.name = c.name;
      d.reason = sync_item_reason(bad->second);
      if (auto it = opened.items.find(id); it != opened.items.end() && it->second.live()) {
        d.updatedAt = it->second.plaintext->updatedAt;
        d.deviceName = it->second.plaintext->deviceName;
      }
      if (auto it = state.policies.find(sync_policy_key(record_kind_text(c.kind), c.name)); it != state.policies.end()) {
        d.policy = it->second;
      }
      out.push_back(std::move(d));
      continue;
    }
    const LocalItem* L = nullptr;
    if (auto it = local.items.find({c.kind, c.name}); it != local.items.end()) L = &it->second;
    const OpenedItem* O = nullptr;
    if (auto it = opened.items.find(id); it != opened.items.end()) O = &it->second;
    const Record* R = nullptr;
    if (auto it = state.records.find(id); it != state.records.end()) R = &it->second;
    const bool key = c.kind == SyncItemKind::SshKey;
    const bool live = O && O->live();

    // A stored policy wins. Without one, a key that has neither a record nor a live vault copy
    // waits for the user's answer, so a private key is not sent unasked.
    SyncPolicy P = SyncPolicy::Sync;
    if (auto it = state.policies.find(sync_policy_key(record_kind_text(c.kind), c.name)); it != state.policies.end()) {
      P = it->second;
    } else if (key && !R && !live) {
      P = SyncPolicy::Ask;
    }
    const bool ask = key && P == SyncPolicy::Ask;

    // The branches go by what exists: O the mirror entry, L the local copy, R the record.
    // ThisPcOnly comes first and overrides them all.
    SyncDecision d;
    if (P == SyncPolicy::ThisPcOnly) {
      d = report(SyncItemStatus::ThisPcOnly);
    } else if (!O && !L && R) {
      d = report(SyncItemStatus::Synced);
    } else if (!O && L) {
      d = ask ? report(SyncItemStatus::Ask) : with_data(DecisionCode::Upload, 0, L->data);
    } else if (O && !live && !L && R) {
      // Gone on both sides, so only the record is left to drop.
      d.code = DecisionCode::Forget;
    } else if (live && !L && R) {
      // A vanished local file is reported, neither fetched again nor deleted from the vault. With
      // no record the item is new to this PC and is applied.
      d = report(SyncItemStatus::MissingLocal);
    } else if (live && !L && !R) {
      d = with_data(DecisionCode::Apply, O->revision, O->plaintext->data);
    } else if (O && !live && L && !R) {
      // Builds on the deletion's revision rather than 0, since the mirror does hold an entry for
      // this id.
      d = ask ? report(SyncItemStatus::Ask) : with_data(DecisionCode::Upload, O->revision, L->data);
    } else if (O && !live && L && R) {
      // A copy still equal to the base was deleted elsewhere and is only reported. One edited
      // since, say base hash A and local hash B, is uploaded over the deletion.
      d = L->hash == R->baseHash ? report(SyncItemStatus::DeletedElsewhere)
                                 : with_data(DecisionCode::Upload, O->revision, L->data);
    } else if (live && L) {
      const Json& remote = O->plaintext->data;
      // Equal contents need no transfer whatever the record says; Adopt carries the service's
      // revision for the record.
      if (L->hash == O->hash) {
        d = with_data(DecisionCode::Adopt, O->revision, L->data);
      } else if (!R) {
        d = from_merge(sync_merge(c.kind, nullptr, *L, MergeRemote{remote, O->hash, O->revision}));
      } else if (L->hash == R->baseHash) {
        // Only the vault's side changed, yet a differing key is left as a conflict instead of
        // replacing the local private key.
        if (key) d = report(SyncItemStatus::Conflict);
        else if (app_settings_same(c.kind, L->data, remote)) d = with_data(DecisionCode::Adopt, O->revision, L->data);
        else d = with_data(DecisionCode::Apply, O->revision, remote);
      } else if (O->revision > R->revision || O->hash != R->baseHash) {
        // A record may lack the base document; the merge then gets no base, as for an item with no
        // record.
        const Json* base = R->base && !R->base->is_null() ? &*R->base : nullptr;
        d = from_merge(sync_merge(c.kind, base, *L, MergeRemote{remote, O->hash, O->revision}));
      } else {
        // Only the local side changed: with record and mirror both at 5 and the mirror's hash
        // equal to the base, the upload builds on 5.
        d = ask ? report(SyncItemStatus::Ask) : with_data(DecisionCode::Upload, R->revision, L->data);
      }
    } else {
      continue;  // nothing on any side
    }
    if (d.code == DecisionCode::Merge) d.remote = O->plaintext->data;
    d.itemId = id;
    d.kind = c.kind;
    d.name = c.name;
    if (L) d.localHash = L->hash;
    if (live) {
      d.updatedAt = O->plaintext->updatedAt;
      d.deviceName = O->plaintext->deviceName;
    }
    d.policy = P;
    out.push_back(std::move(d));
  }
  return out;
}

namespace {

// The keys are views into `text`, which must outlive the map. "a\na\n" gives a:2, as a final
// newline adds no empty line.
std::map<std::string_view, long> line_counts(std::string_view text) {
  std::map<std::string_view, long> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    ++out[text.substr(0, nl)];
    // The last line has no newline; going on would add 1 to npos, wrap to 0 and loop forever.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Whether `later` keeps every line `changed` added to `base` and drops every line it removed
// (as many times as it did): a line-set test, untroubled by later edits next to those changes.
bool text_holds_changes(const std::string& base, const std::string& changed, const std::string& later) {
  const auto b = line_counts(base), c = line_counts(changed), l = line_counts(later);
  auto count = [](const std::map<std::string_view, long>& m, std::string_view k) {
    auto it = m.find(k);
    return it == m.end() ? 0L : it->second;
  };
  std::set<std::string_view> lines;
  for (const auto& [k, n] : b) lines.insert(k);
  for (const auto& [k, n] : c) lines.insert(k);
  for (auto k : lines) {
    const long before = count(b, k), after = count(c, k), now = count(l, k);
    // With one copy in the base and two in `changed`, `later` needs at least two. With two in the
    // base and none in `changed`, it may hold none. Lines whose count did not change are ignored,
    // and so is their order.
    if (after > before && now < after) return false;
    if (after < before && now > after) return false;
  }
  return true;
}

// Whether `later` keeps every change `changed` made to `base`: for config texts line by line, for
// the other documents by their own merge (merging the change into `later` leaves `later` as it is).
bool holds_changes(SyncItemKind kind, const Json& base, const Json& changed, const std::string& name,
                   const Json& later) {
  if (kind == SyncItemKind::SshKey) return false;
  if (kind == SyncItemKind::SshConfig) {
    return text_holds_changes(json_str_field(base, "text"), json_str_field(changed, "text"),
                              json_str_field(later, "text"));
  }
  // `changed` plays the local side and `later` the remote one. Apply means the merge would take
  // `later` as it stands, so nothing of the change is missing from it. Revision 0 is a filler, as
  // only the action is read.
  const LocalItem as_changed = local_item_new(kind, name, changed);
  return sync_merge(kind, &base, as_changed, MergeRemote{later, record_base_hash(kind, later), 0}).action ==
         MergeAction::Apply;
}

}  // namespace

void sync_adopt_sent(StateFile& state, const OpenedItems& opened) {
  for (const auto& [id, sent] : state.pending) {
    auto it = opened.items.find(id);
    if (it == opened.items.end() || !it->second.live()) continue;
    const OpenedItem& o = it->second;
    if (o.revision < sent.revision) continue;  // the service never stored it
    auto known = state.records.find(id);
    // The record already covers this revision or a newer one, and adopting would take it back.
    if (known != state.records.end() && known->second.revision >= o.revision) continue;
    // The same contents may sit at a later revision than the one sent, so the record takes the
    // mirror's.
    if (o.hash == sent.baseHash) {
      Record adopted = sent;
      adopted.revision = o.revision;
      state.records[id] = std::move(adopted);
      continue;
    }
    // Another device may already have built on the stored upload. It did when the service's
    // document holds every change the upload made to the old base: then what was sent is the
    // base to merge against (the old one would set the same changes against each other).
    const auto kind = record_kind_from_str(sent.kind);
    if (!kind || *kind == SyncItemKind::SshKey || !sent.base || known == state.records.end() || !known->second.base ||
        known->second.base->is_null()) {
      continue;
    }
    // Keeps the sent revision, not the mirror's: with 6 sent and 7 in the mirror, sync_reconcile
    // still sees the service ahead and applies or merges revision 7 against what was sent.
    if (holds_changes(*kind, *known->second.base, *sent.base, sent.name, o.plaintext->data)) state.records[id] = sent;
  }
  // Entries not adopted are dropped too; their items are reconciled against the older record.
  state.pending.clear();
}

void sync_adopt_written(StateFile& state, const LocalItems& local) {
  for (const auto& [id, note] : state.writes) {
    const auto kind = record_kind_from_str(note.record.kind);
    if (!kind) continue;
    auto file = local.items.find({*kind, note.record.name});
    // Covers a file that is absent and one that could not be read; the old record stays in both
    // cases.
    if (file == local.items.end()) continue;
    auto known = state.records.find(id);
    // A later revision of the item was recorded since: the write's record is out of date.
    if (known != state.records.end() && known->second.revision >= note.record.revision) continue;
    const LocalItem& now = file->second;
    bool adopt = now.hash == note.hash;
    // A file whose hash still equals the record's base shows the write never reached it, so the
    // note is not adopted.
    if (!adopt && note.record.base && now.hash != (known == state.records.end() ? "" : known->second.baseHash)) {
      // Edited since the write: the file must still hold what the write brought into it.
      const Json none = *kind == SyncItemKind::SshConfig ? Json{{"text", ""}} : Json::object();
      const Json& before = known != state.records.end() && known->second.base && !known->second.base->is_null()
                               ? *known->second.base
                               : none;
      adopt = holds_changes(*kind, before, *note.record.base, note.record.name, now.data);
    }
    if (adopt) state.records[id] = note.record;
  }
  // Cleared whether adopted or not, so a note is judged against the local files once.
  state.writes.clear();
}

SyncItemStatus sync_decision_status(const SyncDecision& d) {
  switch (d.code) {
    case DecisionCode::Report: return d.status;
    case DecisionCode::Adopt: return SyncItemStatus::Synced;
    case DecisionCode::Apply: return SyncItemStatus::RemoteChanges;
    case DecisionCode::Upload:
    case DecisionCode::Merge: return SyncItemStatus::LocalChanges;
    // After Forget neither side holds the item, so it shows as synced like an Adopt.
    case DecisionCode::Forget: break;
  }
  return SyncItemStatus::Synced;
}

}  // namespace tv
