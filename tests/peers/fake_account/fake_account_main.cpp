// The fake account service as a program of its own (for the end-to-end flows): prints one JSON
// line with its address and serves until its standard input closes.
#include <iostream>
#include <string>

#include <sodium.h>

#include "peers/fake_account/fake_account.hpp"

int main() {
  if (sodium_init() < 0) return 1;
  tvpeers::FakeAccount fake;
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
