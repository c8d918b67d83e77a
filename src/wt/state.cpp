/*
 * Builds the JSON state for the page and the argument list that opens a profile in a new tab.
 * wt_state_build reads the context and the store without changing them, looks for the executables
 * on disk at each call and merges the schemes. wt_open_arguments works on one profile and splits a
 * command profile's text with wt_split_command_line. Nothing is cached between calls.
 */
#include "wt/state.hpp"

#include <cstdlib>

#include "app/text.hpp"
#include "wt/fragment.hpp"

namespace tv {
namespace {

namespace fs = std::filesystem;

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_path_json(const std::optional<fs::path>& p) { return p ? Json(path_text(*p)) : Json(nullptr); }

// The error_code overload does not throw for a file system error; a path that cannot be examined
// counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Absent fields are written as null, so the keys are the same for each profile; guid and command
// are computed from the profile.
Json state_profile_json(const Profile& p) {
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
  j["guid"] = wt_profile_guid(p.id);
  j["command"] = wt_profile_commandline(p);
  return j;
}

// wt.exe takes a bare ';' as the start of its next command, so "a;b" becomes "a\;b". Backslashes
// already there are not doubled.
std::string escape_semicolons(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ';') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

Json wt_state_build(const WtContext& cx, const WtStore& store) {
  Json j = Json::object();
  j["supported"] = cx.base_folder.has_value();
  Json installs = Json::array();
  for (const WtInstall& i : cx.installs) installs.push_back(wt_install_json(i));
  j["installs"] = std::move(installs);
  // All three stay none, and so null in the answer, without a base folder; ssh.exe is not searched
  // for either.
  std::optional<fs::path> fragment, wt, ssh;
  if (cx.base_folder) {
    fragment = wt_fragment_path(*cx.base_folder);
    wt = wt_locate_wt_exe(*cx.base_folder);
    ssh = wt_locate_ssh_exe();
  }
  j["fragmentPath"] = optional_path_json(fragment);
  j["wtPath"] = optional_path_json(wt);
  j["sshPath"] = optional_path_json(ssh);
  Json profiles = Json::array();
  for (const Profile& p : store.profiles) profiles.push_back(state_profile_json(p));
  j["profiles"] = std::move(profiles);
  Json schemes = Json::array();
  for (const SchemeEntry& e : wt_schemes_merge(cx.importedSchemes, store.schemes)) {
    schemes.push_back(scheme_entry_json(e));
  }
  j["schemes"] = std::move(schemes);
  Json warnings = Json::array();
  for (const std::string& w : cx.warnings) warnings.push_back(w);
  j["warnings"] = std::move(warnings);
  return j;
}

std::optional<fs::path> wt_path_search(std::string_view file_name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / std::string(file_name);
    // Tested before the check for the last entry, which has no colon behind it and would otherwise
    // be skipped.
    if (path_exists(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> wt_locate_wt_exe(const fs::path& base_folder) {
  // This location wins over a wt.exe found through PATH.
  const fs::path apps = base_folder / "Microsoft" / "WindowsApps" / "wt.exe";
  if (path_exists(apps)) return apps;
  return wt_path_search("wt.exe");
}

std::optional<fs::path> wt_locate_ssh_exe() {
  const char* root = std::getenv("SystemRoot");
  const fs::path system = fs::path(root ? root : "C:\\Windows") / "System32" / "OpenSSH" / "ssh.exe";
  if (path_exists(system)) return system;
  return wt_path_search("ssh.exe");
}

std::vector<std::string> wt_split_command_line(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  // Tells an empty argument from no argument: "" in quotes yields one, a run of spaces yields
  // none.
  bool started = false;
  bool quoted = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\') {
      std::size_t n = 0;
      while (i < text.size() && text[i] == '\\') {
        ++n;
        ++i;
      }
      started = true;
      if (i < text.size() && text[i] == '"') {
        // Before a quote, each pair of backslashes gives one. With three, n / 2 adds one backslash
        // and the odd one makes the quote literal; with two, the quote opens or closes a quoted
        // part.
        current.append(n / 2, '\\');
        ++i;
        if (n % 2 == 1) {
          current.push_back('"');
        } else {
          quoted = !quoted;
        }
      } else {
        // Elsewhere backslashes are literal, so C:\dir\file stays as it is.
        current.append(n, '\\');
      }
      continue;
    }
    if (text[i] == '"') {
      quoted = !quoted;
      started = true;
      ++i;
      continue;
    }
    // utf8_next moves i, so the start is kept to copy the same bytes unchanged. Bytes that do not
    // decode never separate arguments.
    const std::size_t start = i;
    const auto cp = utf8_next(text, i);
    if (!quoted && cp && is_unicode_space(*cp)) {
      if (started) args.push_back(std::move(current));
      // A moved-from string has no specified content, so it is emptied before reuse.
      current.clear();
      started = false;
      continue;
    }
    current.append(text.substr(start, i - start));
    started = true;
  }
  // Also keeps the last argument when its quote was never closed.
  if (started) args.push_back(std::move(current));
  return args;
}

std::vector<std::string> wt_open_arguments(const Profile& p, const std::vector<std::string>& known_schemes) {
  std::vector<std::string> args = {"new-tab", "--profile", wt_profile_guid(p.id)};
  if (p.tabColor) {
    args.push_back("--tabColor");
    args.push_back(*p.tabColor);
  }
  if (p.colorScheme) {
    // A scheme that is not in known_schemes is left out, and the tab opens without the option.
    for (const std::string& name : known_schemes) {
      if (name != *p.colorScheme) continue;
      args.push_back("--colorScheme");
      args.push_back(name);
      break;
    }
  }
  if (p.startingDirectory) {
    args.push_back("--startingDirectory");
    args.push_back(*p.startingDirectory);
  }
  // Ends the options of wt.exe, so that dashes in the command stay with the command.
  args.push_back("--");
  std::vector<std::string> command;
  if (p.kind == ProfileKind::Ssh) {
    command = {"ssh.exe", p.host.value_or("")};
  } else {
    command = wt_split_command_line(p.commandline.value_or(""));
  }
  for (const std::string& a : command) args.push_back(escape_semicolons(a));
  return args;
}

}  // namespace tv
