#pragma once
// A stand-in for the Orvendale account service on 127.0.0.1 at a free port: the documented
// endpoints with per-user and per-device state, rotating tokens, the browser pages the sign-in
// and the web hand-off go through, the update manifest and the packages beside it, a record of
// every request it received, and faults on demand. It speaks plain HTTP, or HTTPS with a
// certificate made for the run (the updater refuses anything else). Routes live in files of
// their own (auth_routes.cpp, device_routes.cpp, org_routes.cpp, web_pages.cpp,
// download_routes.cpp); a new area adds its file and one line in routes.cpp.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tvpeers {

using FakeJson = nlohmann::ordered_json;

struct FakeOrgs;

struct FakeUser {
  std::string id, email, name, nickname;
  std::size_t device_limit = 10;
};

struct FakeDevice {
  std::string id, name, platform, app_version;
  bool revoked = false;
  std::int64_t last_seen_ms = 0;  // its last request to a sync route (0: none)
  std::int64_t revoked_ms = 0;
};

// One stored item of a user's sync vault, as the feed hands it out.
struct FakeItem {
  std::string id;
  std::int64_t revision = 0;
  std::int64_t seq = 0;
  std::string ciphertext;  // base64 text as it came
  std::uint32_t key_version = 0;
  bool deleted = false;
  std::string device_id;
  std::int64_t updated_ms = 0;
};

// A user's sync vault: the header as stored (null: none), its items and the feed counter, plus
// the faults the sync routes can be told to commit.
struct FakeSync {
  FakeJson header;  // null when the account has no vault
  std::map<std::string, FakeItem> items;
  std::int64_t seq = 0;
  std::size_t page_size = 0;       // 0: the client's limit decides
  std::size_t item_quota = 0;      // 0: no limit on live items
  std::size_t item_max_bytes = 1u << 20;  // the largest ciphertext (base64 text) stored, else 413
  int skip_revision = 0;           // the next writes answer base + 2 while storing base + 1 (count)
  int stuck_cursor = 0;            // the next feed pages say hasMore with an unmoved nextSeq (count)
  std::map<std::string, std::int64_t> last_sync;  // device id -> time of its last sync write
};

struct FakeSession {
  std::string id;
  std::string user_id;
  std::string device_id;
  std::string access_token;
  std::int64_t access_expires_ms = 0;
  std::string refresh_token;
  bool ended = false;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names and values as received
  std::string body;
  std::string header(const std::string& name) const;  // first value, names compared without case
  bool has_header(const std::string& name) const;
};

// A fault answers the next `times` requests of one method and path in its place (a path ending
// in "*" stands for every path that begins with the rest).
struct Fault {
  enum class Kind {
    Stall,             // answers nothing for `ms`, then the route's own answer
    Status,            // `status` with `body` (JSON unless `content_type` says otherwise)
    Redirect,          // 302 to `location`
    DeclaredOversize,  // declares `size` bytes, sends a few and stalls
    Body,              // 200 with exactly `size` bytes, declared or (chunked) not
    StallThenStatus,   // `status` whose declared body never comes
    Drop,              // the route runs (its effect stays), then the connection drops unanswered
    Hold,              // the route runs (its effect stays), then its answer waits for release_held()
  };
  Kind kind = Kind::Status;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string location;
  std::size_t size = 0;
  bool chunked = false;
  std::chrono::milliseconds ms{0};
  int times = 1;  // -1: every request

  static Fault stall(std::chrono::milliseconds d, int times = 1);
  static Fault answer(int status, std::string body = "", int times = 1);
  static Fault redirect(std::string location);
  static Fault declared_oversize(std::size_t size);
  static Fault body_of(std::size_t size, bool chunked);
  static Fault status_without_body(int status);
  static Fault drop(int times = 1);
  static Fault hold(int times = 1);
};

// A fault of one package download.
struct DownloadFault {
  int status = 200;                        // a status other than 200/206 is answered with no body
  std::optional<std::size_t> cut_after;    // close the connection after this many body bytes
  bool no_length = false;                  // chunked, with no announced length
  bool ignore_range = false;               // answer Range requests with the whole file
  bool wrong_range = false;                // answer Range requests with another range
  std::optional<std::size_t> stall_after;  // stop sending after this many bytes until released
  std::optional<std::size_t> announce;     // announce this length instead of the file's
};

enum class LoginMode { Approve, Deny, WrongState, NoState, NoCode, Hold };
enum class TokenShape { Wrapped, Bare };

class FakeAccount {
 public:
  enum class Transport { Http, Https };
  explicit FakeAccount(Transport transport = Transport::Http);
  ~FakeAccount();
  FakeAccount(const FakeAccount&) = delete;
  FakeAccount& operator=(const FakeAccount&) = delete;

  // Starts serving; false when no port could be bound (or, for HTTPS, no certificate made).
  bool start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT", or https.
  std::string url() const;
  // The certificate a client must trust for the HTTPS service.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // ---- what tests set ----
  void add_user(FakeUser u);
  void set_login_user(const std::string& user_id);
  void set_login_mode(LoginMode m);
  void set_token_shape(TokenShape s);
  // Lifetime of new access tokens; none: no expiry is given.
  void set_access_lifetime(std::optional<std::chrono::milliseconds> d);
  void add_fault(const std::string& method, const std::string& path, Fault f);
  void clear_faults();
  // Every access token issued so far stops working (the next request gets 401).
  void expire_access_tokens();
  // Every web session ends: the next dashboard page sends the panel to the sign-in page.
  void end_web_sessions();
  void revoke_device(const std::string& user_id, const std::string& device_id);
  void set_device_limit(const std::string& user_id, std::size_t limit);
  // The answer of /downloads/desktop/update.json (404 with no body at first).
  void set_manifest(int status, std::string body);
  // A package served at `path` (under "/downloads/desktop/"), with an optional fault.
  void set_file(const std::string& path, std::string bytes, DownloadFault fault = {});
  void set_fault(const std::string& path, DownloadFault fault);
  // Waits until `n` answers in all have been held back by Hold faults (their effects stored).
  bool wait_held(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends the answers held back so far.
  void release_held();
  // Lets stalled downloads go on.
  void release_stall();
  // Waits until a download of `path` has stalled.
  bool wait_stalled(const std::string& path);
  // A session as a finished sign-in of that device leaves it; its access token is returned
  // (for tests that sign several simulated devices in without a browser).
  std::string issue_session(const std::string& user_id, const std::string& device_id);
  // The user's sync vault state, under the lock; the function may change it.
  void with_sync(const std::string& user_id, const std::function<void(FakeSync&)>& fn);

  // ---- what tests read ----
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;
  std::size_t count(const std::string& method, const std::string& path) const;
  // Waits until at least `n` requests of that method and path arrived.
  bool wait_count(const std::string& method, const std::string& path, std::size_t n,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // How many requests arrived so far (of any method and path).
  std::size_t request_count() const;
  std::vector<FakeSession> sessions() const;
  std::vector<FakeDevice> devices(const std::string& user_id) const;
  std::optional<FakeUser> user(const std::string& id) const;
  // Every token and code the fake handed out, for checks that none of them leaked.
  std::vector<std::string> issued_secrets() const;
  int manifest_requests() const;
  // The Range headers that requests for `path` carried ("" for none), in order.
  std::vector<std::string> ranges(const std::string& path) const;

  // ---- what route files use ----
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Registers a route (an exact path, or a regular expression when `regex` is set) behind the
  // request record and the faults.
  void route(const std::string& method, const std::string& pattern, Handler h);
  std::mutex& mu() const { return mu_; }
  // The session of the request's bearer token; none (and the refusal written) when it has none
  // that works: 401 for a missing, expired or ended token, 403 DEVICE_MISMATCH when the request's
  // X-OVD-Device-ID is not the device the session is bound to. Takes mu().
  std::optional<FakeSession> authorize(const httplib::Request& req, httplib::Response& res);
  // The same without the device check, for the routes that judge the device themselves.
  std::optional<FakeSession> authorize_token(const httplib::Request& req, httplib::Response& res);
  // Whether session `s` may go over to `device` (mu() held): only while the device it is bound to
  // is revoked, and only to an id its user never had: the new id a client takes when told, right
  // after a sign-in, that its device was revoked.
  bool may_rebind(const FakeSession& s, const std::string& device) const;
  // Binds the session of that id to `device` (mu() held).
  void rebind(const std::string& session_id, const std::string& device);
  static void device_mismatch(httplib::Response& res);
  static void error(httplib::Response& res, int status, const std::string& code, const std::string& message);
  static std::string random_token(const std::string& prefix, std::size_t n = 32);
  static std::int64_t now_ms();
  static std::string rfc3339(std::int64_t ms);
  // Sleeps for `d`, or less when the fake stops.
  void pause(std::chrono::milliseconds d);

  // State shared with the route files (under mu()).
  std::map<std::string, FakeUser> users;
  std::map<std::string, std::vector<FakeDevice>> user_devices;
  std::vector<FakeSession> session_list;
  struct AuthCode {
    std::string code, user_id, challenge, redirect_uri, device_id;
    bool used = false;
  };
  std::vector<AuthCode> codes;
  std::map<std::string, std::string> handoff_codes;  // code -> user id
  std::map<std::string, std::string> web_sessions;   // cookie -> user id
  std::string login_user;
  LoginMode login_mode = LoginMode::Approve;
  TokenShape token_shape = TokenShape::Wrapped;
  std::optional<std::chrono::milliseconds> access_lifetime = std::chrono::minutes(15);
  std::vector<std::string> secrets;
  std::map<std::string, FakeSync> sync;  // user id -> vault
  std::shared_ptr<FakeOrgs> orgs;  // org_routes.cpp
  FakeJson token_pair_json(const FakeSession& s) const;
  struct DownloadFile {
    std::string bytes;
    DownloadFault fault;
    bool stalled = false;
  };
  std::map<std::string, DownloadFile> downloads;
  int manifest_status = 404;
  std::string manifest_body;
  // Waits (holding `lock` on mu()) until stalled downloads are released or the fake stops;
  // false when it stops.
  bool wait_released(std::unique_lock<std::mutex>& lock, const std::string& path);

 private:
  bool apply_fault(const std::string& method, const std::string& path, httplib::Response& res, bool& drop,
                   bool& hold);

  Transport transport_;
  std::filesystem::path dir_, ca_file_, key_file_;
  std::unique_ptr<httplib::Server> server_;
  bool released_ = false;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::size_t held_ = 0;            // answers held back so far
  std::uint64_t held_release_ = 0;  // raised by release_held()
  std::vector<RecordedRequest> log_;
  std::vector<std::tuple<std::string, std::string, Fault>> faults_;
};

// The route files.
void register_auth_routes(FakeAccount& fake);
void register_device_routes(FakeAccount& fake);
void register_web_pages(FakeAccount& fake);
void register_download_routes(FakeAccount& fake);
void register_sync_routes(FakeAccount& fake);
void register_org_routes(FakeAccount& fake);
void register_all_routes(FakeAccount& fake);

// Writes a self-signed certificate for 127.0.0.1 and its key; false when it could not.
bool make_test_certificate(const std::filesystem::path& cert_file, const std::filesystem::path& key_file);

}  // namespace tvpeers
