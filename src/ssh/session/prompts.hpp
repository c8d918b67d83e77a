#pragma once
// Questions a connect asks the user (host keys, passphrases, passwords, keyboard-interactive
// rounds), answered through `ssh_answer`.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ssh/session/registry.hpp"
#include "app/channel.hpp"
#include "app/json.hpp"

namespace tv {

struct PromptAnswer {
  std::optional<bool> accept;
  std::optional<std::vector<std::string>> values;

  // Overwrites the secret texts before the memory goes back to the allocator.
  void wipe();
};

void from_json(const Json& j, PromptAnswer& a);

// The one-shot hand-over between `ssh_answer` and the waiting connect.
class PromptReply {
 public:
  // False when the waiting side has gone; the answer is then dropped.
  bool deliver(PromptAnswer answer);
  // Waits for an answer; gives none when `keep_waiting` says stop (checked every `poll`).
  template <class Pred>
  std::optional<PromptAnswer> wait(Pred keep_waiting, std::chrono::milliseconds poll) {
    std::unique_lock lock(mu_);
    while (!answer_) {
      if (cv_.wait_for(lock, poll, [&] { return answer_.has_value(); })) break;
      if (!keep_waiting()) {
        waiting_ = false;
        return std::nullopt;
      }
    }
    waiting_ = false;
    auto out = std::move(answer_);
    answer_.reset();
    return out;
  }
  ~PromptReply();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<PromptAnswer> answer_;
  bool waiting_ = true;
};

// Pending prompts, keyed by their promptId.
class PromptRegistry : public IdRegistry<PromptReply> {};

using PromptRegistryPtr = std::shared_ptr<PromptRegistry>;

// How often a waiting prompt looks whether its connect's channel is still there.
inline constexpr std::chrono::milliseconds kPromptChannelCheck{50};

// Sends `event` (an SshEvent without its `promptId`) on `channel` and waits, without a time
// limit, for the answer. None when the event could not be sent or the channel has gone while
// waiting (the page that would answer is gone, so the connect ends as cancelled).
std::optional<PromptAnswer> prompt_ask(PromptRegistry& prompts, const ChannelPtr& channel, Json event);

// Hands `answer` to the prompt `id`; true when a prompt was still waiting for it.
bool prompt_answer(PromptRegistry& prompts, std::uint32_t id, PromptAnswer answer);

}  // namespace tv
