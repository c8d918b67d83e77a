// Service error answers: every answer maps to one kind and text.
#include <gtest/gtest.h>

#include "api/errors.hpp"

namespace {

// Builds service answers by hand, without a network, and checks how they become errors. A status
// and a body go through api_error_from_response, and the result is read back as a kind, as display
// text or as the record for the interface. The remaining tests cover the status check that
// separates success from failure, and the errors for bodies that are not valid JSON or do not hold
// the expected data.
tv::ApiResponse answer(std::uint16_t status, const std::string& body) {
  tv::ApiResponse r;
  r.status = status;
  r.body.assign(body.data(), body.size());
  return r;
}

TEST(ServiceErrors, StatusAndCodeChooseTheKind) {
  struct Case {
    int status;
    std::string body;
    std::string kind;
    std::string message;
  };
  const std::string revoked = R"({"error": {"code": "DEVICE_REVOKED", "message": "gone"}})";
  // The status is weighed before the code: 401 gives unauthorized and 502 serviceUnavailable even
  // with a code in the body, and 413 is quota with any code or none. DEVICE_REVOKED counts with
  // 403 but not with 400, and codes are case-sensitive. A body that is broken, has trailing text,
  // repeats a key or holds a null code is treated as carrying no details, so the text falls back
  // to the status phrase, or to "unexpected answer" for 499. An empty code still leaves its space,
  // as in "403 : Forbidden".
  const Case cases[] = {
      {401, R"({"error": {"code": "DEVICE_REVOKED"}})", "unauthorized", "the Orvendale session has expired or was revoked"},
      {401, "<html>", "unauthorized", "the Orvendale session has expired or was revoked"},
      {403, revoked, "revoked", "this device was revoked"},
      {400, R"({"error": {"code": "DEVICE_REVOKED"}})", "http", "the server answered 400 DEVICE_REVOKED: Bad Request"},
      {403, R"({"error": {"code": "DEVICE_LIMIT_EXCEEDED"}})", "deviceLimit", "the account has reached its limit of active devices"},
      {409, R"({"error": {"code": "DEVICE_LIMIT_EXCEEDED", "message": "x"}})", "deviceLimit", "the account has reached its limit of active devices"},
      {403, R"({"error": {"code": "ITEM_TOO_LARGE", "message": "x"}})", "quota", "sync storage limit reached: ITEM_TOO_LARGE"},
      {409, R"({"error": {"code": "VAULT_QUOTA_EXCEEDED", "message": "m"}})", "quota", "sync storage limit reached: VAULT_QUOTA_EXCEEDED"},
      {413, "", "quota", "sync storage limit reached: Payload Too Large"},
      {413, R"({"error": {"code": "X"}})", "quota", "sync storage limit reached: X"},
      {413, R"({"error": {"message": "too big"}})", "quota", "sync storage limit reached: too big"},
      {403, R"({"error": {"code": "ORG_KEY_HELD", "message": "held"}})", "http", "the server answered 403 ORG_KEY_HELD: held"},
      {403, "not json", "http", "the server answered 403 : Forbidden"},
      {502, R"({"error": {"code": "X", "message": "y"}})", "serviceUnavailable", "Orvendale is unavailable: HTTP 502"},
      {404, R"({"error": {"code": "VAULT_NOT_FOUND", "message": "no vault"}})", "http", "the server answered 404 VAULT_NOT_FOUND: no vault"},
      {499, "", "http", "the server answered 499 : unexpected answer"},
      {409, "[1, 2]", "http", "the server answered 409 : Conflict"},
      {409, "null", "http", "the server answered 409 : Conflict"},
      {409, R"({"error": {"code": null}})", "http", "the server answered 409 : Conflict"},
      {409, R"({"error": {"code": "A", "code": "B"}})", "http", "the server answered 409 : Conflict"},
      {409, R"({"error": {"code": "A"}} x)", "http", "the server answered 409 : Conflict"},
      {302, R"({"other": 1})", "http", "the server answered 302 : Found"},
      {409, R"({"error": {"code": "device_revoked"}})", "http", "the server answered 409 device_revoked: Conflict"},
  };
  for (const auto& c : cases) {
    // All rows share the same assertion lines, so the trace is what tells which row failed.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    tv::AppError e = tv::api_error_from_response(answer(static_cast<std::uint16_t>(c.status), c.body));
    EXPECT_EQ(tv::error_kind(e), c.kind);
    EXPECT_EQ(tv::error_display(e), c.message);
  }
}

TEST(ServiceErrors, TheHttpRecordCarriesStatusAndCode) {
  // The status is expected as a number, not as text, and the code exactly as the service sent it.
  tv::Json j = tv::error_to_ui(tv::api_error_from_response(answer(405, R"({"error": {"code": "NOPE", "message": "m"}})")));
  EXPECT_EQ(j["kind"], "http");
  EXPECT_EQ(j["status"], 405);
  EXPECT_EQ(j["code"], "NOPE");
}

TEST(ServiceErrors, MessagesAreCutByCharacters) {
  const std::string ascii(1000, 'a');
  // The raw string stops just inside the opening quote of the message, and the last literal closes
  // that quote and both objects.
  auto e = tv::api_error_from_response(answer(400, R"({"error": {"message": ")" + ascii + "\"}}"));
  EXPECT_EQ(e.b, std::string(300, 'a'));
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\xD0\xAF";  // a Cyrillic letter, two bytes
  auto w = tv::api_error_from_response(answer(400, R"({"error": {"message": ")" + wide + "\"}}"));
  // 400 letters of two bytes make 800 bytes; the cut keeps 300 letters, which is 600 bytes.
  // Cutting at 300 bytes would leave just 150 letters.
  EXPECT_EQ(w.b, wide.substr(0, 600));
}

TEST(ServiceErrors, CheckStatusPassesOnly2xx) {
  // Both ends of the range are tested, 200 and 299, with 199 and 300 just outside it below. A
  // redirect such as 301 therefore counts as a failure.
  for (int s : {200, 201, 204, 299}) EXPECT_TRUE(tv::api_check_status(answer(static_cast<std::uint16_t>(s), "")));
  for (int s : {199, 300, 301, 400}) EXPECT_FALSE(tv::api_check_status(answer(static_cast<std::uint16_t>(s), "")));
}

TEST(ServiceErrors, UnexpectedResponseTexts) {
  auto html = tv::json_read("<html>");
  EXPECT_EQ(tv::error_display(tv::api_unexpected_response("<html>", html)),
            "unexpected response from the server (Syntax error at line 1, column 1)");
  // The text ends after five characters where a value is due, so the error is an end of input at
  // column 5, not a syntax error.
  auto eof = tv::json_read("{\"a\":");
  EXPECT_EQ(tv::error_display(tv::api_unexpected_response("{\"a\":", eof)),
            "unexpected response from the server (Eof error at line 1, column 5)");
  // Columns start again on each line: after the break come two spaces, the quoted key in columns 3
  // to 5, the colon in 6 and a space in 7, which puts the stray x in column 8.
  auto later = tv::json_read("{\n  \"a\": x}");
  EXPECT_EQ(tv::error_display(tv::api_unexpected_response("{\n  \"a\": x}", later)),
            "unexpected response from the server (Syntax error at line 2, column 8)");
  // This text is valid JSON, so there is no failed read to take a position from; the error points
  // at the end of the text, its seventh character.
  EXPECT_EQ(tv::error_display(tv::api_unexpected_response_data("{\"a\":1}")),
            "unexpected response from the server (Data error at line 1, column 7)");
}

}  // namespace
