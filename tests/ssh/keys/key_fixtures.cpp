#include "ssh/keys/key_fixtures.hpp"

#include <sstream>

#include "ssh/openssh_tools.hpp"
#include "support/sandbox.hpp"

namespace tvtest {

bool keygen(const std::filesystem::path& path, const std::string& type, const std::string& passphrase,
            const std::string& comment, const std::string& format, int bits) {
  std::vector<std::string> argv = {"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", comment, "-f", path.string()};
  if (!format.empty()) argv.insert(argv.end() - 2, {"-m", format});
  if (bits > 0) argv.insert(argv.end() - 2, {"-b", std::to_string(bits)});
  const ToolRun r = run_tool(argv);
  return r.started && r.status == 0;
}

bool puttygen(const std::filesystem::path& path, const std::string& type, int version, const std::string& passphrase,
              const std::string& comment, const std::string& params, int bits) {
  const std::filesystem::path pass_file = path.string() + ".pass";
  write_text(pass_file, passphrase.empty() ? "" : passphrase + "\n");
  std::vector<std::string> argv = {"puttygen", "-q", "-t", type, "-C", comment, "--ppk-param",
                                   "version=" + std::to_string(version) + (params.empty() ? "" : "," + params),
                                   "-O", "private", "-o", path.string(), "--new-passphrase", pass_file.string()};
  if (bits > 0) argv.insert(argv.begin() + 4, {"-b", std::to_string(bits)});
  const ToolRun r = run_tool(argv);
  std::filesystem::remove(pass_file);
  return r.started && r.status == 0;
}

std::string puttygen_public(const std::filesystem::path& path, const std::string& passphrase) {
  const std::filesystem::path pass_file = path.string() + ".pass";
  write_text(pass_file, passphrase.empty() ? "" : passphrase + "\n");
  const ToolRun r = run_tool({"puttygen", "-L", path.string(), "--old-passphrase", pass_file.string()});
  std::filesystem::remove(pass_file);
  if (!r.started || r.status != 0) return {};
  return r.out.substr(0, r.out.find('\n'));
}

std::string keygen_public(const std::filesystem::path& path, const std::string& passphrase) {
  const ToolRun r = run_tool({"ssh-keygen", "-y", "-P", passphrase, "-f", path.string()});
  if (!r.started || r.status != 0) return {};
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string keygen_fingerprint(const std::filesystem::path& path) {
  const ToolRun r = run_tool({"ssh-keygen", "-l", "-E", "sha256", "-f", path.string()});
  if (!r.started || r.status != 0) return {};
  std::istringstream in(r.out);
  std::string bits, fingerprint;
  in >> bits >> fingerprint;
  return fingerprint;
}

}  // namespace tvtest
