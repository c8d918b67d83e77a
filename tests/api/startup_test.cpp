// account.json at start-up: reading rules, the device id repair and what is (not) written.
#include <gtest/gtest.h>

#include <algorithm>

#include "api/client.hpp"
#include "app/json.hpp"
#include "app/uuid.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using tvtest::read_text;
using tvtest::write_text;

// Most tests here put an account.json into the sandbox, run tv::api_client_at_startup on its
// folder, and compare three things: the client's account, the file on disk and the copies in
// .ovd-backup. is_v4_lower recognises an id in the form the program generates: 36 characters,
// version digit 4 at index 14, variant digit 8, 9, a or b at index 19, and no capitals. Its length
// check matters because uuid_text_valid also accepts braced, urn and unhyphenated forms. The last
// two tests check the UUID and server URL rules on their own, without files.
bool is_v4_lower(const std::string& id) {
  return id.size() == 36 && tv::uuid_text_valid(id) && id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos &&
         id.find_first_of("ABCDEF") == std::string::npos;
}

class AccountStartup : public tvtest::Sandbox {
 protected:
  fs::path file() const { return data / "account.json"; }
  std::shared_ptr<tv::ApiClient> start() { return tv::api_client_at_startup(data); }
  // Dereferences the parse result unchecked, so call it only when the file must hold valid JSON,
  // which here means after start() has written it.
  tv::Json stored() const { return *tv::json_read(read_text(file())).value; }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error_code form a missing folder gives an empty range instead of an exception, so
    // no backups means an empty vector. The order of the entries is unspecified.
    for (auto& e : fs::directory_iterator(data / ".ovd-backup", ec)) out.push_back(e.path());
    return out;
  }
};

constexpr const char* kValidId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST_F(AccountStartup, MissingFileIsCreatedWithAFreshRecord) {
  // Makes the starting point certain whether or not the sandbox already holds the file, since
  // removing a missing file is not an error.
  fs::remove(file());
  auto api = start();
  ASSERT_TRUE(fs::exists(file()));
  // 0600 means that only the owner can read or write the file.
  EXPECT_EQ(tvtest::file_mode(file()), 0600u);
  const tv::Json j = stored();
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The expected list is not alphabetical, so this checks the order in which the keys are written
  // as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "server", "deviceId", "user", "sessionId"}));
  EXPECT_EQ(j["version"], 1);
  EXPECT_TRUE(j["server"].is_null());
  EXPECT_TRUE(j["user"].is_null());
  EXPECT_TRUE(j["sessionId"].is_null());
  EXPECT_TRUE(is_v4_lower(j["deviceId"].get<std::string>())) << j["deviceId"];
  EXPECT_EQ(api->account().device_id, j["deviceId"]);
  EXPECT_EQ(api->file(), file());
  EXPECT_EQ(read_text(file()).back(), '\n');
}

TEST_F(AccountStartup, AValidDeviceIdInAnyFormLeavesTheFileUntouched) {
  // The accepted forms are lower case, capitals, braces, the urn prefix and no hyphens.
  for (const std::string& id : {std::string(kValidId), std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                               std::string("{0f8fad5b-d9cb-469f-a165-70867728950e}"),
                               std::string("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"),
                               std::string("0f8fad5bd9cb469fa16570867728950e")}) {
    SCOPED_TRACE(id);
    // Not in the writer's layout, with an unknown key: any rewrite would show.
    const std::string text = R"({"deviceId":")" + id + R"(", "extra": [1,2], "server": "https://example.org"})";
    write_text(file(), text);
    auto api = start();
    EXPECT_EQ(read_text(file()), text);
    // The id is kept exactly as written and not normalised, so the device keeps the identity it
    // already had.
    EXPECT_EQ(api->account().device_id, id);
    EXPECT_EQ(api->server_url().origin(), "https://example.org");
  }
}

TEST_F(AccountStartup, AMissingOrBadDeviceIdIsReplacedKeepingTheRest) {
  // Empty, not a UUID at all, one digit short (35 characters), and a plus sign where a hyphen
  // belongs.
  for (const char* id : {"", "not-a-uuid", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b+d9cb-469f-a165-70867728950e"}) {
    SCOPED_TRACE(id);
    write_text(file(), std::string(R"({"version": 7, "server": "https://example.org", "deviceId": ")") + id +
                           R"(", "user": {"id": "u1", "email": "a@b.c", "name": "A", "nickname": "a"},
                              "sessionId": "s1"})");
    auto api = start();
    const tv::Json j = stored();
    // The repair writes the whole record anew, so the 7 in the file becomes the writer's own
    // version 1 while the account fields are carried over.
    EXPECT_EQ(j["version"], 1);
    EXPECT_TRUE(is_v4_lower(j["deviceId"].get<std::string>()));
    EXPECT_EQ(j["server"], "https://example.org");
    EXPECT_EQ(j["user"], (tv::Json{{"id", "u1"}, {"email", "a@b.c"}, {"name", "A"}, {"nickname", "a"}}));
    EXPECT_EQ(j["sessionId"], "s1");
    EXPECT_EQ(api->account().device_id, j["deviceId"]);
  }
  // Missing keys take their empty values, also inside user.
  write_text(file(), R"({"user": {"email": "x@y.z"}})");
  auto api = start();
  // The file has no deviceId, which forces the rewrite that makes the filled-in values visible on
  // disk.
  EXPECT_EQ(stored()["user"], (tv::Json{{"id", ""}, {"email", "x@y.z"}, {"name", ""}, {"nickname", ""}}));
}

TEST_F(AccountStartup, AMalformedFileIsBackedUpThenReplaced) {
  // Unlike a bad device id, these faults cost the whole record. In the case with "server": 5 the
  // session id is valid text, yet it ends up null as well.
  const std::string cases[] = {
      "{not json",
      R"({"deviceId": "a", "deviceId": "0f8fad5b-d9cb-469f-a165-70867728950e"})",  // repeated key
      R"({"user": {"id": "1", "id": "2"}, "deviceId": "0f8fad5b-d9cb-469f-a165-70867728950e"})",
      R"({"version": "1", "deviceId": "0f8fad5b-d9cb-469f-a165-70867728950e"})",  // wrong type
      R"({"server": 5, "sessionId": "s"})",
      R"({"user": "someone"})",
      R"(["deviceId"])",
      "",
  };
  // Counts the backups expected so far. It rises by one per case, which also shows that a new copy
  // does not overwrite an earlier one.
  std::size_t n = 0;
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    write_text(file(), text);
    auto api = start();
    const tv::Json j = stored();
    EXPECT_TRUE(is_v4_lower(j["deviceId"].get<std::string>()));
    EXPECT_TRUE(j["server"].is_null());
    EXPECT_TRUE(j["user"].is_null());
    EXPECT_TRUE(j["sessionId"].is_null());
    auto copies = backups();
    ASSERT_EQ(copies.size(), ++n);
    // The copies share a folder and the prefix "account-" followed by the time, so after sorting
    // the newest is last.
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(read_text(copies.back()), text);
    EXPECT_EQ(tvtest::file_mode(copies.back()), 0600u);
    EXPECT_EQ(copies.back().filename().string().rfind("account-", 0), 0u);
    // Backup names carry the time in milliseconds: keep two cases apart.
    tvtest::wait_for([] { return false; }, std::chrono::milliseconds(3));
  }
}

TEST_F(AccountStartup, AnInvalidServerIsIgnoredForThisRunAndKeptInTheFile) {
  // Plain http to a host that is not local fails the server check, while the valid device id gives
  // no reason to rewrite the file.
  const std::string text =
      std::string(R"({"server": "http://example.com", "deviceId": ")") + kValidId + R"("})";
  write_text(file(), text);
  auto api = start();
  // With the server ignored, the client falls back to the default address.
  EXPECT_EQ(api->server_url().origin(), "https://orvendale.com");
  EXPECT_FALSE(api->account().server);
  EXPECT_EQ(read_text(file()), text);

  // A repair of the device id writes the server back as it was read.
  write_text(file(), R"({"server": "http://example.com"})");
  // The missing device id triggers the rewrite. The returned client is dropped because only the
  // file matters here.
  start();
  EXPECT_EQ(stored()["server"], "http://example.com");
}

TEST_F(AccountStartup, AnUnreadableFileIsLeftAloneAndNothingIsSaved) {
  fs::remove(file());
  // A directory in place of the file makes reading fail even for root, whom permission bits would
  // not stop. The folder inside it keeps a plain remove from clearing it away.
  fs::create_directories(file() / "inside");
  auto api = start();
  EXPECT_TRUE(fs::is_directory(file() / "inside"));
  EXPECT_TRUE(is_v4_lower(api->account().device_id));
  EXPECT_FALSE(api->file()) << "the run never saves over a file it could not read";
  // A file that cannot be read has no content to copy, so unlike a malformed one it leaves no
  // backup.
  EXPECT_TRUE(backups().empty());
}

TEST_F(AccountStartup, WithoutADataFolderEachStartHasANewDeviceId) {
  // The folder argument is itself a Result, so a failed folder lookup is passed in as an error and
  // start-up still has to return a usable client.
  const tv::Result<fs::path> none = tv::AppError::other("app data folder: none");
  auto a = tv::api_client_at_startup(none);
  auto b = tv::api_client_at_startup(none);
  EXPECT_TRUE(is_v4_lower(a->account().device_id));
  // With nowhere to store an id, each start generates its own, and the two must differ.
  EXPECT_NE(a->account().device_id, b->account().device_id);
  EXPECT_EQ(a->account().version, 1u);
  EXPECT_FALSE(a->file());
}

TEST_F(AccountStartup, TheSetupStepRegistersTheClient) {
  auto api = app().states.get<tv::ApiClient>();
  ASSERT_TRUE(api);
  EXPECT_EQ(api->file(), file());
  EXPECT_EQ(api->account().device_id, stored()["deviceId"]);
}

TEST(Uuid, StandardTextForms) {
  // The urn prefix is matched without regard to case.
  EXPECT_TRUE(tv::uuid_text_valid("URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_FALSE(tv::uuid_text_valid("{0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_FALSE(tv::uuid_text_valid("0f8fad5b-d9cb-469f-a165-70867728950g"));
  EXPECT_FALSE(tv::uuid_text_valid("0f8fad5bd9cb469fa16570867728950"));
  // This text is also 36 characters long, with one hyphen moved to the end, so only a check of the
  // hyphen positions can reject it.
  EXPECT_FALSE(tv::uuid_text_valid("0f8fad5b-d9cb469f-a165-70867728950e-"));
  EXPECT_NE(tv::uuid_v4(), tv::uuid_v4());
}

TEST(ServerUrl, CheckReasons) {
  struct Case {
    const char* url;
    const char* reason;  // null: passes
  };
  // 8 + 2041 = 2049 characters, one more than 2048. The string is a named variable because the
  // table below keeps only its c_str() pointer.
  const std::string too_long = "https://" + std::string(2041, 'a');
  // Some pairs mark an edge. localhost.example.com shows that the whole host is compared and not
  // its beginning, [::1] is refused although it is a loopback address, and a bare "?" or "#"
  // counts as a query or fragment even with nothing after it. Scheme and host may be in capitals.
  const Case cases[] = {
      {"https://orvendale.com", nullptr},
      {"https://orvendale.com/", nullptr},
      {"https://orvendale.com:8443", nullptr},
      {"http://localhost:3000", nullptr},
      {"http://127.0.0.1", nullptr},
      {"HTTPS://Orvendale.COM", nullptr},
      {"http://example.com", "plain http is only allowed for localhost; use https"},
      {"http://localhost.example.com", "plain http is only allowed for localhost; use https"},
      {"ftp://example.com", "must start with https://"},
      {"example.com", "not a valid URL"},
      {"https://", "no host"},
      {"https://user:pw@example.com", "must not contain a user name or password"},
      {"https://user@example.com", "must not contain a user name or password"},
      {"https://example.com/?a=1", "must not contain a query or fragment"},
      {"https://example.com#x", "must not contain a query or fragment"},
      {"https://example.com/api", "must not contain a path"},
      {"https://exa mple.com", "not a valid URL"},
      {"https://example.com?", "must not contain a query or fragment"},
      {"https://example.com/#", "must not contain a query or fragment"},
      {"http://[::1]:8080", "plain http is only allowed for localhost; use https"},
      {"http://LOCALHOST:1", nullptr},
      {"https://example.com:443/", nullptr},
      {too_long.c_str(), "too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = tv::validate_server_url(c.url);
    if (!c.reason) {
      EXPECT_TRUE(r) << tv::error_display(r.error());
    } else {
      // Must be fatal, because the checks below read r.error(), which exists only when validation
      // failed.
      ASSERT_FALSE(r);
      EXPECT_EQ(tv::error_kind(r.error()), "invalidName");
      EXPECT_EQ(tv::error_display(r.error()), std::string("invalid name: server URL: ") + c.reason);
    }
  }
}

}  // namespace
