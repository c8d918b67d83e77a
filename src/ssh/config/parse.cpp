// Line splitting, parsing and the Include expansion of ~/.ssh/config.
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/text.hpp"
#include "ssh/config/config.hpp"
#include "ssh/config/read.hpp"

namespace tv {
namespace fs = std::filesystem;
using ssh_detail::FileRead;

namespace {

// The code point at s[i] (advancing i); bytes that are not UTF-8 pass as ordinary characters.
char32_t next_char(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  if (auto cp = utf8_next(s, i)) return *cp;
  // Steps exactly one byte past the start, so a bad byte yields one U+FFFD and the calling loops
  // keep advancing.
  i = start + 1;
  return 0xFFFD;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns the index of the first character that is not a space, or s.size() when only spaces
// remain.
std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_unicode_space(next_char(s, j))) break;
    i = j;
  }
  return i;
}

std::string location(const std::string& display_path, std::size_t line) {
  return display_path + ":" + std::to_string(line);
}

// Reads one included file and parses it, unless a cap of the whole load stops the expansion.
void include_file(ParsedSshConfig& config, const fs::path& file, const fs::path& home, int depth,
                  const std::string& display_path, std::size_t line) {
  auto stop = [&] {
    config.include_capped = true;
    config.warnings.push_back(location(display_path, line) + ": Include stopped: more than " +
                              std::to_string(config.include_max_files) + " files or " +
                              std::to_string(kSshIncludeMaxBytes / (1024 * 1024)) +
                              " MiB included in all; the remaining includes were skipped");
  };
  // Tested before the read and counted before the outcome is known, so missing and unreadable
  // files use up the cap too. With a cap of 256, the 257th file stops the expansion.
  if (config.include_reads >= config.include_max_files) {
    config.include_skipped.push_back(file);
    return stop();
  }
  ++config.include_reads;
  // The limit is what remains of the byte budget of the whole load. A successful read never
  // exceeds it, so the subtraction cannot wrap. TooLarge therefore ends the whole expansion, while
  // a missing or unreadable file costs only a warning.
  FileRead r = ssh_detail::read_regular_file(file, kSshIncludeMaxBytes - config.include_bytes);
  if (r.outcome == FileRead::Outcome::TooLarge) {
    config.include_skipped.push_back(file);
    return stop();
  }
  const std::string text_path = path_text(file);
  if (r.outcome == FileRead::Outcome::Missing) {
    config.warnings.push_back(text_path + ": " + os_error_text(ENOENT));
    return;
  }
  if (r.outcome == FileRead::Outcome::Failed) {
    config.warnings.push_back(text_path + ": " + r.error_text);
    return;
  }
  config.include_bytes += r.bytes.size();
  if (!is_valid_utf8(r.bytes)) {
    config.warnings.push_back(text_path + ": stream did not contain valid UTF-8");
    return;
  }
  // A file included twice is listed once but parsed both times, and its directives go to whichever
  // block is open at that point.
  if (config.include_set.insert(file).second) config.includes.push_back(file);
  ssh_config_parse(config, r.bytes, text_path, home, depth + 1);
}

// The files one Include argument names, in the order they are read.
std::vector<fs::path> include_targets(std::string_view arg, const fs::path& home) {
  std::string expanded = tilde_expand(arg, home);
  if (expanded.empty() || expanded.front() != '/') {
    expanded = (home / ".ssh").native() + "/" + expanded;
  }
  const std::size_t slash = expanded.rfind('/');
  const std::string last = expanded.substr(slash + 1);
  // Wild cards count only in the last path component; in a folder name they are taken literally. A
  // plain name is returned without checking that it exists, so include_file can warn about it.
  if (!ssh_pattern_has_wildcard(last)) return {fs::path(expanded)};

  const fs::path parent = slash == 0 ? fs::path("/") : fs::path(expanded.substr(0, slash));
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  // A folder that cannot be opened yields no files and no warning, just like a pattern that
  // matches nothing.
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    // Matching uses a valid UTF-8 form, but the raw name is kept because the file must be opened
    // by its real bytes. The matcher gives dots no special role, so "*" also takes names such as
    // ".old".
    if (ssh_pattern_match(last, to_valid_utf8(name))) names.push_back(name);
  }
  // Directory order is unspecified, and order matters because the first value of most settings
  // wins. The sort is by bytes, so "10-a" comes before "9-b".
  std::sort(names.begin(), names.end());
  std::vector<fs::path> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(parent / n);
  return out;
}

}  // namespace

std::optional<SshConfigDirective> ssh_config_line_split(std::string_view raw) {
  const std::string line = trim_unicode(raw);
  // Only a leading "#" makes a comment; later in the line it is ordinary argument text.
  if (line.empty() || line.front() == '#') return std::nullopt;

  SshConfigDirective d;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t j = i;
    const char32_t c = next_char(line, j);
    // Stopping at "=" as well as at space makes "Port=22", "Port = 22" and "Port 22" split alike.
    // Just one "=" is dropped below, so "Port==22" gives the argument "=22".
    if (c == U'=' || is_unicode_space(c)) break;
    i = j;
  }
  d.keyword = ascii_lower(std::string_view(line).substr(0, i));

  i = skip_space(line, i);
  if (i < line.size() && line[i] == '=') ++i;

  bool quoting = false;
  // Tells an empty quoted argument from no argument: User "" yields one empty string, while
  // trailing spaces yield nothing. Quotes may open inside a word, so a"b c"d is the single
  // argument ab cd.
  bool started = false;
  std::string cur;
  while (i < line.size()) {
    const std::size_t start = i;
    const char32_t c = next_char(line, i);
    if (c == U'"') {
      quoting = !quoting;
      started = true;
    } else if (!quoting && is_unicode_space(c)) {
      if (started) d.args.push_back(std::move(cur));
      cur.clear();
      started = false;
    } else {
      cur.append(line, start, i - start);
      started = true;
    }
  }
  // An unclosed quote runs to the end of the line, and its text is still kept as an argument.
  if (started) d.args.push_back(std::move(cur));
  return d;
}

void ssh_config_parse(ParsedSshConfig& config, std::string_view text, const std::string& display_path,
                      const fs::path& home, int depth) {
  if (config.blocks.empty()) config.blocks.push_back(SshConfigBlock{});
  std::size_t line_no = 0;
  std::size_t pos = 0;
  // With "<=" the text after the last newline is handled too, even when empty; pos then becomes
  // text.size() + 1 and ends the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    ++line_no;
    pos = end + 1;

    auto d = ssh_config_line_split(line);
    if (!d) continue;
    if (d->keyword == "host") {
      for (const auto& a : d->args) {
        // "Host web !db *.lan" adds only web to the aliases, but all three patterns stay in the
        // block for matching.
        if ((!a.empty() && a.front() == '!') || ssh_pattern_has_wildcard(a)) continue;
        if (config.alias_set.insert(a).second) config.aliases.push_back(a);
      }
      SshConfigBlock b;
      b.kind = SshConfigBlockKind::Host;
      b.patterns = std::move(d->args);
      // The new block receives the directives that follow until the next Host or Match line,
      // across file boundaries too, since included files append to the same list.
      config.blocks.push_back(std::move(b));
    } else if (d->keyword == "match") {
      config.warnings.push_back(location(display_path, line_no) +
                                ": Match blocks are not supported and were skipped");
      SshConfigBlock b;
      b.kind = SshConfigBlockKind::Match;
      config.blocks.push_back(std::move(b));
    } else if (d->keyword == "include") {
      if (d->args.empty()) continue;
      // Depth 15 may still include; depth 16 gets the warning. Once a cap is reached this test is
      // passed over, so that the targets below are still recorded as skipped.
      if (depth >= kSshIncludeMaxDepth && !config.include_capped) {
        config.warnings.push_back(location(display_path, line_no) + ": Include nested too deep");
        continue;
      }
      for (const auto& arg : d->args) {
        // Each file is parsed right here, which puts its directives between those before and after
        // the Include line.
        for (const auto& file : include_targets(arg, home)) {
          // Past the cap the files are only counted, never read, so callers can say how many
          // were left out.
          if (config.include_capped) config.include_skipped.push_back(file);
          else include_file(config, file, home, depth, display_path, line_no);
        }
      }
    } else {
      config.blocks.back().directives.push_back(std::move(*d));
    }
  }
}

ParsedSshConfig ssh_config_load(const fs::path& path, const fs::path& home, std::size_t max_include_files) {
  ParsedSshConfig config;
  config.include_max_files = max_include_files;
  // Added before reading, so the early returns below also hand back the one Global block callers
  // rely on.
  config.blocks.push_back(SshConfigBlock{});
  FileRead r = ssh_detail::read_regular_file(path);
  const std::string text_path = path_text(path);
  switch (r.outcome) {
    case FileRead::Outcome::Missing: return config;
    case FileRead::Outcome::Failed:
      config.warnings.push_back(text_path + ": " + r.error_text);
      return config;
    case FileRead::Outcome::TooLarge:  // no limit on the main file
    case FileRead::Outcome::Ok: break;
  }
  if (!is_valid_utf8(r.bytes)) {
    config.warnings.push_back(text_path + ": stream did not contain valid UTF-8");
    return config;
  }
  ssh_config_parse(config, r.bytes, text_path, home, 0);
  return config;
}

fs::path ssh_config_path(const fs::path& home) { return home / ".ssh" / "config"; }

}  // namespace tv
