/*
 * Saves config text sent by the editor and reports what is then on disk. ssh_config_text_write
 * compares, backs up and replaces the file under the shared lock, then parses it afresh after
 * unlocking, so hosts and warnings come from the saved file and its includes. The JSON functions
 * shape that result for the caller.
 */
#include "ssh/config/edit.hpp"

#include "app/files.hpp"
#include "app/text.hpp"

namespace tv {

std::mutex& ssh_config_lock() {
  static std::mutex m;
  return m;
}

Json ssh_config_file_json(const SshConfigText& file) {
  Json j = Json::object();
  j["path"] = file.path;
  j["text"] = file.text;
  j["exists"] = file.exists;
  j["lineEnding"] = file.crlf ? "crlf" : "lf";
  return j;
}

Json ssh_config_write_result_json(const SshConfigWriteResult& r) {
  Json hosts = Json::array();
  for (const auto& h : r.hosts) hosts.push_back(ssh_host_json(h));
  Json j = Json::object();
  j["file"] = ssh_config_file_json(r.file);
  j["hosts"] = std::move(hosts);
  j["warnings"] = r.warnings;
  j["backup"] = r.backup ? Json(path_text(*r.backup)) : Json(nullptr);
  return j;
}

Result<SshConfigWriteResult> ssh_config_text_write(const std::filesystem::path& home, const std::string& text,
                                                   const std::string& original, bool overwrite) {
  const std::filesystem::path path = ssh_config_path(home);
  const std::string local_user = default_ssh_user();
  if (text.size() > kSshConfigWriteMaxBytes) {
    return AppError::other("the config is larger than " + std::to_string(kSshConfigWriteMaxBytes / 1024) + " KiB");
  }

  SshConfigWriteResult out;
  {
    std::lock_guard lock(ssh_config_lock());
    TV_TRY(SshConfigText current, ssh_config_text_read(path));
    // Both sides have LF line ends and no leading byte-order mark here, so a CR LF file alone
    // causes no conflict.
    if (!overwrite && normalize_line_endings(original) != current.text) {
      return AppError::text(ErrorCode::Conflict, path_text(path));
    }
    const std::filesystem::path folder = path.parent_path();
    if (folder.empty()) return AppError::other("no parent folder: " + path_text(path));
    TV_CHECK(ensure_private_dir(folder));
    // A failed backup returns before the write, leaving the old file as it was. A first save has
    // no backup.
    if (current.exists) {
      TV_TRY(std::filesystem::path backup, backup_copy(path, folder, "config-"));
      out.backup = std::move(backup);
    }
    std::string bytes = normalize_line_endings(text);
    // CR LF pairs were just reduced to LF, so "a\nb\n" becomes "a\r\nb\r\n"; a file with mixed
    // line ends comes out with CR LF throughout.
    if (current.exists && current.crlf) {
      std::string crlf;
      crlf.reserve(bytes.size() + bytes.size() / 16);
      for (char c : bytes) {
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
      }
      bytes = std::move(crlf);
    }
    TV_CHECK(write_file_atomic(path, bytes, 0600));
  }

  const ParsedSshConfig config = ssh_config_load(path, home);
  TV_TRY(SshConfigText file, ssh_config_text_read(path));
  out.file = std::move(file);
  out.hosts = ssh_hosts_resolve(config, home, local_user);
  out.warnings = config.warnings;
  return out;
}

}  // namespace tv
