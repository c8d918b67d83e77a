/*
 * Puts a question to the user over the channel and blocks the calling thread until it is answered
 * or the channel closes. The asking side registers a reply object under a new id, sends the event
 * and waits; the answering side takes that object out by id and delivers into it.
 */
#include "ssh/session/prompts.hpp"

#include <sodium.h>

#include "ssh/state.hpp"

namespace tv {

void PromptAnswer::wipe() {
  if (!values) return;
  for (auto& v : *values) sodium_memzero(v.data(), v.size());
  values.reset();
}

void from_json(const Json& j, PromptAnswer& a) {
  if (!j.is_object()) throw std::invalid_argument("invalid type: " + std::string(j.type_name()) + ", expected an object");
  // Starts empty, so a missing or null field stays unset: a null accept is not the same as false.
  a = PromptAnswer{};
  if (auto it = j.find("accept"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) throw std::invalid_argument("accept: expected a boolean");
    a.accept = it->get<bool>();
  }
  if (auto it = j.find("values"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("values: expected a list of strings");
    std::vector<std::string> vals;
    for (const auto& v : *it) {
      if (!v.is_string()) throw std::invalid_argument("values: expected a list of strings");
      vals.push_back(v.get<std::string>());
    }
    a.values = std::move(vals);
  }
}

bool PromptReply::deliver(PromptAnswer answer) {
  {
    std::lock_guard lock(mu_);
    // `wait` clears waiting_ under this same lock when it gives up, so a late answer is refused
    // and wiped here instead of being stored for nobody.
    if (!waiting_ || answer_) {
      answer.wipe();
      return false;
    }
    answer_ = std::move(answer);
  }
  cv_.notify_all();
  return true;
}

PromptReply::~PromptReply() {
  if (answer_) answer_->wipe();
}

std::optional<PromptAnswer> prompt_ask(PromptRegistry& prompts, const ChannelPtr& channel, Json event) {
  const std::uint32_t id = prompts.next_id();
  auto reply = std::make_shared<PromptReply>();
  // Registered before the event goes out, because the answer may arrive before `wait` begins;
  // `wait` then finds it already stored.
  prompts.insert(id, reply);
  // promptId comes right after the type tag.
  Json msg = Json::object();
  msg["type"] = event["type"];
  msg["promptId"] = id;
  for (auto it = event.begin(); it != event.end(); ++it) {
    if (it.key() != "type") msg[it.key()] = it.value();
  }
  if (!channel || !ssh_event_json(*channel, msg)) {
    prompts.remove(id);
    return std::nullopt;
  }
  auto answer = reply->wait([&] { return channel->is_open(); }, kPromptChannelCheck);
  if (!answer) prompts.remove(id);
  return answer;
}

bool prompt_answer(PromptRegistry& prompts, std::uint32_t id, PromptAnswer answer) {
  // Removal claims the prompt: of two answers to one id, the second finds nothing and gives false.
  auto reply = prompts.remove(id);
  if (!reply) {
    answer.wipe();
    return false;
  }
  return reply->deliver(std::move(answer));
}

}  // namespace tv
