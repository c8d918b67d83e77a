/*
 * Declares the coroutines that carry out sync requests, each answering with Json or an error.
 * Arguments are taken by value, so the coroutine frame owns its own copies: the runtime stays
 * alive and the strings stay valid across every suspension. An asio::awaitable is lazy, so calling
 * one of these does nothing until the result is awaited or spawned.
 */
#pragma once
// The sync commands: bodies callable directly (tests, the command-line client) and their
// registration in the command table.

#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "sync/engine/engine.hpp"

namespace tv {

asio::awaitable<Result<Json>> cmd_sync_setup(RuntimePtr rt, std::string password);
// Either secret can be absent, and an absent one (nullopt) is distinct from an empty string.
asio::awaitable<Result<Json>> cmd_sync_unlock(RuntimePtr rt, std::optional<std::string> password,
                                              std::optional<std::string> phrase);
asio::awaitable<Result<Json>> cmd_sync_lock(RuntimePtr rt);
asio::awaitable<Result<Json>> cmd_sync_change_password(RuntimePtr rt, std::string current, std::string next);
asio::awaitable<Result<Json>> cmd_sync_reset_vault(RuntimePtr rt);
asio::awaitable<Result<Json>> cmd_sync_now(RuntimePtr rt);
asio::awaitable<Result<Json>> cmd_sync_state(RuntimePtr rt);
asio::awaitable<Result<Json>> cmd_sync_log(RuntimePtr rt);
asio::awaitable<Result<Json>> cmd_sync_subscribe(RuntimePtr rt, ChannelPtr channel);
asio::awaitable<Result<Json>> cmd_sync_set_auto(RuntimePtr rt, bool enabled);
asio::awaitable<Result<Json>> cmd_sync_devices(RuntimePtr rt);
asio::awaitable<Result<Json>> cmd_sync_device_revoke(RuntimePtr rt, std::string device_id);
asio::awaitable<Result<Json>> cmd_sync_conflict(RuntimePtr rt, std::string item_id);
// The choice travels as plain text, so the compiler cannot catch a misspelt one.
asio::awaitable<Result<Json>> cmd_sync_resolve(RuntimePtr rt, std::string item_id, std::string choice,
                                               std::optional<std::string> text);
asio::awaitable<Result<Json>> cmd_sync_missing(RuntimePtr rt, std::string item_id, std::string action);
asio::awaitable<Result<Json>> cmd_sync_set_policy(RuntimePtr rt, std::string kind, std::string name,
                                                  std::string policy);

void register_sync_commands(CommandTable& table);

}  // namespace tv
