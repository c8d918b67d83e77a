// The stores driven through the headless client, as the page drives them.
#include <set>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "app/json.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using tv::Json;

// Each run starts a new process, so whatever a later run reads back must have come from the files
// in the sandbox and not from memory.
class CmdStores : public tvtest::Sandbox {
 protected:
  // Runs tessivar-cmd on the given calls (they run concurrently) and answers them by id.
  std::map<std::string, Json> run(const std::vector<Json>& calls) {
    // The input is one compact JSON object per line, which works because line breaks inside texts
    // are escaped in JSON.
    std::string input;
    for (const auto& c : calls) input += tv::json_compact(c) + "\n";
    const auto in = root / "in.jsonl";
    tvtest::write_text(in, input);
    // popen connects only one direction, so the calls go in through a file and the pipe carries
    // the answers.
    const std::string cmd = std::string(TV_CMD_PATH) + " < '" + in.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the client and gives its exit status; 0 stands for a normal end with code
    // 0.
    EXPECT_EQ(::pclose(p), 0);
    std::map<std::string, Json> answers;
    std::size_t pos = 0;
    while (pos < out.size()) {
      const auto nl = out.find('\n', pos);
      Json line = Json::parse(out.substr(pos, nl - pos));
      // The answers can come in another order than the calls, so they are found by id. Two answers
      // with the same id would share one entry and fail the count below.
      answers[line["id"].get<std::string>()] = line;
      pos = nl + 1;
    }
    EXPECT_EQ(answers.size(), calls.size()) << out;
    return answers;
  }
  // The id must be unique within one run, since the answers are looked up by it.
  static Json call(const std::string& id, const std::string& cmd, Json args = Json::object()) {
    return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  }
  // The reference points into the given map, which has to outlive it. An id without an answer
  // throws, while a refused call is reported and the test goes on.
  static const Json& value(const std::map<std::string, Json>& a, const std::string& id) {
    const Json& line = a.at(id);
    EXPECT_TRUE(line["ok"].get<bool>()) << line;
    return line["value"];
  }
};

TEST_F(CmdStores, SavedRecordsReadBackAndTheFilesAreExact) {
  // These three can run at the same time because each writes to a file of its own.
  auto first = run({
      call("snippet", "snippets_save",
           {{"snippet", {{"name", " Disk usage "}, {"command", "df -h\r\n"}, {"description", "all\r\nmounts"},
                         {"hosts", {"web", " web ", "db"}}}}}),
      call("groups", "hosts_meta_set_groups", {{"groups", {{{"id", "prod"}, {"name", "Production"}, {"color", "#A0B1C2"}}}}}),
      call("terminal", "terminal_settings_set",
           {{"settings", {{"theme", "dusk-blue"}, {"fontSize", 14}, {"lineHeight", 1.5}, {"scrollback", 2000},
                          {"cursorStyle", "bar"}, {"statusBar", false}}}}),
  });
  const Json snippets = value(first, "snippet");
  const Json settings = value(first, "terminal");
  ASSERT_EQ(snippets.size(), 1u);

  // This needs a run of its own: the host names the group "prod", which must already be stored,
  // and the calls within one run have no fixed order.
  auto second = run({call("host", "hosts_meta_set_host",
                          {{"alias", "web"}, {"meta", {{"group", "prod"}, {"tags", {"frontend", " eu "}}}}})});
  const Json meta = value(second, "host");

  auto third = run({call("list", "snippets_list"), call("settings", "terminal_settings_get"), call("meta", "hosts_meta_get")});
  // Comparing the compact texts checks the order of the keys along with the values.
  EXPECT_EQ(tv::json_compact(value(third, "list")), tv::json_compact(snippets));
  EXPECT_EQ(tv::json_compact(value(third, "settings")), tv::json_compact(settings));
  EXPECT_EQ(tv::json_compact(value(third, "meta")), tv::json_compact(meta));

  // The id and the times are made by the program, so the expected files take them from the
  // answers; the rest of the bytes is fixed.
  const std::string id = snippets[0]["id"];
  const std::string snippet_at = std::to_string(snippets[0]["updatedAt"].get<std::int64_t>());
  // The stored form is the cleaned one: the name is trimmed, \r\n becomes \n in both texts, and "
  // web " falls together with "web", which leaves two hosts.
  EXPECT_EQ(tvtest::read_text(data / "snippets.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"snippets\": [\n"
            "    {\n"
            "      \"id\": \"" + id + "\",\n"
            "      \"name\": \"Disk usage\",\n"
            "      \"command\": \"df -h\\n\",\n"
            "      \"description\": \"all\\nmounts\",\n"
            "      \"hosts\": [\n"
            "        \"web\",\n"
            "        \"db\"\n"
            "      ],\n"
            "      \"updatedAt\": " + snippet_at + "\n"
            "    }\n"
            "  ]\n"
            "}\n");

  const std::string settings_at = std::to_string(settings["updatedAt"].get<std::int64_t>());
  // Fields missing from the call, such as fontFamily and cursorBlink, are written with their
  // defaults. A font size sent as 14 is stored as 14.0, while scrollback stays a whole number.
  EXPECT_EQ(tvtest::read_text(data / "terminal-settings.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"theme\": \"dusk-blue\",\n"
            "  \"fontFamily\": \"JetBrains Mono\",\n"
            "  \"fontSize\": 14.0,\n"
            "  \"lineHeight\": 1.5,\n"
            "  \"cursorStyle\": \"bar\",\n"
            "  \"cursorBlink\": true,\n"
            "  \"scrollback\": 2000,\n"
            "  \"statusBar\": false,\n"
            "  \"statusMetrics\": true,\n"
            "  \"updatedAt\": " + settings_at + "\n"
            "}\n");

  const std::string meta_at = std::to_string(meta["updatedAt"].get<std::int64_t>());
  // The colour was sent as #A0B1C2 and is stored in lower case. Unset fields of a host are written
  // as null and not left out.
  EXPECT_EQ(tvtest::read_text(data / "hosts-meta.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"hosts\": {\n"
            "    \"web\": {\n"
            "      \"group\": \"prod\",\n"
            "      \"tags\": [\n"
            "        \"frontend\",\n"
            "        \"eu\"\n"
            "      ],\n"
            "      \"os\": null,\n"
            "      \"color\": null,\n"
            "      \"terminalTheme\": null,\n"
            "      \"notes\": \"\"\n"
            "    }\n"
            "  },\n"
            "  \"groups\": [\n"
            "    {\n"
            "      \"id\": \"prod\",\n"
            "      \"name\": \"Production\",\n"
            "      \"color\": \"#a0b1c2\"\n"
            "    }\n"
            "  ],\n"
            "  \"updatedAt\": " + meta_at + "\n"
            "}\n");

  for (const char* name : {"snippets.json", "terminal-settings.json", "hosts-meta.json"}) {
    // Commands and host names are the user's own, so only the owner may read or write the files,
    // and only the owner may enter the directory.
    EXPECT_EQ(tvtest::file_mode(data / name), 0600u) << name;
  }
  EXPECT_EQ(tvtest::file_mode(data), 0700u);
  // No temporary files are left beside them.
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(data)) names.insert(e.path().filename().string());
  names.erase("account.json");  // written by the start-up step
  EXPECT_EQ(names, (std::set<std::string>{"hosts-meta.json", "snippets.json", "terminal-settings.json"}));
}

}  // namespace
