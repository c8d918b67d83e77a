// The sign-in and session endpoints, and the authorize page the browser opens.
#include <sodium.h>

#include <algorithm>

#include "peers/fake_account/fake_account.hpp"

namespace tvpeers {
namespace {

// Plays the account service's sign-in: an authorization code bound to a PKCE challenge, token
// pairs that rotate on refresh, the user's record, logout and a handoff code for the web. The
// authorize page stores a code with its challenge; the token route hashes the verifier it is sent
// and opens a session only when the result equals that challenge. Later requests reach the session
// by its refresh token or through f.authorize. Codes and sessions are shared by the handlers and
// touched under f.mu(), which the handlers here take only after f.authorize has returned.
std::string challenge_of(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  // The 32-byte digest encodes to 43 characters without padding, so with the final null it needs
  // 44 of these 64 bytes. The authorize page tests for the same 43.
  char out[64];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

// A body that doesn't parse becomes an empty optional, so each route can answer 400 instead of
// letting the exception leave its handler.
std::optional<FakeJson> json_body(const httplib::Request& req) {
  try {
    return FakeJson::parse(req.body);
  } catch (...) {
    return std::nullopt;
  }
}

// A new session of a user on a device (mu() held).
FakeSession& new_session(FakeAccount& f, const std::string& user_id, const std::string& device_id) {
  FakeSession s;
  s.id = FakeAccount::random_token("sess-", 12);
  s.user_id = user_id;
  s.device_id = device_id;
  s.access_token = FakeAccount::random_token("at-");
  s.refresh_token = FakeAccount::random_token("rt-");
  // Zero stands for a session with no access lifetime configured. Otherwise the expiry is
  // absolute: a lifetime of 5000 set at time 1000000 gives 1005000.
  s.access_expires_ms = f.access_lifetime ? FakeAccount::now_ms() + f.access_lifetime->count() : 0;
  f.secrets.push_back(s.access_token);
  f.secrets.push_back(s.refresh_token);
  f.session_list.push_back(s);
  // Refers to the stored copy, not to the local s; the caller uses it while still holding mu().
  return f.session_list.back();
}

}  // namespace

// The handlers keep a reference to f, so f must outlive the routes registered here.
void register_auth_routes(FakeAccount& f) {
  // The page the system browser opens: it signs the configured user in and sends the browser
  // back to the program's loopback listener.
  f.route("GET", "/desktop/authorize", [&f](const httplib::Request& req, httplib::Response& res) {
    const std::string redirect = req.get_param_value("redirect_uri");
    const std::string challenge = req.get_param_value("code_challenge");
    const std::string state = req.get_param_value("state");
    // The request is checked before the lock is taken, and a bad one gets an error page instead of
    // a redirect, so nothing is sent to an address outside the loopback.
    if (redirect.rfind("http://127.0.0.1:", 0) != 0 || req.get_param_value("code_challenge_method") != "S256" ||
        challenge.size() != 43 || state.empty()) {
      res.status = 400;
      res.set_content("<!doctype html><title>Bad sign-in request</title>", "text/html");
      return;
    }
    std::lock_guard lock(f.mu());
    // Holding answers with a page and no redirect, so the program's listener hears nothing and no
    // code is created.
    if (f.login_mode == LoginMode::Hold) {
      res.set_content("<!doctype html><title>Sign in to Orvendale</title><p>Waiting</p>", "text/html");
      return;
    }
    std::string target = redirect + "?";
    // The codes made for WrongState and NoState are never stored in f.codes, so the token route
    // would refuse them. With WrongState, a state of abc comes back as not-abc.
    switch (f.login_mode) {
      case LoginMode::Deny:
        target += "error=access_denied&state=" + state;
        break;
      case LoginMode::WrongState:
        target += "code=" + FakeAccount::random_token("code-") + "&state=not-" + state;
        break;
      case LoginMode::NoState:
        target += "code=" + FakeAccount::random_token("code-");
        break;
      case LoginMode::NoCode:
        target += "state=" + state;
        break;
      default: {
        FakeAccount::AuthCode c;
        c.code = FakeAccount::random_token("code-");
        c.user_id = f.login_user;
        c.challenge = challenge;
        c.redirect_uri = redirect;
        c.device_id = req.get_param_value("device_id");
        f.secrets.push_back(c.code);
        target += "code=" + c.code + "&state=" + state;
        // Moving c empties it, so its code has to be in secrets and in target before this line.
        f.codes.push_back(std::move(c));
      }
    }
    res.set_redirect(target, 302);
  });

  f.route("POST", "/api/auth/desktop/token", [&f](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    // The object test must come before the lookups by key, which suit only objects. A missing
    // member then fails its string test and gets the same 400.
    if (!body || !body->is_object() || !(*body)["code"].is_string() || !(*body)["codeVerifier"].is_string() ||
        !(*body)["redirectUri"].is_string()) {
      FakeAccount::error(res, 400, "BAD_REQUEST", "code, codeVerifier and redirectUri are required");
      return;
    }
    std::lock_guard lock(f.mu());
    auto it = std::find_if(f.codes.begin(), f.codes.end(),
                           [&](const FakeAccount::AuthCode& c) { return c.code == (*body)["code"]; });
    // An unknown code, a spent one, another redirect address and a wrong verifier all get the same
    // answer. A failed attempt does not spend the code, since used is set only after these tests.
    if (it == f.codes.end() || it->used || it->redirect_uri != (*body)["redirectUri"] ||
        challenge_of((*body)["codeVerifier"].get<std::string>()) != it->challenge) {
      FakeAccount::error(res, 400, "INVALID_GRANT", "the authorization code is not valid");
      return;
    }
    // The spent code stays in the list, so a second exchange finds it marked and is refused.
    it->used = true;
    // The session is bound to the device id in this request's header, the id that later refreshes
    // are compared with.
    FakeSession& s = new_session(f, it->user_id, req.get_header_value("X-OVD-Device-ID"));
    res.set_content(f.token_pair_json(s).dump(), "application/json");
  });

  f.route("POST", "/api/auth/refresh", [&f](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    if (!body || !body->is_object() || !(*body)["refreshToken"].is_string()) {
      FakeAccount::error(res, 400, "BAD_REQUEST", "refreshToken is required");
      return;
    }
    std::lock_guard lock(f.mu());
    for (auto& s : f.session_list) {
      // Ended sessions are passed over, so a refresh after logout falls through to the 401 below
      // the loop.
      if (s.ended || s.refresh_token != (*body)["refreshToken"]) continue;
      // The refresh token, like the access token, belongs to one device; a session in the middle
      // of taking a new id after a revocation may already present that id.
      const std::string device = req.get_header_value("X-OVD-Device-ID");
      if (device != s.device_id && !f.may_rebind(s, device)) {
        FakeAccount::device_mismatch(res);
        return;
      }
      // Rotation: the old refresh token is spent.
      s.access_token = FakeAccount::random_token("at-");
      // The session is changed in place and keeps its id. Sending the old token again matches no
      // session and ends in the 401.
      s.refresh_token = FakeAccount::random_token("rt-");
      s.access_expires_ms = f.access_lifetime ? FakeAccount::now_ms() + f.access_lifetime->count() : 0;
      f.secrets.push_back(s.access_token);
      f.secrets.push_back(s.refresh_token);
      res.set_content(f.token_pair_json(s).dump(), "application/json");
      return;
    }
    FakeAccount::error(res, 401, "INVALID_REFRESH_TOKEN", "the refresh token is not valid");
  });

  f.route("GET", "/api/auth/me", [&f](const httplib::Request& req, httplib::Response& res) {
    auto s = f.authorize(req, res);
    if (!s) return;
    auto u = f.user(s->user_id);
    if (!u) {
      FakeAccount::error(res, 404, "NOT_FOUND", "no such user");
      return;
    }
    FakeJson j{{"id", u->id}, {"email", u->email}, {"name", u->name}, {"nickname", u->nickname}};
    res.set_content(j.dump(), "application/json");
  });

  f.route("POST", "/api/auth/logout", [&f](const httplib::Request& req, httplib::Response& res) {
    auto s = f.authorize(req, res);
    if (!s) return;
    std::lock_guard lock(f.mu());
    // The stored session is looked up by id and marked rather than erased, which is what the
    // refresh route tests for.
    for (auto& x : f.session_list) {
      if (x.id == s->id) x.ended = true;
    }
    res.status = 204;
  });

  f.route("POST", "/api/auth/desktop/web-handoff", [&f](const httplib::Request& req, httplib::Response& res) {
    auto s = f.authorize(req, res);
    if (!s) return;
    std::lock_guard lock(f.mu());
    const std::string code = FakeAccount::random_token("", 40);
    // The code maps to the user, not to the session that asked for it.
    f.handoff_codes[code] = s->user_id;
    f.secrets.push_back(code);
    res.set_content(FakeJson{{"code", code}}.dump(), "application/json");
  });
}

}  // namespace tvpeers
