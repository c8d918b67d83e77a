// The service's web pages the panel shows: the hand-off page that turns a code into a web
// session, the dashboard and administration pages behind that session, and the sign-in page.
#include "peers/fake_account/fake_account.hpp"

namespace tvpeers {
namespace {

// Works one character at a time, so the ampersand of an entity just written is not escaped again.
// Single quotes pass unchanged: the result suits text and double-quoted attributes only.
std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Holds f.mu() just for the lookup and returns a copy of the user, which stays valid after the
// lock is released.
std::optional<std::string> web_user(FakeAccount& f, const httplib::Request& req) {
  const std::string cookies = req.get_header_value("Cookie");
  const std::string key = "fake_web=";
  const auto pos = cookies.find(key);
  if (pos == std::string::npos) return std::nullopt;
  std::string value = cookies.substr(pos + key.size());
  // With no semicolon, find gives npos and the whole rest is kept; "fake_web=web-7; b=2" yields
  // "web-7".
  value = value.substr(0, value.find(';'));
  std::lock_guard lock(f.mu());
  auto it = f.web_sessions.find(value);
  if (it == f.web_sessions.end()) return std::nullopt;
  return it->second;
}

// Escapes the title but inserts the body as it is, so callers escape whatever they put into the
// body.
void page(httplib::Response& res, const std::string& title, const std::string& body) {
  res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                      "</title></head><body>" + body + "</body></html>",
                  "text/html; charset=utf-8");
}

}  // namespace

// The handlers keep a reference to f, so it must outlive the routes.
void register_web_pages(FakeAccount& f) {
  f.route("GET", "/desktop/handoff", [&f](const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.get_param_value("code");
    std::string next = req.get_param_value("next");
    // Browsers read a leading "//" or "/\" as the start of another host, so these fall back to
    // /dashboard, as does an empty or relative value. "/" alone and "/admin/users?tab=2" pass.
    if (next.empty() || next[0] != '/' || (next.size() > 1 && (next[1] == '/' || next[1] == '\\'))) next = "/dashboard";
    // One lock spans lookup, session creation and erase, so two requests cannot both spend the
    // same code.
    std::lock_guard lock(f.mu());
    auto it = f.handoff_codes.find(code);
    if (it == f.handoff_codes.end()) {
      res.set_redirect("/login", 302);
      return;
    }
    const std::string cookie = FakeAccount::random_token("web-");
    // Must come before the erase, which invalidates the iterator.
    f.web_sessions[cookie] = it->second;
    f.handoff_codes.erase(it);
    res.set_header("Set-Cookie", "fake_web=" + cookie + "; Path=/; HttpOnly");
    res.set_redirect(next, 302);
  });

  auto signed_in_page = [&f](const httplib::Request& req, httplib::Response& res) {
    auto user = web_user(f, req);
    if (!user) {
      res.set_redirect("/login", 302);
      return;
    }
    // Checked after the session, so a visitor without one is redirected instead of getting the
    // download.
    if (req.path == "/dashboard/export") {
      res.set_header("Content-Disposition", "attachment; filename=\"export.bin\"");
      res.set_content(std::string(64, 'x'), "application/octet-stream");
      return;
    }
    // A large link at the top left, for a click by pointer (a link that asks for a new window).
    std::string body = "<a id=\"popup\" target=\"_blank\" href=\"/admin/popup\" style=\"position:fixed;left:0;top:0;"
                       "width:300px;height:150px;display:block;background:#ccc;z-index:9\">popup</a>";
    body += "<h1 id=\"where\">" + html_escape(req.path) + "</h1><p id=\"user\">" + html_escape(*user) + "</p>";
    for (int i = 1; i <= 5; ++i) {
      body += "<a id=\"outside-" + std::to_string(i) + "\" href=\"https://example.org/" + std::to_string(i) +
              "\">outside " + std::to_string(i) + "</a> ";
    }
    body += "<a id=\"admin\" href=\"/admin/users?tab=2\">admin</a> <a id=\"data\" href=\"data:text/html,x\">data</a>";
    body += " <a id=\"export\" href=\"/dashboard/export\">export</a>";
    // The raw path goes in here because page() escapes titles; escaping it twice would show
    // entities.
    page(res, "Orvendale " + req.path, body);
  };
  f.route("GET", R"(/dashboard(/.*)?)", signed_in_page);
  f.route("GET", R"(/admin(/.*)?)", signed_in_page);

  auto sign_in_page = [](const httplib::Request&, httplib::Response& res) {
    page(res, "Sign in to Orvendale", "<h1 id=\"where\">login</h1>");
  };
  f.route("GET", "/login/?", sign_in_page);
  // Takes a language prefix such as /en/login or /pt-BR/login/, but not /eng/login.
  f.route("GET", R"(/[a-z]{2}(-[A-Za-z0-9]{2,4})?/login/?)", sign_in_page);
}

}  // namespace tvpeers
