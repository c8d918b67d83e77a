#pragma once
// The service's error answers: the error body and the mapping of a status that is not 2xx to
// the program's error kinds.

#include <cstdint>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "app/json.hpp"

namespace tv {

struct ErrorDetail {
  std::string code;
  std::string message;
};
struct ErrorBody {
  ErrorDetail error;
};

// Reads {"error": {"code", "message"}}: every key optional, other keys ignored, a repeated key
// or a value of the wrong type fails the read (the reader's error).
Result<ErrorBody> api_error_body_parse(std::string_view body);
// A 2xx answer passes unchanged; any other gives the mapped error.
Result<ApiResponse> api_check_status(ApiResponse response);
// The error of an answer whose status is not 2xx. Total: every answer maps to some error.
AppError api_error_from_response(const ApiResponse& response);
// The reason phrase registered for a status; empty when it has none.
std::string_view http_reason_phrase(std::uint16_t status);

}  // namespace tv

namespace tv {

// "unexpected response from the server ({class} error at line {}, column {})" for a body that
// did not read as JSON (class Syntax or Eof) ...
AppError api_unexpected_response(std::string_view body, const JsonRead& failed);
// ... or that read but did not hold the record expected (class Data, at the end of the body).
AppError api_unexpected_response_data(std::string_view body);

}  // namespace tv
