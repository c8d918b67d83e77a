// Device registration: per user, a device limit, and revoked device ids. A session registers the
// device it is bound to; a session whose device was revoked may instead register one new id, and
// is bound to that id from then on.
#include <algorithm>

#include "peers/fake_account/fake_account.hpp"

namespace tvpeers {

// Registers a device for the session behind the token, or updates the entry it already has. The
// checks run in order: token, body, the id the session is bound to, revocation and the device
// limit. The first that fails decides the answer, and no device is added or changed before they
// pass. A new device answers 201 and a known one 200. The token is checked before the lock is
// taken; the device lists are then used under f.mu().
void register_device_routes(FakeAccount& f) {
  f.route("POST", "/api/desktop/devices", [&f](const httplib::Request& req, httplib::Response& res) {
    auto s = f.authorize_token(req, res);
    if (!s) return;
    FakeJson body;
    try {
      body = FakeJson::parse(req.body);
    } catch (...) {
      FakeAccount::error(res, 400, "BAD_REQUEST", "the body is not JSON");
      return;
    }
    const std::string device_id = req.get_header_value("X-OVD-Device-ID");
    if (device_id.empty() || !body.is_object() || !body["name"].is_string() || !body["platform"].is_string() ||
        !body["appVersion"].is_string()) {
      FakeAccount::error(res, 400, "BAD_REQUEST", "a device id, name, platform and appVersion are required");
      return;
    }
    std::lock_guard lock(f.mu());
    // An id other than the session's own is a request to move to that id, which may_rebind has to
    // allow.
    const bool renewal = device_id != s->device_id;
    if (renewal && !f.may_rebind(*s, device_id)) {
      FakeAccount::device_mismatch(res);
      return;
    }
    auto& list = f.user_devices[s->user_id];
    auto it = std::find_if(list.begin(), list.end(), [&](const FakeDevice& d) { return d.id == device_id; });
    if (it != list.end() && it->revoked) {
      FakeAccount::error(res, 403, "DEVICE_REVOKED", "this device was revoked");
      return;
    }
    if (it == list.end()) {
      // Revoked devices take no slot: with a limit of 2, one active and one revoked device leave
      // room for another. Updating a known device skips this test.
      const auto active = std::count_if(list.begin(), list.end(), [](const FakeDevice& d) { return !d.revoked; });
      if (static_cast<std::size_t>(active) >= f.users[s->user_id].device_limit) {
        FakeAccount::error(res, 403, "DEVICE_LIMIT_EXCEEDED", "the account has no device slot left");
        return;
      }
      list.push_back(FakeDevice{device_id, body["name"], body["platform"], body["appVersion"], false,
                                FakeAccount::now_ms(), 0});
      // The session moves only after the device is stored, so a refusal over the limit leaves it
      // bound to its old id.
      if (renewal) f.rebind(s->id, device_id);
      res.status = 201;
    } else {
      it->name = body["name"];
      it->platform = body["platform"];
      it->app_version = body["appVersion"];
      res.status = 200;
    }
    res.set_content(FakeJson{{"device", {{"id", device_id}, {"name", body["name"]}}}}.dump(), "application/json");
  });
}

}  // namespace tvpeers
