// The system resolver itself never answering for some names (a resolver library preloaded into
// a process of its own): lookups that give up leave their threads stuck in it for good, and the
// lookups after them still get their answers, with the threads and memory they leave bounded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "diag/lookups.hpp"
#include "diag/runs.hpp"
#include "diag_support.hpp"

namespace {

using namespace tv;

// A field of /proc/self/status ("Threads", "VmRSS" in KiB).
long status_field(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

class StuckResolver : public tvtest::DiagSandbox {
 protected:
  // `n` lookups of names the resolver never answers, side by side; how many timed out.
  int stuck_lookups(int first, int n) {
    std::vector<std::future<Answer>> calls;
    for (int i = first; i < first + n; ++i) {
      calls.push_back(std::async(std::launch::async, [this, i] {
        return call("diag_resolve", {{"target", "stuck-" + std::to_string(i) + ".example"}});
      }));
    }
    int timed_out = 0;
    for (auto& c : calls) {
      const Answer a = c.get();
      if (!a.ok && a.value.value("message", "").find("the DNS lookup timed out") != std::string::npos) ++timed_out;
    }
    return timed_out;
  }
};

TEST_F(StuckResolver, AGoodNameResolvesAfterHundredsOfLookupsStuckInTheResolver) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a preloaded resolver cannot come before the sanitizer's runtime";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The test process starts again with the resolver preloaded and runs the statement alone; it
  // leaves its figures where this one reads them.
  if (!std::getenv("TV_STUCK_FIGURES")) ::setenv("TV_STUCK_FIGURES", (root / "figures").c_str(), 1);
  const std::string figures = std::getenv("TV_STUCK_FIGURES");
  ::setenv("LD_PRELOAD", TV_STUCK_RESOLVER, 1);
  EXPECT_EXIT(
      {
        ::unsetenv("LD_PRELOAD");  // not for the children this process starts
        diag_timings().dns_timeout = std::chrono::milliseconds(300);
        auto good = call("diag_resolve", {{"target", "localhost"}});
        if (!good.ok) {
          std::fprintf(stderr, "localhost before: %s\n", good.value.dump().c_str());
          std::_Exit(10);
        }
        const long threads_before = status_field("Threads");
        const long rss_before = status_field("VmRSS");
        // 200 lookups given up at their deadline, in rounds of fewer than may wait at once.
        for (int round = 0; round < 4; ++round) {
          const int timed_out = stuck_lookups(round * 50, 50);
          if (timed_out != 50) {
            std::fprintf(stderr, "round %d: %d of 50 timed out\n", round, timed_out);
            std::_Exit(11);
          }
        }
        const long threads_200 = status_field("Threads");
        const long rss_200 = status_field("VmRSS");
        good = call("diag_resolve", {{"target", "localhost"}});
        if (!good.ok || good.value["addresses"].empty()) {
          std::fprintf(stderr, "localhost after 200 stuck: %s\n", good.value.dump().c_str());
          std::_Exit(12);
        }
        // On to the bound of stuck threads: beyond it a lookup is refused at once, saying why,
        // and no further thread is made.
        int next = 200;
        while (next < static_cast<int>(kDiagLookupThreadsMost)) {
          const int n = std::min(50, static_cast<int>(kDiagLookupThreadsMost) - next);
          if (stuck_lookups(next, n) != n) std::_Exit(13);
          next += n;
        }
        const long threads_most = status_field("Threads");
        const long rss_most = status_field("VmRSS");
        auto refused = call("diag_resolve", {{"target", "stuck-beyond.example"}});
        const std::string want = "could not resolve stuck-beyond.example: " + std::to_string(kDiagLookupThreadsMost) +
                                 " DNS lookups have not come back from the system's resolver; try again later";
        if (refused.ok || refused.value.value("message", "") != want) {
          std::fprintf(stderr, "beyond the bound: %s\n", refused.value.dump().c_str());
          std::_Exit(14);
        }
        std::ofstream(figures) << "threads " << threads_before << " -> " << threads_200 << " (200 stuck) -> "
                               << threads_most << " (" << kDiagLookupThreadsMost << " stuck); VmRSS KiB " << rss_before
                               << " -> " << rss_200 << " -> " << rss_most << "\n";
        if (threads_most - threads_before > static_cast<long>(kDiagLookupThreadsMost) + 8) std::_Exit(15);
        // What a stuck thread holds is its stack's touched pages and little else.
        if ((rss_most - rss_before) / static_cast<long>(kDiagLookupThreadsMost) > 128) std::_Exit(16);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("TV_STUCK_FIGURES");
  std::ifstream in(figures);
  std::string line;
  std::getline(in, line);
  std::printf("stuck lookups: %s\n", line.c_str());
}

}  // namespace
