// Opening this account's wrap against the pin: what opens, what is refused, what is logged once.
#include <gtest/gtest.h>

#include "app/uuid.hpp"
#include "vault/org/open.hpp"
#include "vault/org/org_fixture.hpp"
#include "vault/org/pins.hpp"
#include "vault/org/wrap.hpp"

namespace {

namespace fs = std::filesystem;

class OrgKeyOpening : public tvtest::OrgTest {
 protected:
  void SetUp() override {
    OrgTest::SetUp();
    alice = device(kAlice, "Alice");
    org16 = *tv::uuid_bytes(kOrg);
    user16 = *tv::uuid_bytes(kAlice);
  }
  std::string wrap(std::uint32_t version, const tv::Key32& key, std::string_view org = {}) {
    return *tv::org_key_wrap(org.empty() ? org16 : org, version, user16, alice.identity_public, key);
  }
  tv::OrgKeyOpenKind open(const std::string& vault_id, std::uint32_t version, std::optional<tv::KeyWrap> w,
                          std::string_view org = {}) {
    return tv::org_key_open(*alice.engine, org.empty() ? org16 : org, tv::OrgVaultInfo{vault_id, version}, w).kind;
  }
  tvtest::OrgDevice alice;
  std::string org16, user16;
  const std::string vault = "5a5a5a5a-0000-4000-8000-000000000001";
  tv::Key32 key = tv::random_key32();
};

TEST_F(OrgKeyOpening, RefusalsAndWhatTheyLog) {
  const std::string good = wrap(1, key);
  const std::string no_open = "The organization key does not open with this account's key";
  struct Case {
    const char* what;
    std::uint32_t vault_version;
    std::optional<tv::KeyWrap> wrap;
    std::string vault_id;
    std::size_t new_log;  // entries it adds
  } cases[] = {
      {"no wrap", 1, std::nullopt, vault, 0},
      {"an older key's wrap", 2, tv::KeyWrap{1, good}, vault, 0},
      {"a vault id that is no UUID", 1, tv::KeyWrap{1, good}, "vault-1", 0},
      {"31 bytes", 1, tv::KeyWrap{1, good.substr(0, 31)}, vault, 1},
      {"103 bytes: warned once already", 1, tv::KeyWrap{1, good.substr(0, 103)}, vault, 0},
      {"a wrap for version 2 presented as version 1", 1, tv::KeyWrap{1, wrap(2, key)}, vault, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = alice.log().size();
    EXPECT_EQ(open(c.vault_id, c.vault_version, c.wrap), tv::OrgKeyOpenKind::Unavailable);
    EXPECT_EQ(alice.log().size(), before + c.new_log);
  }
  EXPECT_EQ(alice.log(), std::vector<std::string>{no_open});
  EXPECT_FALSE(fs::exists(alice.pins())) << "nothing pinned without an open";

  alice.engine->set_account_keys(std::nullopt);
  EXPECT_EQ(open(vault, 1, tv::KeyWrap{1, good}), tv::OrgKeyOpenKind::Unavailable) << "locked";
}

TEST_F(OrgKeyOpening, FirstUsePinsThenEveryChangeIsReported) {
  EXPECT_EQ(open(vault, 1, tv::KeyWrap{1, wrap(1, key)}), tv::OrgKeyOpenKind::Opened);
  auto pins = tv::org_pins_read(alice.pins().parent_path());
  ASSERT_TRUE(pins);
  const auto& pin = pins->orgs.at(kOrg);
  ASSERT_TRUE(pin.key);
  EXPECT_EQ(pin.key->vaultId, vault);
  EXPECT_EQ(pin.key->commitment, tv::org_key_commitment(key, org16, *tv::uuid_bytes(vault), 1));
  const auto written = fs::last_write_time(alice.pins());
  const std::string text = tvtest::read_text(alice.pins());

  EXPECT_EQ(open(vault, 1, tv::KeyWrap{1, wrap(1, key)}), tv::OrgKeyOpenKind::Opened);
  EXPECT_EQ(fs::last_write_time(alice.pins()), written) << "the same key writes nothing";

  const tv::Key32 other = tv::random_key32();
  struct Case {
    const char* what;
    std::string vault_id;
    std::uint32_t version;
    std::string w;
  } changes[] = {
      {"another key", vault, 1, wrap(1, other)},
      {"a re-created vault", "5a5a5a5a-0000-4000-8000-000000000002", 1, wrap(1, key)},
      {"a raised key version", vault, 2, wrap(2, key)},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open(c.vault_id, c.version, tv::KeyWrap{c.version, c.w}), tv::OrgKeyOpenKind::KeyChanged);
  }
  EXPECT_EQ(tvtest::read_text(alice.pins()), text) << "never re-pinned silently";
  // One warning for this organization, one for another whose key changed as well.
  const std::string org2 = *tv::uuid_bytes("0b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6d");
  EXPECT_EQ(open(vault, 1, tv::KeyWrap{1, wrap(1, key, org2)}, org2), tv::OrgKeyOpenKind::Opened);
  EXPECT_EQ(open(vault, 1, tv::KeyWrap{1, wrap(1, other, org2)}, org2), tv::OrgKeyOpenKind::KeyChanged);
  auto log = alice.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], std::string("Organization ") + kOrg +
                        ": the server handed out a different vault key than the one this PC opened before — access "
                        "stopped until you confirm");
  EXPECT_NE(log[1].find("0b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6d"), std::string::npos);
}

TEST_F(OrgKeyOpening, APinWithoutCommitmentMakesEveryOpenUnavailable) {
  fs::create_directories(alice.pins().parent_path());
  tvtest::write_text(alice.pins(), R"({"version":1,"orgs":{")" + std::string(kOrg) +
                                       R"(":{"key":{"vaultId":"v","keyVersion":1},"members":{}}}})");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(open(vault, 1, tv::KeyWrap{1, wrap(1, key)}), tv::OrgKeyOpenKind::Unavailable);
  auto log = alice.log();
  ASSERT_EQ(log.size(), 1u) << "the same text once";
  EXPECT_EQ(log[0].rfind("Could not read the trusted organization keys: " + alice.pins().string() + ": ", 0), 0u);
  // A key of null is no pin: the first open pins.
  tvtest::write_text(alice.pins(), R"({"version":1,"orgs":{")" + std::string(kOrg) + R"(":{"key":null}}})");
  EXPECT_EQ(open(vault, 1, tv::KeyWrap{1, wrap(1, key)}), tv::OrgKeyOpenKind::Opened);
}

}  // namespace
