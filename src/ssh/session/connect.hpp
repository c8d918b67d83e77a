#pragma once
// The connect sequence: TCP within its deadline, the SSH handshake, the host-key check and
// authentication, run on a thread of its own because every libssh call in it blocks.

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/channel.hpp"
#include "app/result.hpp"
#include "ssh/session/connection.hpp"
#include "ssh/config/config.hpp"
#include "ssh/session/prompts.hpp"

namespace tv {

// Deadlines of a connect. Tests shorten them; the program keeps the defaults.
struct SshTimeouts {
  std::atomic<long long> tcp_connect_ms{15000};
  // Handshake and authentication together, time spent waiting for the user not counted.
  std::atomic<long long> handshake_ms{30000};
};
SshTimeouts& ssh_timeouts();

// Counts the connect threads alive (tests check that none is left behind).
int ssh_connect_threads_alive();

struct ConnectRequest {
  SshHost host;
  std::string user;
  std::filesystem::path home;
  std::filesystem::path own_known_hosts;
  std::optional<std::filesystem::path> user_known_hosts;
  PromptRegistryPtr prompts;
  ChannelPtr channel;
};

// Keep-alive of a connection from the host's ServerAliveInterval / ServerAliveCountMax.
ConnectionSettings connection_settings(const SshHost& host);

// Runs the whole sequence; gives an authenticated session in blocking mode, or the error.
Result<ssh_session> ssh_connect_blocking(const ConnectRequest& req);

// The public key of "{path}.pub" as a blob.
Result<std::string> identity_public_key_read(const std::filesystem::path& identity);

}  // namespace tv
