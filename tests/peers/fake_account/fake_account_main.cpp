// The fake account service as a program of its own (for the end-to-end flows): prints one JSON
// line with its address and serves until its standard input closes. Each line of standard input
// (or each --command-line switch, "--page-size 2" for "page-size 2") is a control command on the
// sync vault of the user who signs in, answered with one JSON line {"ok":…}:
//   fault METHOD PATH STATUS [TIMES] [BODY]   answer the next TIMES requests with STATUS
//   drop METHOD PATH [TIMES]                  run the route, then drop the connection unanswered
//   stall METHOD PATH MS [TIMES]              answer late
//   page-size N | stuck-cursor N | item-quota N | item-max-bytes N | skip-revision N
//   revoke DEVICE_ID                          the service revokes that device
//   clear-faults
// With TV_FAKE_ORG="id|name|slug" set it also adds one organization, without a vault, whose editor is the user who signs in: then that user
// has a UUID for an id, as the service's users have (organization vaults are bound to it).
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sodium.h>

#include "peers/fake_account/fake_account.hpp"
#include "peers/fake_account/org_routes.hpp"

namespace {

// One control command; false when it is not understood.
bool control(tvpeers::FakeAccount& fake, const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  if (!(in >> cmd)) return true;
  std::string user;
  {
    std::lock_guard lock(fake.mu());
    user = fake.login_user;
  }
  auto number = [&](long long& out) { return static_cast<bool>(in >> out) && out >= 0; };
  long long n = 0;
  if (cmd == "fault" || cmd == "drop" || cmd == "stall") {
    std::string method, path;
    if (!(in >> method >> path)) return false;
    tvpeers::Fault f;
    if (cmd == "fault") {
      if (!number(n)) return false;
      long long times = 1;
      if (!(in >> times)) times = 1;
      std::string body;
      std::getline(in >> std::ws, body);
      f = tvpeers::Fault::answer(static_cast<int>(n), body, static_cast<int>(times));
    } else if (cmd == "drop") {
      long long times = 1;
      if (!(in >> times)) times = 1;
      f = tvpeers::Fault::drop(static_cast<int>(times));
    } else {
      if (!number(n)) return false;
      long long times = 1;
      if (!(in >> times)) times = 1;
      f = tvpeers::Fault::stall(std::chrono::milliseconds(n), static_cast<int>(times));
    }
    fake.add_fault(method, path, f);
    return true;
  }
  if (cmd == "clear-faults") {
    fake.clear_faults();
    return true;
  }
  if (cmd == "revoke") {
    std::string device;
    if (!(in >> device)) return false;
    fake.revoke_device(user, device);
    return true;
  }
  if (!number(n)) return false;
  bool known = true;
  fake.with_sync(user, [&](tvpeers::FakeSync& s) {
    if (cmd == "page-size") s.page_size = static_cast<std::size_t>(n);
    else if (cmd == "stuck-cursor") s.stuck_cursor = static_cast<int>(n);
    else if (cmd == "item-quota") s.item_quota = static_cast<std::size_t>(n);
    else if (cmd == "item-max-bytes") s.item_max_bytes = static_cast<std::size_t>(n);
    else if (cmd == "skip-revision") s.skip_revision = static_cast<int>(n);
    else known = false;
  });
  return known;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  tvpeers::FakeAccount fake;
  if (const char* spec = std::getenv("TV_FAKE_ORG")) {
    const std::string text = spec;
    const auto a = text.find('|');
    const auto b = a == std::string::npos ? a : text.find('|', a + 1);
    if (b == std::string::npos) return 2;
    tvpeers::FakeOrg org;
    org.id = text.substr(0, a);
    org.name = text.substr(a + 1, b - a - 1);
    org.slug = text.substr(b + 1);
    const std::string user = "3f2b8c1e-5d4a-4e6f-9a7b-2c1d0e9f8a7b";
    fake.add_user(tvpeers::FakeUser{user, "ada@example.org", "Ada Lovelace", "ada", 10});
    fake.set_login_user(user);
    org.members.push_back({user, true, true});
    tvpeers::fake_org_add(fake, std::move(org));
  }
  // "--page-size 2 --fault GET /api/desktop/sync/vault 503": each switch and the words after it
  // up to the next switch are one control command.
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) == 0) commands.push_back(a.substr(2));
    else if (!commands.empty()) commands.back() += " " + a;
    else return 2;
  }
  for (const auto& c : commands) {
    if (!control(fake, c)) {
      std::cerr << "tv-fake-account: not understood: " << c << "\n";
      return 2;
    }
  }
  const bool ok = fake.start();
  tvpeers::FakeJson j{{"ok", ok}, {"url", ok ? fake.url() : ""}, {"port", fake.port()}};
  std::cout << j.dump() << std::endl;
  if (!ok) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << tvpeers::FakeJson{{"ok", control(fake, line)}}.dump() << std::endl;
  }
  fake.stop();
  return 0;
}
