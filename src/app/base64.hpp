#pragma once
// Base64 text (standard alphabet, with padding).

#include <string>
#include <string_view>

namespace tv {

std::string base64_encode(std::string_view bytes);

}  // namespace tv
