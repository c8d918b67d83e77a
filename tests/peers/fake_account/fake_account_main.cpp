// The fake account service as a program of its own (for the end-to-end flows): prints one JSON
// line with its address and serves until its standard input closes. TV_FAKE_ORG="id|name|slug"
// adds one organization, without a vault, whose editor is the user who signs in: then that user
// has a UUID for an id, as the service's users have (organization vaults are bound to it).
#include <cstdlib>
#include <iostream>
#include <string>

#include <sodium.h>

#include "peers/fake_account/fake_account.hpp"
#include "peers/fake_account/org_routes.hpp"

int main() {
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
  const bool ok = fake.start();
  tvpeers::FakeJson j{{"ok", ok}, {"url", ok ? fake.url() : ""}, {"port", fake.port()}};
  std::cout << j.dump() << std::endl;
  if (!ok) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  fake.stop();
  return 0;
}
