/*
 * Translates failed service answers into the program's `AppError` kinds. `api_check_status` lets
 * 2xx through and sends the rest to `api_error_from_response`, which reads the optional error body
 * and then decides by status and code together. A second group of functions describes a body that
 * could not be used, giving the kind of failure and its line and column. Nothing here keeps state,
 * so the functions can be called in any order.
 */
#include "api/errors.hpp"

#include "app/json.hpp"

namespace tv {
namespace {

// A missing key succeeds and leaves `out` as it was; a present value that is not a string, null
// included, fails.
bool read_text(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The first `n` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the character, so the cut falls between characters: 0xC3
    // steps 2 bytes, 0xE2 steps 3. Continuation bytes are not checked, which is why the input must
    // be valid UTF-8.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

bool is_quota_code(const std::string& code) { return code == "VAULT_QUOTA_EXCEEDED" || code == "ITEM_TOO_LARGE"; }

}  // namespace

Result<ErrorBody> api_error_body_parse(std::string_view body) {
  JsonRead doc = json_read(body);
  if (!doc) return AppError::other(doc.error);
  const Json& j = *doc.value;
  if (!j.is_object()) return AppError::other("invalid type: expected an object");
  ErrorBody out;
  auto it = j.find("error");
  // A JSON object without "error" is a successful read with empty code and message, unlike a body
  // that is not an object.
  if (it == j.end()) return out;
  if (!it->is_object()) return AppError::other("error: expected an object");
  if (!read_text(*it, "code", out.error.code)) return AppError::other("error.code: expected a string");
  if (!read_text(*it, "message", out.error.message)) return AppError::other("error.message: expected a string");
  return out;
}

Result<ApiResponse> api_check_status(ApiResponse response) {
  if (response.status >= 200 && response.status <= 299) return response;
  return api_error_from_response(response);
}

AppError api_error_from_response(const ApiResponse& response) {
  ErrorDetail detail;
  // A body that cannot be read is not reported as such: `detail` stays empty and the status alone
  // decides. HTML from a proxy with status 502 still becomes ServiceUnavailable.
  if (auto body = api_error_body_parse(response.text())) detail = std::move(body->error);
  const std::uint16_t status = response.status;
  const std::string& code = detail.code;
  std::string message = first_chars(detail.message, 300);
  // The fallback text matters for the plain HTTP error and for a 413 without a code; the other
  // branches do not use `message`.
  if (message.empty()) {
    const std::string_view phrase = http_reason_phrase(status);
    message = phrase.empty() ? "unexpected answer" : std::string(phrase);
  }
  // A 401 is decided before the code is looked at, so no body can change its kind.
  if (status == 401) return AppError::text(ErrorCode::Unauthorized);
  if (status == 403) {
    // Revoked comes only from this code together with status 403. `api_register_device` depends on
    // that kind to decide whether to renew the device id.
    if (code == "DEVICE_REVOKED") return AppError::text(ErrorCode::Revoked);
    if (code == "DEVICE_LIMIT_EXCEEDED") return AppError::text(ErrorCode::DeviceLimit);
    if (is_quota_code(code)) return AppError::text(ErrorCode::Quota, code);
    return AppError::http(status, code, message);
  }
  // This test stands before the general code checks, so a 507 carrying VAULT_QUOTA_EXCEEDED is
  // reported as ServiceUnavailable, not Quota.
  if (status >= 500 && status <= 599) {
    return AppError::text(ErrorCode::ServiceUnavailable, "HTTP " + std::to_string(status));
  }
  if (code == "DEVICE_LIMIT_EXCEEDED") return AppError::text(ErrorCode::DeviceLimit);
  if (is_quota_code(code)) return AppError::text(ErrorCode::Quota, code);
  // A 413 counts as Quota even with an unknown code. Its detail is the code, or the message when
  // there is none, for example "Payload Too Large".
  if (status == 413) return AppError::text(ErrorCode::Quota, code.empty() ? message : code);
  return AppError::http(status, code, message);
}

std::string_view http_reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace tv

namespace tv {
namespace {

AppError unexpected_at(std::string_view body, const char* cls, std::size_t offset, bool at_end) {
  std::size_t line = 1, line_start = 0;
  // Clamping keeps the scan inside the body when the offset lies beyond its end.
  const std::size_t stop = std::min(offset, body.size());
  for (std::size_t i = 0; i < stop; ++i) {
    if (body[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // A character in error is counted in its column; the end of the text stands after the last.
  const std::size_t column = at_end ? stop - line_start : stop - line_start + 1;
  return AppError::other("unexpected response from the server (" + std::string(cls) + " error at line " +
                         std::to_string(line) + ", column " + std::to_string(column) + ")");
}

}  // namespace

// A broken reader rule is tested first and reported as Data at the end of the body; only a syntax
// error uses the reader's own offset.
AppError api_unexpected_response(std::string_view body, const JsonRead& failed) {
  if (failed.error_rule) return unexpected_at(body, "Data", body.size(), true);
  if (failed.error_eof) return unexpected_at(body, "Eof", body.size(), true);
  return unexpected_at(body, "Syntax", failed.error_offset, false);
}

AppError api_unexpected_response_data(std::string_view body) {
  std::size_t end = body.size();
  while (end > 0 && (body[end - 1] == ' ' || body[end - 1] == '\n' || body[end - 1] == '\r' || body[end - 1] == '\t')) --end;
  return unexpected_at(body, "Data", end, true);
}

}  // namespace tv
