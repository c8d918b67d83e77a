// The OS keychain against a real Secret Service (gnome-keyring on a private session bus).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "api/keychain.hpp"
#include "app/paths.hpp"

namespace {

// These tests call the tv::keychain_* functions and tv::OsKeyStore against a live Secret Service.
// store_raw and read_raw reach the same entries through libsecret directly, which lets a test
// plant bytes that the text interface would not write and look at them afterwards. Entries outlive
// a test within the session, so the tests use different account names. The last test breaks the
// bus address and therefore does its work in a child process.
class Keychain : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so without the variable no keychain
  // is touched.
  void SetUp() override {
    ASSERT_TRUE(std::getenv("TV_KEYRING_SESSION")) << "run under tests/peers/keyring-session.sh (ctest does)";
  }
  // The same entry as the program's, written past its text-only interface.
  static void store_raw(const std::string& account, const std::string& bytes) {
    // DONT_MATCH_NAME makes libsecret match on the attributes alone, so service and account must
    // equal those the program uses. The entry with a null name ends the attribute list.
    static const SecretSchema schema = {
        tv::kAppIdentifier, SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // The length is passed explicitly because the bytes may contain a zero, where a length of -1
    // would make libsecret stop.
    SecretValue* v = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* err = nullptr;
    ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "raw", v, nullptr, &err, "service",
                                                  tv::kAppIdentifier, "account", account.c_str(), nullptr))
        << (err ? err->message : "");
    secret_value_unref(v);
  }
  static std::optional<std::string> read_raw(const std::string& account) {
    static const SecretSchema schema = {
        tv::kAppIdentifier, SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // The error argument is null, so a missing entry and a failed lookup both come back as
    // nullopt.
    SecretValue* v = secret_password_lookup_binary_sync(&schema, nullptr, nullptr, "service", tv::kAppIdentifier,
                                                        "account", account.c_str(), nullptr);
    if (!v) return std::nullopt;
    gsize n = 0;
    const gchar* p = secret_value_get(v, &n);
    // Built from pointer and length to keep zero bytes, and copied before the unref because p
    // points into v.
    std::string out(p, n);
    secret_value_unref(v);
    return out;
  }
};

TEST_F(Keychain, AMissingEntryIsNoneAndDeletingItSucceeds) {
  // A missing entry is a success holding an empty optional, which callers can tell from a keychain
  // failure.
  auto got = tv::keychain_get("never-set");
  ASSERT_TRUE(got) << tv::error_display(got.error());
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(tv::keychain_delete("never-set"));
}

TEST_F(Keychain, SetGetReplaceDelete) {
  ASSERT_TRUE(tv::keychain_set("account-refresh:example.org", "first"));
  auto a = tv::keychain_get("account-refresh:example.org");
  ASSERT_TRUE(a && a->has_value());
  EXPECT_EQ((*a)->view(), "first");
  // Setting an existing name replaces its value. The three escaped bytes are one UTF-8 character,
  // so text beyond ASCII has to survive the round trip.
  ASSERT_TRUE(tv::keychain_set("account-refresh:example.org", "second \xE2\x9C\x93"));
  auto b = tv::keychain_get("account-refresh:example.org");
  ASSERT_TRUE(b && b->has_value());
  EXPECT_EQ((*b)->view(), "second \xE2\x9C\x93");
  // Another name is another entry.
  ASSERT_TRUE(tv::keychain_set("sync-vk:u1:v1", "key"));
  EXPECT_EQ((*tv::keychain_get("account-refresh:example.org"))->view(), "second \xE2\x9C\x93");
  ASSERT_TRUE(tv::keychain_delete("account-refresh:example.org"));
  EXPECT_FALSE(tv::keychain_get("account-refresh:example.org")->has_value());
  EXPECT_EQ((*tv::keychain_get("sync-vk:u1:v1"))->view(), "key");
}

TEST_F(Keychain, ASecretThatIsNotUtf8IsRefusedOnReadAndSurvives) {
  // 0xFF and 0xFE never occur in UTF-8. The explicit lengths keep the zero byte, giving 2 + 3 + 1
  // + 2 = 8 bytes.
  const std::string bytes = std::string("\xFF\xFE", 2) + "tok" + std::string(1, '\0') + "en";
  store_raw("odd", bytes);
  auto got = tv::keychain_get("odd");
  ASSERT_FALSE(got);
  EXPECT_EQ(tv::error_kind(got.error()), "keyring");
  EXPECT_EQ(tv::error_display(got.error()), "OS keychain: Data is not UTF-8 encoded");
  EXPECT_EQ(read_raw("odd"), bytes) << "reading it changed nothing";
  // The store still works around it.
  tv::OsKeyStore store;
  ASSERT_TRUE(store.set("odd", "fine now"));
  EXPECT_EQ((*store.get("odd"))->view(), "fine now");
  EXPECT_TRUE(store.remove("odd"));
}

TEST_F(Keychain, WithoutTheServiceEveryOperationIsAKeyringError) {
  // The threadsafe style runs the test binary afresh for the child instead of only forking, so the
  // child does not inherit a bus connection opened by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's exit code is the number of wrong outcomes, so 0 means that set, get and delete all
  // failed as expected. The changed environment ends with the child.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessivar-bus", 1);
        const std::string prefix = "OS keychain: Couldn't access platform secure storage: ";
        int bad = 0;
        auto check = [&](const tv::AppError& e) {
          // rfind(prefix, 0) != 0 means "does not start with". Only the prefix is compared,
          // because the rest of the text comes from the platform.
          if (tv::error_kind(e) != "keyring" || tv::error_display(e).rfind(prefix, 0) != 0) {
            std::fprintf(stderr, "unexpected: %s\n", tv::error_display(e).c_str());
            ++bad;
          }
        };
        auto s = tv::keychain_set("x", "y");
        if (s) ++bad; else check(s.error());
        auto g = tv::keychain_get("x");
        if (g) ++bad; else check(g.error());
        auto d = tv::keychain_delete("x");
        if (d) ++bad; else check(d.error());
        std::exit(bad);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
