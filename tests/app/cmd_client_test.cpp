/*
 * Runs the command-line program at TV_CMD_PATH as a child process, feeds it JSON requests one per
 * line and checks the JSON lines it prints. The fixture writes the input into its sandbox, lets
 * the shell redirect it, reads until the program ends and parses one answer per line. The unparsed
 * output stays in raw, for checks on exact text and for failure messages.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "app/json.hpp"
#include "support/sandbox.hpp"

namespace {

class CmdClient : public tvtest::Sandbox {
 protected:
  // Runs tessivar-cmd with the given input lines; answers one parsed line per output line.
  std::vector<tv::Json> run(const std::string& input) {
    // popen in "r" mode connects only the child's output, so the input has to reach it through a
    // file and a shell redirection.
    const auto in = root / "in.jsonl";
    tvtest::write_text(in, input);
    const std::string cmd = std::string(TV_CMD_PATH) + " < " + in.string();
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
    std::vector<tv::Json> lines;
    size_t pos = 0;
    while (pos < out.size()) {
      auto nl = out.find('\n', pos);
      lines.push_back(tv::Json::parse(out.substr(pos, nl - pos)));
      pos = nl + 1;
    }
    raw = out;
    return lines;
  }
  std::string raw;
};

TEST_F(CmdClient, AnswersEveryCallAndKeepsTheInfoKeysInOrder) {
  auto lines = run(
      "{\"id\":1,\"cmd\":\"get_app_info\",\"args\":{}}\n"
      "{\"id\":\"two\",\"cmd\":\"nope\"}\n"
      "{\"id\":3,\"cmd\":\"app_set_locale\",\"args\":{\"locale\":\"en\"}}\n"
      "{\"id\":4,\"cmd\":\"app_settings_get\",\"args\":{}}\n");
  ASSERT_EQ(lines.size(), 4u) << raw;
  // Compared as text, so the order of the keys is checked along with their values.
  EXPECT_NE(raw.find("{\"id\":1,\"ok\":true,\"value\":{\"name\":\"Tessivar\",\"version\":\"0.2.0\",\"commit\":"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\"dirty\":false,\"buildDate\":\"2026-10-24\",\"os\":\"linux\",\"arch\":\"x86_64\"}}"), std::string::npos);
  for (auto& l : lines) {
    if (l["id"] == "two") {
      EXPECT_EQ(l["error"], "Command nope not found");
    }
    if (l["id"] == 3) {
      EXPECT_TRUE(l["ok"].get<bool>());
    }
  }
  // tessivar-cmd honours HOME and XDG_DATA_HOME.
  EXPECT_TRUE(std::filesystem::exists(data / "app-settings.json"));
}

TEST_F(CmdClient, ALineNestedTooDeepIsAnInvalidRequestAndTheNextOneIsAnswered) {
  // The newline after the first closing brace makes the second request a line of its own, so its
  // answer shows that refusing the first did not stop the program.
  auto lines = run("{\"id\":1,\"cmd\":\"get_app_info\",\"args\":" + std::string(100000, '[') + std::string(100000, ']') +
                   "}\n{\"id\":2,\"cmd\":\"app_settings_get\",\"args\":{}}\n");
  ASSERT_EQ(lines.size(), 2u) << raw.substr(0, 400);
  EXPECT_EQ(lines[0]["error"], "invalid request: JSON nested deeper than 128 levels");
  EXPECT_EQ(lines[1]["id"], 2);
  EXPECT_TRUE(lines[1]["ok"].get<bool>());
}

}  // namespace
