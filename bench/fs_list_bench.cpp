// The back end's share of entering a large local folder, run by hand (not part of the test
// run): a folder of `entries` entries is read (`local_list`) and written as the answer's text
// (`listing_json`), and the whole command timed through the dispatcher up to the text the
// page parses; medians of `rounds`. Prints figures; asserts nothing.
//
//   tv-bench-fs-list [entries (100000)] [rounds (5)]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "app/json.hpp"
#include "fs/listing.hpp"
#include "fs/local_ops.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  char tmpl[] = "/tmp/tv-bench-fs-list-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  // Names whose number order differs from their byte order, some folders among them.
  for (int i = 0; i < entries; ++i) {
    if (i % 1000 == 0) fs::create_directory(dir / ("folder " + std::to_string(i)));
    else std::ofstream(dir / ("file " + std::to_string(i) + ".txt"));
  }
  if (!tvbench::bench_env()) return 1;
  std::vector<double> read_ms, text_ms, command_ms;
  std::size_t text_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    auto listing = tv::local_list(dir.string());
    read_ms.push_back(ms_since(t0));
    if (!listing) return 1;
    t0 = Clock::now();
    const tv::JsonText text = tv::listing_json(*listing);
    text_ms.push_back(ms_since(t0));
    text_bytes = text.text.size();
    listing.value().entries.clear();
    t0 = Clock::now();
    tv::Answer a = tvbench::call("fs_list", {{"path", dir.string()}});
    const bool ok = a.ok;
    const std::string answer = tv::answer_text_within(std::move(a), "{\"ok\":true,\"value\":", "}");
    command_ms.push_back(ms_since(t0));
    if (!ok) return 1;
  }
  std::printf("a folder of %d entries, medians of %d rounds:\n", entries, rounds);
  std::printf("  read the folder (local_list):   %.0f ms\n", median(read_ms));
  std::printf("  write its text (listing_json):   %.0f ms (%zu bytes)\n", median(text_ms), text_bytes);
  std::printf("  fs_list through the dispatcher and its text: %.0f ms\n", median(command_ms));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
