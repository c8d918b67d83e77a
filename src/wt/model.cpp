/*
 * Converts wt-profiles.json to and from its records. Reading goes from the file to a JSON document
 * to a WtStore, and then replaces former scheme names in memory; writing builds the whole text and
 * replaces the file atomically. The parse helpers return an error text, empty on success, which
 * wt_store_read turns into an error carrying the path. None of these functions takes
 * wt_store_lock(), so the caller must hold it from the read until the write, or a change made in
 * between is lost.
 */
#include "wt/model.hpp"

#include <cmath>

#include "app/files.hpp"
#include "stores/store_file.hpp"

namespace tv {
namespace {

namespace sj = store_json;

// The place is put in front only when there is one; an error at the top level has no prefix.
std::string missing(std::string_view where, std::string_view key) {
  return (where.empty() ? std::string() : std::string(where) + ": ") + "missing field `" + std::string(key) + "`";
}

std::string profile_from_json(const Json& j, Profile& out, std::string_view where) {
  Profile p;
  // Only these three fields must be present. The flags are needed because an empty id or a default
  // kind could not be told from a missing one.
  bool has_id = false, has_name = false, has_kind = false;
  std::string err = sj::record(
      j,
      {"id", "name", "kind", "host", "commandline", "startingDirectory", "icon", "colorScheme", "tabColor",
       "fontFace", "fontSize"},
      "struct Profile", true, where, [&](std::size_t i, const Json& v, const std::string& at) -> std::string {
        // The case numbers are positions in the key list above, so adding or moving a key there
        // means renumbering here. The default case is the last key, fontSize.
        switch (i) {
          case 0: has_id = true; return sj::text(v, p.id, at);
          case 1: has_name = true; return sj::text(v, p.name, at);
          case 2: has_kind = true; return profile_kind_from_json(v, p.kind, at);
          case 3: return sj::optional_text(v, p.host, at);
          case 4: return sj::optional_text(v, p.commandline, at);
          case 5: return sj::optional_text(v, p.startingDirectory, at);
          case 6: return sj::optional_text(v, p.icon, at);
          case 7: return sj::optional_text(v, p.colorScheme, at);
          case 8: return sj::optional_text(v, p.tabColor, at);
          case 9: return sj::optional_text(v, p.fontFace, at);
          default: {
            // Null means no size, matching what font_size_json writes for an absent one.
            if (v.is_null()) {
              p.fontSize.reset();
              return {};
            }
            double d = 0;
            std::string e = sj::f64(v, d, at);
            if (e.empty()) p.fontSize = d;
            return e;
          }
        }
      });
  if (!err.empty()) return err;
  if (!has_id) return missing(where, "id");
  if (!has_name) return missing(where, "name");
  if (!has_kind) return missing(where, "kind");
  out = std::move(p);
  return {};
}

// Does not check for absent keys itself, unlike profile_from_json; the defaults of WtStore are
// version 0 and empty lists.
std::string store_from_json(const Json& j, WtStore& out) {
  WtStore s;
  std::string err = sj::record(
      j, {"version", "profiles", "schemes"}, "struct Store", true, "",
      [&](std::size_t i, const Json& v, const std::string& at) -> std::string {
        if (i == 0) return sj::u32(v, s.version, at);
        // Profiles and schemes share this array handling, and the index then picks the element
        // type. The first bad element fails the whole store, whereas the import from settings.json
        // skips such elements: a partly read store would lose records at the next write.
        if (!v.is_array()) return sj::type_fault(at, v, "a sequence");
        for (std::size_t k = 0; k < v.size(); ++k) {
          const std::string el = sj::element_path(at, k);
          if (i == 1) {
            Profile p;
            std::string e = profile_from_json(v[k], p, el);
            if (!e.empty()) return e;
            s.profiles.push_back(std::move(p));
          } else {
            Scheme sc;
            std::string e = scheme_from_json(v[k], sc, el);
            if (!e.empty()) return e;
            s.schemes.push_back(std::move(sc));
          }
        }
        return {};
      });
  if (!err.empty()) return err;
  out = std::move(s);
  return {};
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Absent values are written as null, so every record carries all its keys; the fragment leaves
// them out instead.
Json profile_to_json(const Profile& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["kind"] = profile_kind_text(p.kind);
  j["host"] = optional_json(p.host);
  j["commandline"] = optional_json(p.commandline);
  j["startingDirectory"] = optional_json(p.startingDirectory);
  j["icon"] = optional_json(p.icon);
  j["colorScheme"] = optional_json(p.colorScheme);
  j["tabColor"] = optional_json(p.tabColor);
  j["fontFace"] = optional_json(p.fontFace);
  j["fontSize"] = font_size_json(p.fontSize);
  return j;
}

}  // namespace

std::string_view profile_kind_text(ProfileKind k) { return k == ProfileKind::Ssh ? "ssh" : "command"; }

std::string profile_kind_from_json(const Json& j, ProfileKind& out, std::string_view where) {
  std::string name;
  // The object form needs exactly one key with a null value: {"ssh": null} is accepted, {"ssh": 1}
  // is a type error. Names are case-sensitive, and out changes only on success.
  if (j.is_string()) {
    name = j.get<std::string>();
  } else if (j.is_object() && j.size() == 1 && j.begin().value().is_null()) {
    name = j.begin().key();
  } else {
    return sj::type_fault(where, j, "enum ProfileKind");
  }
  if (name == "ssh") {
    out = ProfileKind::Ssh;
  } else if (name == "command") {
    out = ProfileKind::Command;
  } else {
    return (where.empty() ? std::string() : std::string(where) + ": ") + "unknown variant `" + name +
           "`, expected `ssh` or `command`";
  }
  return {};
}

Json font_size_json(const std::optional<double>& size) {
  // JSON has no way to write NaN or infinity, so such a size is stored as null and reads back as
  // absent.
  if (!size || !std::isfinite(*size)) return nullptr;
  return *size;
}

Result<WtStoreRead> wt_store_read(const std::filesystem::path& path) {
  TV_TRY(std::optional<Json> doc, store_file_read(path));
  WtStoreRead out;
  // No file yet: the result is an empty store with version 0 and nothing migrated.
  if (!doc) return out;
  std::string err = store_from_json(*doc, out.store);
  if (!err.empty()) return store_parse_error(path, err);
  // Only the copy in memory is renamed. The flag tells the caller that the file still has a former
  // name, and one changed profile is enough to set it.
  for (Profile& p : out.store.profiles) {
    LegacyName mapped = wt_scheme_legacy_name(std::move(p.colorScheme));
    p.colorScheme = std::move(mapped.name);
    out.migrated = out.migrated || mapped.changed;
  }
  return out;
}

std::string wt_store_text(const WtStore& store) {
  Json doc = Json::object();
  doc["version"] = store.version;
  Json profiles = Json::array();
  for (const Profile& p : store.profiles) profiles.push_back(profile_to_json(p));
  doc["profiles"] = std::move(profiles);
  Json schemes = Json::array();
  for (const Scheme& s : store.schemes) schemes.push_back(scheme_to_json(s));
  doc["schemes"] = std::move(schemes);
  return json_pretty(doc);
}

Status wt_store_write(const std::filesystem::path& path, const WtStore& store) {
  // A bare file name has no parent folder to prepare. Otherwise the folder must exist before the
  // atomic write can place its file there.
  if (path.has_parent_path()) TV_CHECK(ensure_private_dir(path.parent_path()));
  return write_file_atomic(path, wt_store_text(store), 0600);
}

// Not recursive: a thread that already holds it must not lock it again.
std::mutex& wt_store_lock() {
  static std::mutex mu;
  return mu;
}

}  // namespace tv
