/*
 * Turns the stored profiles and schemes into the JSON fragment that Windows Terminal picks up, and
 * keeps it in step with the store. wt_store_save_export handles a change: it prunes unused
 * schemes, writes the store, then the fragment, then removes the legacy fragment.
 * wt_fragment_refresh does the same job from what is already stored, but only while a legacy
 * fragment exists. The legacy file goes last in both, so a failed step leaves it in place.
 */
#include "wt/fragment.hpp"

#include <uuid/uuid.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <unistd.h>

#include "app/files.hpp"
#include "app/uuid.hpp"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Part of every generated guid: a different value would give all existing profiles new guids, and
// Windows Terminal would take them for new profiles.
constexpr const char* kGuidNamespace = "2b8f6f1c-7d4e-4b8a-9a63-1f0c5e7d3a91";

// Absent settings are left out instead of written as null, so Windows Terminal applies its own
// defaults.
Json fragment_profile_json(const Profile& p) {
  Json j = Json::object();
  j["guid"] = wt_profile_guid(p.id);
  j["name"] = p.name;
  j["commandline"] = wt_profile_commandline(p);
  if (p.startingDirectory) j["startingDirectory"] = *p.startingDirectory;
  if (p.icon) j["icon"] = *p.icon;
  if (p.colorScheme) j["colorScheme"] = *p.colorScheme;
  if (p.tabColor) j["tabColor"] = *p.tabColor;
  // A size that is not finite counts as absent; without a face either, no font object is written.
  const bool has_size = p.fontSize && std::isfinite(*p.fontSize);
  if (p.fontFace || has_size) {
    Json font = Json::object();
    if (p.fontFace) font["face"] = *p.fontFace;
    if (has_size) font["size"] = *p.fontSize;
    j["font"] = std::move(font);
  }
  return j;
}

// Removes a file that may be missing, then its folder when that is empty: after a deletion,
// or also when the file was missing if `tidy_when_missing`.
Status remove_with_empty_folder(const fs::path& file, bool tidy_when_missing) {
  if (::unlink(file.c_str()) != 0) {
    if (errno != ENOENT) return AppError::io(file, errno);
    // Stops before the folder is touched, so an empty folder that held no file of ours stays.
    if (!tidy_when_missing) return {};
  }
  ::rmdir(file.parent_path().c_str());  // only succeeds when empty; either way is fine
  return {};
}

}  // namespace

fs::path wt_fragments_folder(const fs::path& base_folder) {
  return base_folder / "Microsoft" / "Windows Terminal" / "Fragments";
}
fs::path wt_fragment_path(const fs::path& base_folder) {
  return wt_fragments_folder(base_folder) / "Tessivar" / "tessivar.json";
}
fs::path wt_legacy_fragment_path(const fs::path& base_folder) {
  return wt_fragments_folder(base_folder) / "OVD Desktop" / "ovd-desktop.json";
}

// Depends on the id alone, so renaming or editing a profile keeps its guid and whatever the user's
// Windows Terminal settings attach to it.
std::string wt_profile_guid(std::string_view profile_id) {
  static const std::string ns_bytes = *uuid_bytes(kGuidNamespace);
  uuid_t ns, out;
  std::memcpy(ns, ns_bytes.data(), sizeof ns);
  uuid_generate_sha1(out, ns, profile_id.data(), profile_id.size());
  return "{" + uuid_text(std::string_view(reinterpret_cast<const char*>(out), sizeof out)) + "}";
}

// The kind decides which field counts: an Ssh profile ignores its commandline. A missing value
// becomes empty text.
std::string wt_profile_commandline(const Profile& p) {
  if (p.kind == ProfileKind::Ssh) return "ssh.exe " + p.host.value_or("");
  return p.commandline.value_or("");
}

std::string wt_fragment_text(const std::vector<Profile>& profiles, const std::vector<Scheme>& schemes) {
  Json doc = Json::object();
  Json list = Json::array();
  for (const Profile& p : profiles) list.push_back(fragment_profile_json(p));
  doc["profiles"] = std::move(list);
  Json sc = Json::array();
  for (const Scheme& s : schemes) sc.push_back(scheme_to_json(s));
  doc["schemes"] = std::move(sc);
  return json_pretty(doc);
}

Status wt_fragment_write(const fs::path& fragment, const std::vector<Profile>& profiles,
                         const std::vector<Scheme>& schemes) {
  // Without profiles the schemes are not written either, even if some were passed.
  if (profiles.empty()) return remove_with_empty_folder(fragment, true);
  std::error_code ec;
  fs::create_directories(fragment.parent_path(), ec);  // 0777 less the umask
  if (ec) return AppError::io(fragment.parent_path(), ec.value());
  return write_file_atomic(fragment, wt_fragment_text(profiles, schemes), 0644);
}

Status wt_legacy_fragment_remove(const fs::path& base_folder) {
  return remove_with_empty_folder(wt_legacy_fragment_path(base_folder), false);
}

namespace {

std::vector<Scheme> fragment_schemes(const WtStore& store) {
  std::vector<Scheme> out = product_schemes();
  out.insert(out.end(), store.schemes.begin(), store.schemes.end());
  return out;
}

}  // namespace

Status wt_store_save_export(WtContext& cx, WtStore& store) {
  // Names are compared exactly. With profiles using only A, stored schemes A and B shrink to A;
  // the caller's store changes even if the write below fails.
  std::erase_if(store.schemes, [&store](const Scheme& s) {
    for (const Profile& p : store.profiles) {
      if (p.colorScheme && *p.colorScheme == s.name) return false;
    }
    return true;
  });
  // A store read from a missing file still has version 0.
  store.version = 1;
  TV_CHECK(wt_store_write(cx.store_path, store));
  if (!cx.base_folder) return {};
  Status fragment = wt_fragment_write(wt_fragment_path(*cx.base_folder), store.profiles, fragment_schemes(store));
  if (!fragment) {
    // The profile is already saved, so this is a warning and not an error. Returning here keeps
    // the legacy fragment, so its profiles stay available.
    cx.warnings.push_back("the profile is saved, but the Windows Terminal fragment could not be written: " +
                          error_display(fragment.error()));
    return {};
  }
  Status legacy = wt_legacy_fragment_remove(*cx.base_folder);
  if (!legacy) {
    cx.warnings.push_back("the old OVD Desktop fragment could not be removed: " + error_display(legacy.error()));
  }
  return {};
}

// Takes the store lock itself, so it must not be called with that lock held. The legacy file
// doubles as the sign of unfinished work: any early return leaves it for another attempt.
void wt_fragment_refresh(const fs::path& store_path, const fs::path& base_folder) {
  std::error_code ec;
  if (!fs::is_regular_file(wt_legacy_fragment_path(base_folder), ec)) return;
  std::lock_guard lock(wt_store_lock());
  auto read = wt_store_read(store_path);
  if (!read) return;
  WtStore& store = read->store;
  if (!wt_fragment_write(wt_fragment_path(base_folder), store.profiles, fragment_schemes(store))) return;
  // The fragment above already has the renamed schemes, since the reader maps them in memory; only
  // the store file still holds the former names.
  if (read->migrated) {
    store.version = 1;
    if (!wt_store_write(store_path, store)) return;
  }
  (void)wt_legacy_fragment_remove(base_folder);
}

}  // namespace tv
