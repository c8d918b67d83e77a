#pragma once
// Organization vaults against the fake account service: several accounts, each with a client
// signed in to the fake, an unlocked account key set, and a home and data folder of its own.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "account/account_fixture.hpp"
#include "api/client.hpp"
#include "peers/fake_account/fake_account.hpp"
#include "peers/fake_account/org_routes.hpp"
#include "support/sandbox.hpp"
#include "vault/org/engine.hpp"

namespace tvtest {

struct OrgDevice {
  std::string user;
  tv::ApiPtr api;
  std::shared_ptr<tv::StandaloneOrgEngine> engine;
  fs::path home, data;
  std::string identity_public;  // raw 32 bytes
  std::string device_id;
  // The entries of the engine's log, texts only.
  std::vector<std::string> log() const;
  fs::path pins() const { return data / "sync" / user / "orgs.json"; }
};

class OrgTest : public Sandbox {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An account on the fake with a signed-in client and unlocked keys.
  OrgDevice device(const std::string& user_id, const std::string& name);
  // The organization with members; the first is an editor.
  void organization(const std::string& id, const std::string& name, const std::string& slug,
                    std::vector<std::pair<std::string, bool>> members);

  tv::Json ok(tv::Result<tv::Json> r) {
    EXPECT_TRUE(r) << (r ? "" : tv::error_display(r.error()));
    return r ? *r : tv::Json();
  }

  tvpeers::FakeAccount fake;
  static constexpr const char* kOrg = "0b7e2c1a-4d3f-4e5a-9b6c-1d2e3f4a5b6c";
  static constexpr const char* kAlice = "a11ce000-0000-4000-8000-000000000001";
  static constexpr const char* kBob = "b0b00000-0000-4000-8000-000000000002";
  static constexpr const char* kCarol = "ca401000-0000-4000-8000-000000000003";

 private:
  std::uint8_t old_locale_ = 0;
};

}  // namespace tvtest
