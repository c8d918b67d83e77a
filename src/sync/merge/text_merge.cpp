#include "sync/merge/text_merge.hpp"

#include <git2.h>

#include <mutex>

namespace tv {

namespace {

void libgit2_once() {
  static std::once_flag once;
  // Never shut down again: the library stays usable for the life of the process.
  std::call_once(once, [] { git_libgit2_init(); });
}

git_merge_file_input input(std::string_view text) {
  git_merge_file_input in;
  git_merge_file_input_init(&in, GIT_MERGE_FILE_INPUT_VERSION);
  in.ptr = text.data();
  in.size = text.size();
  return in;
}

}  // namespace

std::optional<std::string> text_merge3(std::string_view ancestor, std::string_view ours, std::string_view theirs) {
  libgit2_once();
  const git_merge_file_input a = input(ancestor), o = input(ours), t = input(theirs);
  git_merge_file_options opts;
  git_merge_file_options_init(&opts, GIT_MERGE_FILE_OPTIONS_VERSION);
  opts.favor = GIT_MERGE_FILE_FAVOR_NORMAL;
  git_merge_file_result result{};
  if (git_merge_file(&result, &a, &o, &t, &opts) != 0) {
    git_merge_file_result_free(&result);
    return std::nullopt;
  }
  std::optional<std::string> out;
  // A result with conflicts holds marker lines; it is dropped whole.
  if (result.automergeable) out.emplace(result.ptr ? result.ptr : "", result.len);
  git_merge_file_result_free(&result);
  return out;
}

}  // namespace tv
