// Starts the sshd test peers of tests/peers for the end-to-end flows, prints one JSON line
// describing them, and keeps them running until its standard input closes.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "peers/ssh_peers.hpp"

int main() {
  auto& p = tvpeers::SshPeers::get();
  nlohmann::ordered_json j;
  j["ok"] = p.ok;
  j["why"] = p.why;
  j["root"] = p.root;
  j["dir"] = p.dir.string();
  j["mainPort"] = p.main.port;
  j["mainHostKey"] = p.main.host_key;
  j["otherPort"] = p.other.port;
  j["otherHostKey"] = p.other.host_key;
  j["pkUser"] = p.pk_user;
  j["pwUser"] = p.pw_user;
  j["kbdUser"] = p.kbd_user;
  j["password"] = p.password;
  j["keyPlain"] = p.key_plain.string();
  std::cout << j.dump() << std::endl;
  if (!p.ok) return 1;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
