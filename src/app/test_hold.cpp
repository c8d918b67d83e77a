/*
 * Blocks the calling thread for good at a point chosen through the environment, when test hooks
 * are compiled in; otherwise the call does nothing.
 */
#include "app/test_hold.hpp"

#ifdef TESSIVAR_TEST_HOOKS

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/files.hpp"

namespace tv {

namespace {

struct HoldRule {
  std::string step;  // empty: any point
  long count = 0;
};

std::optional<HoldRule> parse_rule() {
  const char* at = std::getenv("TV_HOLD_AT");
  if (!at || !*at) return std::nullopt;
  const std::string text = at;
  HoldRule rule;
  // The last colon splits, so "a:b:2" means the second pass of step "a:b". Plain "3" means the
  // third pass of any step, and "save" means "save:1".
  const auto colon = text.rfind(':');
  const bool numeric = text.find_first_not_of("0123456789") == std::string::npos;
  if (numeric) {
    rule.count = std::strtol(text.c_str(), nullptr, 10);
  } else if (colon == std::string::npos) {
    rule.step = text;
    rule.count = 1;
  } else {
    rule.step = text.substr(0, colon);
    rule.count = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  }
  // A count without digits parses as 0 and so disables holding.
  if (rule.count < 1) return std::nullopt;
  return rule;
}

struct Holds {
  std::mutex mu;
  std::optional<HoldRule> rule = parse_rule();
  long any = 0;
  std::map<std::string, long, std::less<>> seen;
};

Holds& holds() {
  static Holds h;
  return h;
}

}  // namespace

void test_hold_point(std::string_view step) {
  Holds& h = holds();
  long count = 0;
  {
    std::lock_guard lock(h.mu);
    if (!h.rule) return;
    ++h.any;
    auto it = h.seen.find(step);
    if (it == h.seen.end()) it = h.seen.emplace(std::string(step), 0).first;
    count = ++it->second;
    // Both counters advance on every call while a rule is set, but just one of them decides.
    const bool here = h.rule->step.empty() ? h.any == h.rule->count : (step == h.rule->step && count == h.rule->count);
    if (!here) return;
  }
  if (const char* report = std::getenv("TV_HOLD_REPORT"); report && *report) {
    (void)write_file_atomic(report, std::string(step) + ":" + std::to_string(count) + "\n", 0600);
  }
  // pause() returns after a handled signal, hence the loop. The lock is already released, so other
  // threads keep passing their points.
  for (;;) ::pause();
}

}  // namespace tv

#else

namespace tv {

void test_hold_point(std::string_view) {}

}  // namespace tv

#endif
