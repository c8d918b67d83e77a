// account.json: its reading rules, its writer and the start-up repair.
#include "api/client.hpp"
#include "app/build_info.hpp"
#include "app/files.hpp"
#include "app/json.hpp"
#include "app/uuid.hpp"

namespace tv {
namespace {

AppError invalid(const std::string& what) { return AppError::other("account.json: " + what); }

bool read_text(const Json& obj, const char* key, std::string& out, std::string& err, const char* where) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string()) {
    err = std::string(where) + key + ": expected a string";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool read_opt_text(const Json& obj, const char* key, std::optional<std::string>& out, std::string& err) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) {
    err = std::string(key) + ": expected a string or null";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

}  // namespace

Result<AccountFile> account_file_parse(std::string_view text) {
  JsonRead doc = json_read(text);  // any repeated key fails the read
  if (!doc) return invalid(doc.error);
  const Json& j = *doc.value;
  if (!j.is_object()) return invalid("expected an object");
  AccountFile f;
  std::string err;
  if (auto it = j.find("version"); it != j.end()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull) return invalid("version: expected an unsigned 32-bit number");
    f.version = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  if (!read_opt_text(j, "server", f.server, err)) return invalid(err);
  if (!read_text(j, "deviceId", f.device_id, err, "")) return invalid(err);
  if (auto it = j.find("user"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return invalid("user: expected an object or null");
    AccountUser u;
    if (!read_text(*it, "id", u.id, err, "user.") || !read_text(*it, "email", u.email, err, "user.") ||
        !read_text(*it, "name", u.name, err, "user.") || !read_text(*it, "nickname", u.nickname, err, "user.")) {
      return invalid(err);
    }
    f.user = std::move(u);
  }
  if (!read_opt_text(j, "sessionId", f.session_id, err)) return invalid(err);
  return f;
}

Status account_file_write(const std::filesystem::path& path, const AccountFile& file) {
  Json j = Json::object();
  j["version"] = file.version;
  j["server"] = file.server ? Json(*file.server) : Json(nullptr);
  j["deviceId"] = file.device_id;
  if (file.user) {
    j["user"] = Json{{"id", file.user->id}, {"email", file.user->email}, {"name", file.user->name},
                     {"nickname", file.user->nickname}};
  } else {
    j["user"] = nullptr;
  }
  j["sessionId"] = file.session_id ? Json(*file.session_id) : Json(nullptr);
  if (path.has_parent_path()) TV_CHECK(ensure_private_dir(path.parent_path()));
  return write_file_atomic(path, json_pretty(j), 0600);
}

ApiPtr api_client_at_startup(const Result<std::filesystem::path>& data_dir, ApiClientOptions options) {
  if (!data_dir) {
    // Nowhere to keep the record: a new device id for this run only.
    AccountFile fresh;
    fresh.version = 1;
    fresh.device_id = uuid_v4();
    return api_client_new(std::move(fresh), std::nullopt, options);
  }
  const std::filesystem::path path = *data_dir / "account.json";
  std::optional<std::filesystem::path> save_to = path;
  AccountFile record;
  bool may_write = true;
  auto read = read_file_if_exists(path);
  if (!read) {
    // Unreadable (permissions, a folder in its place ...): the file is left alone and this run
    // works from a record in memory that is never saved over it.
    may_write = false;
    save_to.reset();
  } else if (read->exists) {
    auto parsed = account_file_parse(read->bytes);
    if (parsed) {
      record = std::move(parsed).value();
    } else {
      // Malformed: keep a copy before the fresh record replaces it. Without the copy the file
      // stays as it is.
      if (!backup_copy(path, *data_dir, "account-")) {
        may_write = false;
        save_to.reset();
      }
    }
  }
  AccountFile stored = record;  // what a repair writes: the server as read, also when ignored
  if (record.server && !validate_server_url(*record.server)) record.server.reset();  // this run only
  if (!uuid_text_valid(record.device_id)) {
    record.device_id = uuid_v4();
    record.version = 1;
    if (may_write) {
      stored.device_id = record.device_id;
      stored.version = 1;
      (void)account_file_write(path, stored);
    }
  }
  return api_client_new(std::move(record), std::move(save_to), options);
}

}  // namespace tv
