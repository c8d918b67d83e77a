/*
 * Gathers the account status from the client into one record, shapes that record as JSON, and
 * passes account changes on to the sync engine and the service panel. The sign-in flag is derived
 * from the same copy of the user that the record keeps, so the two cannot disagree.
 */
#include "account/snapshot.hpp"

#include "api/devices.hpp"
#include "app/sync_trigger.hpp"

namespace tv {

AccountSnapshot account_snapshot(const ApiClient& api) {
  AccountSnapshot s;
  s.user = api_current_user(api);
  s.signed_in = s.user.has_value();
  // Ending slashes are cut one by one, so a text ending in "host/" is answered as "host".
  s.server = api.server_url().serialize();
  while (!s.server.empty() && s.server.back() == '/') s.server.pop_back();
  s.device_id = api_device_id(api);
  s.device_name = device_name();
  return s;
}

Json account_snapshot_to_json(const AccountSnapshot& s) {
  Json j = Json::object();
  j["signedIn"] = s.signed_in;
  if (s.user) {
    j["user"] = Json{{"id", s.user->id}, {"email", s.user->email}, {"name", s.user->name}, {"nickname", s.user->nickname}};
  } else {
    // Signed out, the key stays present and holds null.
    j["user"] = nullptr;
  }
  j["server"] = s.server;
  j["deviceId"] = s.device_id;
  j["deviceName"] = s.device_name;
  return j;
}

void sync_on_account_change() {
  // The sync engine's re-binding joins here when the engine lands; its background task
  // re-binds on this trigger as well.
  send_sync_trigger(SyncTrigger::AccountChanged);
}

void platform_view_sync_account(const ViewPtr& view, const ApiClient& api) {
  if (!view) return;
  platform_view_close_if_other(*view, api.account_generation.load(), api_current_user(api).has_value());
}

}  // namespace tv
