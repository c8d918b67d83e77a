#include "account/account_fixture.hpp"

#include <cstdlib>
#include <sstream>

#include "api/session.hpp"

namespace tvtest {

std::vector<tv::Json> browser_visits(const fs::path& log) {
  std::vector<tv::Json> out;
  std::stringstream in(read_text(log));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(tv::Json::parse(line));
  }
  return out;
}

void AccountTest::SetUp() {
  // The base goes first because the log path below needs its root.
  Sandbox::SetUp();
  ASSERT_TRUE(fake.start()) << "the fake account service did not start";
  browser_log = root / "browser.log";
  ::setenv("BROWSER", TV_TEST_BROWSER, 1);
  ::setenv("TV_TEST_BROWSER_LOG", browser_log.c_str(), 1);
  ::unsetenv("TV_TEST_BROWSER_MODE");
  // Runs after start(), as the fake's address is handed over here.
  auto a = call("account_set_server", {{"url", fake.url()}});
  ASSERT_TRUE(a.ok) << a.value.dump();
}

void AccountTest::TearDown() {
  fake.stop();
  ::unsetenv("BROWSER");
  ::unsetenv("TV_TEST_BROWSER_LOG");
  ::unsetenv("TV_TEST_BROWSER_MODE");
  Sandbox::TearDown();
}

tv::Answer AccountTest::sign_in(RecordingChannel* events) {
  // Declared outside the choice so that it outlives the call using its channel.
  RecordingChannel own("login");
  RecordingChannel* ch = events ? events : &own;
  return call("account_login", {{"onEvent", {{"$channel", "login"}}}}, {{"login", ch->channel()}});
}

std::string AccountTest::refresh_entry() const { return "account-refresh:127.0.0.1:" + std::to_string(fake.port()); }

// Presence alone counts, even with an empty value.
bool AccountTest::keychain_available() const { return std::getenv("TV_KEYRING_SESSION") != nullptr; }

}  // namespace tvtest
