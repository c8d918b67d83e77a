/*
 * Checks how a profile becomes the argument list for Windows Terminal: its command line is split
 * into words, and options for the profile's GUID, colours and folder are put before them. The GUID
 * is derived from the profile id, so the same id gives the same value on each call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wt/fragment.hpp"
#include "wt/state.hpp"

namespace {

using Args = std::vector<std::string>;

// Quotes group text but do not end a word, so x"y z"w is one argument. An empty pair still yields
// an empty argument, while blank input yields none.
TEST(WtCommandLine, SplitsByWindowsRules) {
  struct Case {
    const char* in;
    Args out;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a  b\tc", {"a", "b", "c"}},
      {"\"C:\\Program Files\\x.exe\" -a", {"C:\\Program Files\\x.exe", "-a"}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"\"", {""}},
      {"a\\\\\\\"b", {"a\\\"b"}},        // 3 backslashes + quote: one backslash, literal quote
      {"\"a\\\\\" b", {"a\\", "b"}},      // 2 backslashes + quote: one backslash, quote ends
      {"a\\\\b c\\", {"a\\\\b", "c\\"}},  // backslashes without a quote stay
      {"\"open ended", {"open ended"}},
      {"x\"y z\"w", {"xy zw"}},
      {"a\u3000b", {"a", "b"}},  // ideographic space is white space too
  };
  for (const Case& c : cases) EXPECT_EQ(tv::wt_split_command_line(c.in), c.out) << c.in;
}

// The second parameter lists the scheme names that may be passed on; the first profile's scheme is
// not in it, so --colorScheme is left out. Everything after "--" is the split command, where a
// semicolon gets a backslash because Windows Terminal separates its own commands with it.
TEST(WtOpenArguments, BuildTheNewTabCall) {
  tv::Profile cmd;
  cmd.id = "p1";
  cmd.kind = tv::ProfileKind::Command;
  cmd.commandline = "cmd.exe /k \"C:\\My Tools\\env.bat\" & echo a;b";
  cmd.startingDirectory = "%USERPROFILE%;x";
  cmd.tabColor = "#112233";
  cmd.colorScheme = "Tessivar Dark";
  const std::string guid = tv::wt_profile_guid("p1");
  EXPECT_EQ(tv::wt_open_arguments(cmd, {"Campbell", "Night Owl"}),
            (Args{"new-tab", "--profile", guid, "--tabColor", "#112233", "--startingDirectory", "%USERPROFILE%;x",
                  "--", "cmd.exe", "/k", "C:\\My Tools\\env.bat", "&", "echo", "a\\;b"}));

  tv::Profile ssh;
  ssh.id = "p2";
  ssh.kind = tv::ProfileKind::Ssh;
  ssh.host = "web";
  ssh.colorScheme = "Campbell";
  EXPECT_EQ(tv::wt_open_arguments(ssh, {"Campbell"}),
            (Args{"new-tab", "--profile", tv::wt_profile_guid("p2"), "--colorScheme", "Campbell", "--", "ssh.exe", "web"}));
  // Without a host the last argument stays as an empty string.
  ssh.host.reset();
  ssh.colorScheme = "campbell";  // names compare exactly
  EXPECT_EQ(tv::wt_open_arguments(ssh, {"Campbell"}),
            (Args{"new-tab", "--profile", tv::wt_profile_guid("p2"), "--", "ssh.exe", ""}));
}

TEST(WtFragment, GuidIsANameBasedUuidOfTheId) {
  const std::string g = tv::wt_profile_guid("3f0c9a52-2d1e-4c6b-9a0e-5b7d1c2e4f60");
  // 36 characters of UUID plus two braces. The opening brace shifts positions by one, so the
  // version digit is at 15 and the variant digit at 20.
  ASSERT_EQ(g.size(), 38u);
  EXPECT_EQ(g.front(), '{');
  EXPECT_EQ(g.back(), '}');
  EXPECT_EQ(g[15], '5');  // version 5
  EXPECT_TRUE(g[20] == '8' || g[20] == '9' || g[20] == 'a' || g[20] == 'b');
  // RFC 4122 version 5 of the id in the namespace 2b8f6f1c-7d4e-4b8a-9a63-1f0c5e7d3a91.
  EXPECT_EQ(g, "{0bc953f1-3524-5716-a403-2112f29da617}");
  EXPECT_NE(g, tv::wt_profile_guid("3f0c9a52-2d1e-4c6b-9a0e-5b7d1c2e4f61"));
  for (char c : g) EXPECT_FALSE(c >= 'A' && c <= 'F');
}

}  // namespace
