#include "vault/org/org_fixture.hpp"

#include "app/base64.hpp"
#include "app/settings.hpp"
#include "app/uuid.hpp"
#include "vault/crypto.hpp"
#include "vault/keys.hpp"

namespace tvtest {

std::vector<std::string> OrgDevice::log() const {
  std::vector<std::string> out;
  for (const auto& e : engine->log()) out.push_back(e.message);
  return out;
}

void OrgTest::SetUp() {
  Sandbox::SetUp();
  // The log texts below are the English ones.
  old_locale_ = tv::ui_locale();
  tv::set_ui_locale(tv::kEnglish);
  ASSERT_TRUE(fake.start()) << "the fake account service did not start";
}

void OrgTest::TearDown() {
  fake.stop();
  tv::set_ui_locale(old_locale_);
  Sandbox::TearDown();
}

OrgDevice OrgTest::device(const std::string& user_id, const std::string& name) {
  OrgDevice d;
  d.user = user_id;
  d.home = root / ("home-" + name);
  d.data = root / ("data-" + name);
  fs::create_directories(d.home);
  fake.add_user(tvpeers::FakeUser{user_id, name + "@example.com", name, name});
  tv::AccountFile account;
  account.version = 1;
  account.server = fake.url();
  account.device_id = tv::uuid_v4();
  account.user = tv::AccountUser{user_id, name + "@example.com", name, name};
  d.device_id = account.device_id;
  d.api = tv::api_client_new(account, std::nullopt);
  const std::string token = fake.issue_session(user_id, account.device_id);
  {
    std::lock_guard lock(d.api->token_mu);
    d.api->tokens.access_token = tv::SecretString(token);
  }
  d.engine = std::make_shared<tv::StandaloneOrgEngine>(d.api, d.home, d.data);
  auto identity = tv::identity_keypair_new();
  d.identity_public = std::string(identity.public_key.view());
  tv::VaultKeys keys;
  keys.owner = user_id;
  keys.keys = tv::item_keys_new(*tv::uuid_bytes(tv::uuid_v4()), 1, tv::random_key32(), tv::VaultScope{});
  keys.identitySecret = identity.secret;
  keys.identityPublic = identity.public_key;
  d.engine->attach();
  d.engine->set_account_keys(keys);
  tvpeers::fake_org_set_identity(fake, user_id, tv::base64_encode(d.identity_public));
  return d;
}

void OrgTest::organization(const std::string& id, const std::string& name, const std::string& slug,
                           std::vector<std::pair<std::string, bool>> members) {
  tvpeers::FakeOrg org;
  org.id = id;
  org.name = name;
  org.slug = slug;
  for (auto& [user, editor] : members) org.members.push_back(tvpeers::FakeOrgMember{user, editor, false});
  tvpeers::fake_org_add(fake, std::move(org));
}

}  // namespace tvtest
