/*
 * Builds simulated devices for the fake account service and signs them in without a browser, by
 * writing the user and the token straight into the API client. A device's lasting state is its
 * folders, keychain, client and own-writes object; the sync runtime is built over these and can be
 * replaced at any time. Sign-in and sign-out change the user and the token under separate mutexes
 * and then raise the account generation.
 */
#include "sync/engine/sync_fixture.hpp"

#include <cstdlib>

#include "api/devices.hpp"
#include "app/settings.hpp"
#include "app/uuid.hpp"

namespace tvtest {

tv::Result<std::optional<tv::SecretString>> MemKeyStore::get(std::string_view account) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::string(account));
  // A missing entry is a success holding an empty optional, so callers can tell it from a failing
  // store.
  if (it == entries_.end()) return std::optional<tv::SecretString>{};
  return std::optional<tv::SecretString>(tv::SecretString(it->second));
}

tv::Status MemKeyStore::set(std::string_view account, std::string_view secret) {
  std::lock_guard lock(mu_);
  if (fail_set) return tv::AppError::text(tv::ErrorCode::Keyring, "locked collection");
  entries_[std::string(account)] = std::string(secret);
  return {};
}

tv::Status MemKeyStore::remove(std::string_view account) {
  std::lock_guard lock(mu_);
  entries_.erase(std::string(account));
  return {};
}

std::map<std::string, std::string> MemKeyStore::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

SimClient::SimClient(tvpeers::FakeAccount& f, const fs::path& root, const std::string& user)
    : fake(f), user_id(user), home(root / "home"), data(root / "data") {
  fs::create_directories(home);
  fs::create_directories(data);
  tv::AccountFile file;
  file.version = 1;
  file.server = fake.url();
  // Each client draws its own id, so two clients of one user count as two devices.
  file.device_id = tv::uuid_v4();
  api = tv::api_client_new(std::move(file), data / "account.json");
  sign_in();
}

void SimClient::sign_in() {
  const auto u = fake.user(user_id);
  const std::string token = fake.issue_session(user_id, api->account().device_id);
  {
    std::lock_guard lock(api->account_mu);
    api->record.user = tv::AccountUser{u->id, u->email, u->name, u->nickname};
  }
  {
    std::lock_guard lock(api->token_mu);
    api->tokens.access_token = tv::SecretString(token);
    // An expiry left by an earlier session must not be applied to the new token.
    api->tokens.access_expires_at.reset();
  }
  api->account_generation.fetch_add(1);
  // A finished sign-in registers the device, and the service answers its sync routes only for a
  // registered one.
  (void)run_async(tv::api_register_device(api));
}

void SimClient::sign_out() {
  {
    std::lock_guard lock(api->account_mu);
    api->record.user.reset();
  }
  {
    std::lock_guard lock(api->token_mu);
    api->tokens.access_token.reset();
  }
  // Raised last, so whoever sees the new generation finds the user and token already gone. The
  // device id stays, and a later sign-in is the same device.
  api->account_generation.fetch_add(1);
}

void FakeServiceTest::SetUp() {
  tv::set_ui_locale(tv::kEnglish);
  ASSERT_TRUE(fake.start());
  // mkdtemp writes the final name into this array, so it can't be a literal.
  char tmpl[] = "/tmp/tv-sync-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  root = tmpl;
}

void FakeServiceTest::TearDown() {
  fake.stop();
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace tvtest

#include "app/uuid.hpp"
#include "vault/item.hpp"

namespace tvtest {

SimDevice::SimDevice(tvpeers::FakeAccount& f, const fs::path& root, std::string device_name, const std::string& user)
    : SimClient(f, root, user), name(std::move(device_name)) {
  restart();
}

void SimDevice::restart() {
  rt = tv::sync_runtime_new(home, data, name, keys, api, own);
}

std::vector<std::string> SimDevice::log_messages() {
  std::vector<std::string> out;
  auto log = run_async(tv::cmd_sync_log(rt));
  for (const auto& e : *log) out.push_back(e["message"].get<std::string>());
  return out;
}

// Ids are derived from the account's keys as well as kind and name, so the device must have its
// keys; without them the result is empty.
std::string item_id_of(SimDevice& d, const std::string& kind, const std::string& name) {
  auto keys = tv::sync_require_keys(*d.rt->engine);
  if (!keys) return "";
  return tv::uuid_text(tv::item_id_for(keys->keys, kind, name));
}

}  // namespace tvtest
