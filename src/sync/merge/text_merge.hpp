#pragma once
// The three-way line merge of texts (libgit2's file merge).

#include <optional>
#include <string>
#include <string_view>

namespace tv {

// The merged text when every region changed on one side only (or identically on both), none
// when a region changed on both sides in different ways. A text with conflict markers never
// leaves this function.
std::optional<std::string> text_merge3(std::string_view ancestor, std::string_view ours, std::string_view theirs);

}  // namespace tv
