/*
 * Checks which links may be opened and what reaches the browser. The first tests call the link
 * check directly and compare its normalised result, or its refusal, with a table. The last one
 * sends the command through the sandbox with BROWSER pointing to a small script that records its
 * arguments, which shows that the checked form of the link is passed on, not the text that came
 * in.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app/links.hpp"
#include "support/sandbox.hpp"

using tv::Json;

namespace {

// Gives the normalised link, or nothing when it is refused. The refusal text is checked here, so
// the tables need only say nullopt. `service` must parse as an http URL because the result is
// dereferenced at once.
std::optional<std::string> check(const std::string& link, const char* service = "https://orvendale.com") {
  auto r = tv::link_check(link, *tv::parse_http_url(service));
  if (!r) {
    EXPECT_EQ(tv::error_display(r.error()), "invalid name: this link cannot be opened from the app");
    return std::nullopt;
  }
  return *r;
}

TEST(Links, AllowList) {
  // The prefix has 22 characters, so the tail has 2026 and the whole link is exactly 2048 long.
  // That length passes, and the same link with one more character is refused.
  const std::string long_tail(2048 - std::string("https://orvendale.com/").size(), 'a');
  struct Case {
    std::string link;
    std::optional<std::string> opened;
  };
  // Accepted links come back normalised: the host in lower case, port 443 dropped, and /a/./b/../c
  // reduced to /a/c. White space is refused, while angle brackets are percent-encoded. For the
  // GitHub entries the path prefix is case-sensitive and needs its closing slash.
  const std::vector<Case> cases = {
      {"https://orvendale.com/docs?q=1#top", "https://orvendale.com/docs?q=1#top"},
      {"https://www.orvendale.com/pricing", "https://www.orvendale.com/pricing"},
      {"https://ORVENDALE.com:443/a/./b/../c", "https://orvendale.com/a/c"},
      {"https://orvendale.com:8443/docs", std::nullopt},
      {"http://orvendale.com/docs", std::nullopt},
      {"https://help.orvendale.com/docs", std::nullopt},
      {"https://orvendale.com.evil.test/", std::nullopt},
      {"https://user@orvendale.com/", std::nullopt},
      {"https://user:pw@orvendale.com/", std::nullopt},
      {"https://orvendale.com/a b", std::nullopt},
      {"https://orvendale.com/a\tb", std::nullopt},
      {"https://orvendale.com/a\nb", std::nullopt},
      {"https://orvendale.com/a\xC2\xA0" "b", std::nullopt},
      {" https://orvendale.com/", std::nullopt},
      {"/docs", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https://orvendale.com/" + long_tail, "https://orvendale.com/" + long_tail},
      {"https://orvendale.com/" + long_tail + "a", std::nullopt},
      {"https://github.com/orvendale-desktop/", "https://github.com/orvendale-desktop/"},
      {"https://github.com/orvendale-desktop/app/releases", "https://github.com/orvendale-desktop/app/releases"},
      {"https://github.com/orvendale-desktop", std::nullopt},
      {"https://github.com/Orvendale-desktop/", std::nullopt},
      {"https://github.com/someone-else/", std::nullopt},
      {"https://github.com:444/orvendale-desktop/", std::nullopt},
      {"https://orvendale.com/<script>", "https://orvendale.com/%3Cscript%3E"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.link), c.opened) << c.link;
}

TEST(Links, TheConfiguredServiceOriginIsAllowed) {
  // Scheme, host and port must all match the service's origin, so port 3001 and https are both
  // refused. The public site stays allowed beside it.
  const char* local = "http://localhost:3000";
  EXPECT_EQ(check("http://localhost:3000/dashboard", local), "http://localhost:3000/dashboard");
  EXPECT_EQ(check("http://localhost:3001/dashboard", local), std::nullopt);
  EXPECT_EQ(check("https://localhost:3000/dashboard", local), std::nullopt);
  EXPECT_EQ(check("https://orvendale.com/x", local), "https://orvendale.com/x");
}

class OpenUrl : public tvtest::Sandbox {};

TEST_F(OpenUrl, OpensTheCheckedLinkWithBrowser) {
  const auto script = root / "browser.sh";
  const auto out = root / "opened.txt";
  // The script writes the argument count and the first argument to a side file and then renames
  // it. The waiting test therefore cannot see the result half written.
  tvtest::write_text(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > " + out.string() + ".part && mv " + out.string() +
                                 ".part " + out.string() + "\n");
  ::chmod(script.c_str(), 0755);
  ::setenv("BROWSER", script.c_str(), 1);
  auto a = call("app_open_url", {{"url", "https://ORVENDALE.com:443/docs?x=1"}});
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, Json(nullptr));
  ASSERT_TRUE(tvtest::wait_for([&] { return std::filesystem::exists(out); }));
  // The leading 1 shows that the link arrived as a single argument, and the upper-case host and
  // the port are gone.
  EXPECT_EQ(tvtest::read_text(out), "1|https://orvendale.com/docs?x=1");

  auto refused = call("app_open_url", {{"url", "https://evil.test/"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["kind"], "invalidName");

  ::setenv("BROWSER", (root / "missing-browser").c_str(), 1);
  // This link passes the check, so the failure comes from starting a program that does not exist,
  // and it has a different kind from a refused link.
  auto broken = call("app_open_url", {{"url", "https://orvendale.com/"}});
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.value["kind"], "other");
  EXPECT_EQ(broken.value["message"].get<std::string>().rfind("could not open the browser: ", 0), 0u);
  ::unsetenv("BROWSER");
}

}  // namespace
