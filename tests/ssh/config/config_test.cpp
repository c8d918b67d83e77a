/*
 * Tests the SSH client config code from the smallest piece up: splitting a line, matching a
 * pattern, parsing text into blocks, resolving an alias against them, then loading a main file
 * with its Include tree from disk. The tests without files go through parse_text and resolve,
 * which hand a string to the parser and the resulting blocks to the resolver. The fixture tests
 * write real files under the sandbox home and then load them. Blocks are read in file order: the
 * first value of a keyword such as User or Port stays, while identity files add up, so the line
 * order in the sample configs matters. The last test compares the resolver with the output of `ssh
 * -G`.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "ssh/config/config.hpp"
#include "ssh/openssh_tools.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using tv::Json;
using tv::SshConfigDirective;
using tvtest::write_text;

namespace {

// The name "cfg" takes the place of a file path and comes back as the prefix of warnings, as in
// "cfg:7: ..." below.
tv::ParsedSshConfig parse_text(const std::string& text, const fs::path& home = "/home/ann") {
  tv::ParsedSshConfig c;
  tv::ssh_config_parse(c, text, "cfg", home, 0);
  return c;
}

// The local user fills %u, and also %r when the config sets no User. It does not become the user
// of the resolved host, which stays null in that case.
tv::SshHost resolve(const std::string& text, const std::string& alias, const fs::path& home = "/home/ann",
                    const std::string& local_user = "ann") {
  return tv::ssh_host_resolve(parse_text(text, home).blocks, alias, home, local_user);
}

// Blank and comment lines give nullopt, while a keyword without values is still a directive. One
// "=" may separate keyword and value, so "Port ==22" keeps the second one in "=22". A "#" opens a
// comment only at the start of the line; later it is an ordinary value. Keywords are lowered for
// ASCII letters only, which leaves the "Ü" as it is, and Unicode spaces and a trailing CR separate
// words like plain blanks.
TEST(SshConfigLineSplit, Table) {
  struct Case {
    const char* line;
    std::optional<SshConfigDirective> want;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {"# comment", std::nullopt},
      {"  #indented comment", std::nullopt},
      {"Port 22", SshConfigDirective{"port", {"22"}}},
      {"Port=22", SshConfigDirective{"port", {"22"}}},
      {"Port = 22", SshConfigDirective{"port", {"22"}}},
      {"PORT\t\t22  ", SshConfigDirective{"port", {"22"}}},
      {"Port 2 #x", SshConfigDirective{"port", {"2", "#x"}}},
      {"Port", SshConfigDirective{"port", {}}},
      {"Port ==22", SshConfigDirective{"port", {"=22"}}},
      {"IdentityFile \"~/my keys/id\"", SshConfigDirective{"identityfile", {"~/my keys/id"}}},
      {"X \"\" b", SshConfigDirective{"x", {"", "b"}}},
      {"X a\"b\"c", SshConfigDirective{"x", {"abc"}}},
      {"X \"unclosed  quote", SshConfigDirective{"x", {"unclosed  quote"}}},
      {"X back\\slash", SshConfigDirective{"x", {"back\\slash"}}},
      {"=value", SshConfigDirective{"", {"value"}}},
      {"Host\u00a0web\u3000db\r", SshConfigDirective{"host", {"web", "db"}}},
      {"ÜserName Ann", SshConfigDirective{"Üsername", {"Ann"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tv::ssh_config_line_split(c.line), c.want) << c.line;
  }
}

// A "?" takes one character, not one byte: "ж" is two bytes in UTF-8 and still matches. Letter
// case is ignored for ASCII only, so "ж*" does not match "Жх" although "web" matches "WEB".
TEST(SshPatternMatch, Table) {
  struct Case {
    const char* pattern;
    std::string text;  // owned: a case may build its text
    bool match;
  };
  const std::vector<Case> cases = {
      {"", "", true},          {"", "a", false},           {"*", "", true},
      {"*", "anything", true}, {"web", "WEB", true},       {"web-?", "web-1", true},
      {"web-?", "web-", false}, {"web-?", "web-12", false}, {"*.example.com", "a.b.example.com", true},
      {"*.example.com", "example.com", false},            {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false}, {"?", "ж", true},        {"ж*", "Жх", false},
      {"*.CONF", "Extra.conf", true}, {"a*a*a*a*a*b", std::string(60, 'a'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tv::ssh_pattern_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

TEST(SshPatternMatch, PathologicalPatternStaysFast) {
  // Exponential backtracking would not finish this in the lifetime of the suite.
  std::string pattern;
  // The pattern ends in "b" and the text holds none, so no way of sharing the letters among the
  // 2000 stars succeeds, and a matcher that tries them one by one has to go through them all
  // before it can say no.
  for (int i = 0; i < 2000; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(tv::ssh_pattern_match(pattern, std::string(20000, 'a')));
}

TEST(SshConfigParse, AliasesAndBlocks) {
  // Only plain names become aliases: wild cards and negations are left out. Repeats are dropped by
  // exact spelling, so "Web" joins "web" but the second "web" does not, and the quoted empty name
  // counts as a name of its own.
  const auto c = parse_text(
      "User first\n"
      "Host web db\n"
      "Host *\n"
      "Host web-? !bastion\n"
      "Host Web web \"\"\n"
      "Host\n"
      "Match host x\n"
      "  User ignored\n");
  EXPECT_EQ(c.aliases, (std::vector<std::string>{"web", "db", "Web", ""}));
  // The global block, five Host blocks and the Match block. The bare "Host" line opens a block
  // too, though it has no patterns.
  ASSERT_EQ(c.blocks.size(), 7u);
  EXPECT_EQ(c.blocks[0].kind, tv::SshConfigBlockKind::Global);
  EXPECT_EQ(c.blocks[0].directives, (std::vector<SshConfigDirective>{{"user", {"first"}}}));
  EXPECT_EQ(c.blocks[3].patterns, (std::vector<std::string>{"web-?", "!bastion"}));
  EXPECT_EQ(c.blocks[6].kind, tv::SshConfigBlockKind::Match);
  // The parser keeps the lines of a Match block inside it. Were they added to the block before,
  // the resolver would apply them to the wrong hosts.
  EXPECT_EQ(c.blocks[6].directives.size(), 1u);
  EXPECT_EQ(c.warnings, (std::vector<std::string>{"cfg:7: Match blocks are not supported and were skipped"}));
}

TEST(SshHostResolve, Table) {
  struct Case {
    const char* name;
    std::string config;
    std::string alias;
    std::function<void(const tv::SshHost&)> check;
  };
  // In the port rows, a value that is not a port still takes the place of the first value: "Port
  // -1" followed by "Port 5" gives the default 22, not 5. A bare "Port" has no value at all, so
  // the next line counts. 70000 is past the 16-bit range, and two values on one line, including a
  // "#x" meant as a comment, do not make a number.
  const std::vector<Case> cases = {
      {"defaults", "", "plain",
       [](const tv::SshHost& h) {
         // Comparing a whole SshHost pins all the defaults at once, so only the alias and the
         // hostname may differ from a fresh object.
         tv::SshHost want;
         want.alias = want.hostname = "plain";
         EXPECT_EQ(h, want);
       }},
      {"first value wins", "Host *\n User admin\nHost web\n User deploy\n Port 2200\n", "web",
       [](const tv::SshHost& h) {
         // "Host *" comes first in the text, so its user beats the later "deploy". It sets no
         // port, which leaves that to the "web" block.
         EXPECT_EQ(h.user, "admin");
         EXPECT_EQ(h.port, 2200);
       }},
      {"negation excludes", "Host * !bastion\n User admin\n", "bastion",
       [](const tv::SshHost& h) { EXPECT_EQ(h.user, std::nullopt); }},
      {"negation alone applies to nothing", "Host !bastion\n User admin\n", "web",
       [](const tv::SshHost& h) { EXPECT_EQ(h.user, std::nullopt); }},
      {"case-insensitive patterns", "Host Web\n Port 1\nHost web\n User u\n", "WEB",
       [](const tv::SshHost& h) {
         // "WEB" matches both "Web" and "web", so the two blocks each supply one of the values.
         EXPECT_EQ(h.port, 1);
         EXPECT_EQ(h.user, "u");
       }},
      {"hostname %h only", "Host db\n HostName %h.internal-%d-%%h\n", "db",
       [](const tv::SshHost& h) { EXPECT_EQ(h.hostname, "db.internal-%d-%h"); }},
      {"port 0", "Port 0\n", "a", [](const tv::SshHost& h) { EXPECT_EQ(h.port, 0); }},
      {"port 70000", "Port 70000\n", "a", [](const tv::SshHost& h) { EXPECT_EQ(h.port, 22); }},
      {"port two values", "Port 22 23\n", "a", [](const tv::SshHost& h) { EXPECT_EQ(h.port, 22); }},
      {"port negative", "Port -1\nPort 5\n", "a", [](const tv::SshHost& h) { EXPECT_EQ(h.port, 22); }},
      {"port plus", "Port +2222\n", "a", [](const tv::SshHost& h) { EXPECT_EQ(h.port, 2222); }},
      {"port comment text", "Port 2 #x\n", "a", [](const tv::SshHost& h) { EXPECT_EQ(h.port, 22); }},
      {"empty port ignored", "Port\nPort 2200\n", "a", [](const tv::SshHost& h) { EXPECT_EQ(h.port, 2200); }},
      {"keep-alive values", "ServerAliveInterval abc\nServerAliveCountMax +3\n", "a",
       [](const tv::SshHost& h) {
         // A value that is not a number leaves the setting null, while a leading plus sign is
         // accepted.
         EXPECT_EQ(h.server_alive_interval, std::nullopt);
         EXPECT_EQ(h.server_alive_count_max, 3u);
       }},
      {"keep-alive range", "ServerAliveInterval 18446744073709551615\nServerAliveCountMax 4294967296\n", "a",
       [](const tv::SshHost& h) {
         // 18446744073709551615 is the largest 64-bit unsigned value and is kept. 4294967296 is
         // one more than 32 bits can hold, and it gives null instead of wrapping round to 0.
         EXPECT_EQ(h.server_alive_interval, 18446744073709551615ull);
         EXPECT_EQ(h.server_alive_count_max, std::nullopt);
       }},
      {"identitiesonly YES", "IdentitiesOnly YES\n", "a",
       [](const tv::SshHost& h) { EXPECT_TRUE(h.identities_only); }},
      {"identitiesonly true", "IdentitiesOnly true\n", "a",
       [](const tv::SshHost& h) { EXPECT_FALSE(h.identities_only); }},
      {"proxy none", "ProxyJump None\nProxyCommand NONE\n", "a",
       [](const tv::SshHost& h) {
         // The word "none", in any letter case, means no proxy and is stored as null, so callers
         // need not test for the word.
         EXPECT_EQ(h.proxy_jump, std::nullopt);
         EXPECT_EQ(h.proxy_command, std::nullopt);
       }},
      {"proxy values joined", "ProxyJump j1,j2\nProxyCommand nc  %h   22\n", "a",
       [](const tv::SshHost& h) {
         // The words of a command are joined again with single spaces, so the extra blanks are
         // gone. The %h in it is left unexpanded, unlike in HostName and IdentityFile.
         EXPECT_EQ(h.proxy_jump, "j1,j2");
         EXPECT_EQ(h.proxy_command, "nc %h 22");
       }},
      {"identity files", "IdentityFile ~/.ssh/a b\nIdentityFile ~/.ssh/b\nIdentityFile /home/ann/.ssh/a\n", "x",
       [](const tv::SshHost& h) {
         // Only the first value of an unquoted line is used, so the "b" after the space is
         // dropped. Duplicates are found after "~" is expanded: the third line names the same path
         // as the first and adds nothing.
         EXPECT_EQ(h.identity_files, (std::vector<std::string>{"/home/ann/.ssh/a", "/home/ann/.ssh/b"}));
       }},
      {"identity tokens", "Host db\n HostName db.internal\n User deploy\n IdentityFile %d/.ssh/%r-%h\n", "db",
       [](const tv::SshHost& h) {
         // %h is the resolved hostname here, not the alias, so the key name ends in "db.internal".
         EXPECT_EQ(h.identity_files, (std::vector<std::string>{"/home/ann/.ssh/deploy-db.internal"}));
       }},
      {"identity tokens local user", "Host db\n IdentityFile %d/.ssh/%r-%u-%h\n", "db",
       [](const tv::SshHost& h) {
         // Without a User line %r falls back to the local user, the same as %u, and without a
         // HostName line %h is the alias.
         EXPECT_EQ(h.identity_files, (std::vector<std::string>{"/home/ann/.ssh/ann-ann-db"}));
       }},
      {"quoted identity with space", "IdentityFile \"/keys/my key\"\n", "x",
       [](const tv::SshHost& h) { EXPECT_EQ(h.identity_files, (std::vector<std::string>{"/keys/my key"})); }},
      {"match block ignored", "Match all\n User m\nHost x\n User x\n", "x",
       [](const tv::SshHost& h) { EXPECT_EQ(h.user, "x"); }},
  };
  for (const auto& c : cases) {
    // The checks sit in lambdas, so a failure would point there without telling which row was
    // running; the trace adds the row's name.
    SCOPED_TRACE(c.name);
    c.check(resolve(c.config, c.alias));
  }
}

TEST(SshHostsResolve, EveryAliasGetsWhatItsOwnResolutionGives) {
  // The listing finds the blocks of an alias through the names they carry; whatever the mix
  // of plain names, wild cards, negations, letter case and repeats, each alias gets exactly
  // what resolving it alone gives.
  const std::string text =
      "User global\nIdentityFile ~/.ssh/g\n"
      "Host web web-1 WEB-2 !web-2\n  HostName %h.example.org\n  Port 2201\n  IdentityFile ~/.ssh/%h\n"
      "Host web-2 db\n  User two\n  Port 2202\n"
      "Host *-1 !db*\n  ProxyJump none\n  ServerAliveInterval 30\n"
      "Host db db\n  IdentityFile ~/.ssh/g\n  IdentityFile ~/.ssh/db\n"
      "Host\n  User never\n"
      "Match host db\n  User match\n"
      "Host caf\xC3\xA9 CAF\xC3\xA9 !nope\n  Port 2203\n"
      "Host ?b !xx web\n  IdentitiesOnly yes\n"
      "Host \"\"\n  Port 2204\n";
  const fs::path home = "/home/ann";
  const tv::ParsedSshConfig config = parse_text(text, home);
  // WEB-2 is listed although the line naming it also negates it: the list of aliases follows the
  // names, not whether a block applies. The two spellings of the accented name differ in their
  // ASCII letters only, so they are two aliases that match each other's patterns.
  EXPECT_EQ(config.aliases, (std::vector<std::string>{"web", "web-1", "WEB-2", "web-2", "db", "caf\xC3\xA9",
                                                      "CAF\xC3\xA9", ""}));
  // Host i of the answer belongs to alias i of the config, which the loop below relies on. The
  // size check comes first because a shorter or longer list would make the indexes meaningless.
  const std::vector<tv::SshHost> listed = tv::ssh_hosts_resolve(config, home, "ann");
  ASSERT_EQ(listed.size(), config.aliases.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(config.aliases[i]);
    EXPECT_EQ(listed[i], tv::ssh_host_resolve(config.blocks, config.aliases[i], home, "ann"));
  }
  // web-1 takes its port from the first Host block, since "!web-2" does not match it, and its
  // interval from "*-1".
  EXPECT_EQ(listed[1].port, 2201);
  EXPECT_EQ(listed[1].server_alive_interval, 30u);
  // The first Host block would give WEB-2 port 2201 but excludes it through "!web-2", so the next
  // block decides with 2202.
  EXPECT_EQ(listed[2].port, 2202) << "a negation keeps a block away from a name in any letter case";
  EXPECT_EQ(listed[3].port, 2202);
  // The global section already added ~/.ssh/g, so the same line in the "Host db db" block adds
  // nothing and only the db key follows.
  EXPECT_EQ(listed[4].identity_files, (std::vector<std::string>{"/home/ann/.ssh/g", "/home/ann/.ssh/db"}));
  EXPECT_EQ(listed[6].port, 2203);
  EXPECT_EQ(listed[7].port, 2204);
}

// "%%" gives a single percent sign, while an unknown token such as "%x" and a lone "%" at the end
// stay as written.
TEST(SshTokens, OnePassNeverReexpandsSubstitutedText) {
  // A user name holding "%h" and a hostname holding "%u" are inserted as they are.
  EXPECT_EQ(tv::ssh_token_expand("%r/%h/%u/%%u/%x/%", "/home/ann", "h%u", std::string("u%h"), "ann"),
            "u%h/h%u/ann/%u/%x/%");
  EXPECT_EQ(tv::ssh_token_expand("%d/k", "/home/a%h", "db", std::nullopt, "ann"), "/home/a%h/k");
  // The home prefix of a "~/" path is not read for tokens, and a "~" that a token yields stays.
  auto h = resolve("User ~\nIdentityFile ~/%r\nIdentityFile %r/x\n", "db", "/home/a%u");
  EXPECT_EQ(h.identity_files, (std::vector<std::string>{"/home/a%u/~", "~/x"}));
}

// A bare "~" returns the home as given, trailing slash included. When a path follows, the slashes
// at the end of the home are dropped first, so "/home/ann//" does not leave a double slash. A
// backslash after the tilde counts as a separator, and "~bob" is left alone because only the own
// home is known.
TEST(SshTokens, TildeExpand) {
  EXPECT_EQ(tv::tilde_expand("~", "/home/ann/"), "/home/ann/");
  EXPECT_EQ(tv::tilde_expand("~/x", "/home/ann//"), "/home/ann/x");
  EXPECT_EQ(tv::tilde_expand("~\\x", "/home/ann"), "/home/ann/x");
  EXPECT_EQ(tv::tilde_expand("~bob/x", "/home/ann"), "~bob/x");
  EXPECT_EQ(tv::tilde_expand("", "/home/ann"), "");
  EXPECT_EQ(tv::tilde_expand("a/~/x", "/home/ann"), "a/~/x");
}

TEST(SshHostJson, KeysInOrderWithNulls) {
  tv::SshHost h;
  h.alias = h.hostname = "a";
  // Comparing the dumped text, not a Json value, pins the order of the keys too. Unset values are
  // written as null and not left out, so a reader finds the same keys for each host.
  EXPECT_EQ(tv::ssh_host_json(h).dump(),
            R"({"alias":"a","hostname":"a","port":22,"user":null,"identityFiles":[],"identitiesOnly":false,)"
            R"("proxyJump":null,"proxyCommand":null,"serverAliveInterval":null,"serverAliveCountMax":null})");
}

TEST(SshHostConnectCheck, ProxiesAreNotSupported) {
  // With both proxies set, the answer speaks of ProxyJump: it is reported ahead of ProxyCommand.
  auto jump = tv::ssh_host_connect_check(resolve("ProxyJump bastion\nProxyCommand nc\n", "x"));
  ASSERT_FALSE(jump.ok());
  EXPECT_EQ(tv::error_to_ui(jump.error())["kind"], "notSupported");
  EXPECT_EQ(tv::error_to_ui(jump.error())["message"], "ProxyJump (bastion), see DSK-009 is not supported yet");
  auto cmd = tv::ssh_host_connect_check(resolve("ProxyCommand nc %h\n", "x"));
  ASSERT_FALSE(cmd.ok());
  EXPECT_EQ(tv::error_to_ui(cmd.error())["message"], "ProxyCommand is not supported yet");
  // "none" was already resolved to null, so nothing stands in the way of connecting.
  EXPECT_TRUE(tv::ssh_host_connect_check(resolve("ProxyJump none\n", "x")).ok());
}

TEST(SshDefaultUser, Environment) {
  const char* old_username = std::getenv("USERNAME");
  const char* old_user = std::getenv("USER");
  // The values are copied before the first setenv, which may invalidate what getenv returned.
  // Afterwards the old pointers serve only to tell whether a variable was set.
  const std::string saved_username = old_username ? old_username : "";
  const std::string saved_user = old_user ? old_user : "";
  ::setenv("USERNAME", "", 1);
  ::setenv("USER", "bob", 1);
  // USERNAME is asked first, and being set is enough: its empty value wins over "bob". Only a
  // value that is not UTF-8 is passed over in favour of USER, and with neither set the answer is
  // "root".
  EXPECT_EQ(tv::default_ssh_user(), "");
  ::setenv("USERNAME", "\xff", 1);
  EXPECT_EQ(tv::default_ssh_user(), "bob");
  ::unsetenv("USERNAME");
  ::unsetenv("USER");
  EXPECT_EQ(tv::default_ssh_user(), "root");
  // A variable that was not set before needs no step here, since both have just been unset. The
  // checks above are EXPECT and not ASSERT, so a failure does not skip this restoring.
  if (old_username) ::setenv("USERNAME", saved_username.c_str(), 1);
  if (old_user) ::setenv("USER", saved_user.c_str(), 1);
}

// ---- files: the main config, Include, the text reader ----

class SshConfigFiles : public tvtest::Sandbox {
 protected:
  fs::path ssh() const { return home / ".ssh"; }
  // Reads the disk again at each call, so a test can rewrite its files and load once more. The
  // limit on included files stays at its default here.
  tv::ParsedSshConfig load() const { return tv::ssh_config_load(tv::ssh_config_path(home), home); }
};

// A config that does not exist is no failure: the answer still names the path where it would be
// and has empty lists.
TEST_F(SshConfigFiles, MissingOrEmptyConfig) {
  auto a = call("ssh_hosts");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, Json::parse(R"({"configPath":")" + (home / ".ssh/config").string() +
                                 R"(","hosts":[],"warnings":[]})"));
  write_text(ssh() / "config", "");
  EXPECT_EQ(call("ssh_hosts").value["hosts"], Json::array());
}

TEST_F(SshConfigFiles, SshHostsAnswersEveryAliasInOrder) {
  write_text(ssh() / "config",
             "Host web db\n  HostName %h.lan\nHost *\n  User admin\nMatch all\nHost db\n  Port 2\n");
  auto a = call("ssh_hosts");
  ASSERT_TRUE(a.ok) << a.value;
  // "Host *" adds no entry, and the second "Host db" adds its port to the existing one.
  ASSERT_EQ(a.value["hosts"].size(), 2u);
  EXPECT_EQ(a.value["hosts"][0]["alias"], "web");
  EXPECT_EQ(a.value["hosts"][0]["hostname"], "web.lan");
  EXPECT_EQ(a.value["hosts"][0]["user"], "admin");
  EXPECT_EQ(a.value["hosts"][1]["alias"], "db");
  EXPECT_EQ(a.value["hosts"][1]["port"], 2);
  EXPECT_EQ(a.value["warnings"],
            Json::array({(ssh() / "config").string() + ":5: Match blocks are not supported and were skipped"}));
}

TEST_F(SshConfigFiles, UnreadableMainFileIsAWarning) {
  // A folder in the place of the file gives the system's own error text; 21 is EISDIR on Linux.
  fs::create_directories(ssh() / "config");
  auto c = load();
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_EQ(c.warnings[0], (ssh() / "config").string() + ": Is a directory (os error 21)");
  fs::remove(ssh() / "config");
  // The byte 0xFF cannot occur in UTF-8, so the file is refused as a whole and the readable "Host
  // a" in front of it is not taken either.
  write_text(ssh() / "config", "Host a\xff\n");
  c = load();
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_TRUE(c.aliases.empty());
  // A FIFO is refused without waiting for a writer.
  fs::remove(ssh() / "config");
  ASSERT_EQ(::mkfifo((ssh() / "config").c_str(), 0600), 0);
  c = load();
  EXPECT_EQ(c.warnings, (std::vector<std::string>{(ssh() / "config").string() + ": not a regular file"}));
}

TEST_F(SshConfigFiles, ByteOrderMarkIsPartOfTheFirstKeyword) {
  // The mark sticks to "Host" and makes it an unknown keyword, so no block opens for "a".
  // ssh_config_text_read, which serves the editor, drops the mark instead.
  write_text(ssh() / "config", "\xEF\xBB\xBFHost a\nHost b\n");
  EXPECT_EQ(load().aliases, (std::vector<std::string>{"b"}));
}

TEST_F(SshConfigFiles, IncludeGlobRelativeToSshFolderInNameOrder) {
  // Relative names start from ~/.ssh, not from the working folder. The glob ignores letter case,
  // takes dot files and sorts by byte value: "." comes before "E", and capitals before small
  // letters, which puts Extra.CONF ahead of b.conf.
  write_text(ssh() / "config", "Include config.d/*.conf ~/.ssh/extra missing\nHost main\n");
  write_text(ssh() / "config.d/b.conf", "Host b\n  User from-b\n");
  write_text(ssh() / "config.d/Extra.CONF", "Host E\n");
  write_text(ssh() / "config.d/.hidden.conf", "Host hidden\n");
  write_text(ssh() / "config.d/skip.txt", "Host skip\n");
  fs::create_directories(ssh() / "config.d/dir.conf");
  write_text(ssh() / "extra", "Host extra\n");
  auto c = load();
  EXPECT_EQ(c.aliases, (std::vector<std::string>{"hidden", "E", "b", "extra", "main"}));
  // Only files that were really read are listed. The matching folder and the missing file appear
  // as warnings instead, and the loading goes on after each of them.
  EXPECT_EQ(c.includes, (std::vector<fs::path>{ssh() / "config.d/.hidden.conf", ssh() / "config.d/Extra.CONF",
                                                 ssh() / "config.d/b.conf", ssh() / "extra"}));
  EXPECT_EQ(c.warnings, (std::vector<std::string>{
                            (ssh() / "config.d/dir.conf").string() + ": Is a directory (os error 21)",
                            (ssh() / "missing").string() + ": No such file or directory (os error 2)"}));
}

TEST_F(SshConfigFiles, IncludeSplicesBlocksAndLaterLinesJoinTheLastBlock) {
  // The blocks come out as global, a, c, b. "User after" stands below the Include line, so it
  // lands in the block that is open by then, c, and not in a.
  write_text(ssh() / "config", "Host a\nInclude inc\n  User after\nHost b\n");
  write_text(ssh() / "inc", "Host c\n  Port 1\n");
  auto c = load();
  ASSERT_EQ(c.blocks.size(), 4u);
  EXPECT_EQ(c.blocks[2].patterns, (std::vector<std::string>{"c"}));
  EXPECT_EQ(c.blocks[2].directives,
            (std::vector<SshConfigDirective>{{"port", {"1"}}, {"user", {"after"}}}));
  // An Include inside a Match block is still followed.
  write_text(ssh() / "config", "Match all\nInclude inc\n");
  // The included "Host c" opens a block of its own, so its port applies although the Include line
  // stood in a skipped Match block.
  EXPECT_EQ(tv::ssh_host_resolve(load().blocks, "c", home, "u").port, 1);
}

// A glob that finds nothing is silent, whereas a plain name that is missing gives a warning.
TEST_F(SshConfigFiles, MissingGlobFolderGivesNothing) {
  write_text(ssh() / "config", "Include nowhere/*\nHost a\n");
  auto c = load();
  EXPECT_TRUE(c.warnings.empty());
  EXPECT_TRUE(c.includes.empty());
}

TEST_F(SshConfigFiles, SelfIncludeStopsAtDepthSixteen) {
  write_text(ssh() / "config", "Include config\nHost h\n");
  auto c = load();
  // The single one is the global block, which the nested readings do not add again. At depth 16
  // the Include line is refused once, and each level then goes on to its own "Host h".
  EXPECT_EQ(c.blocks.size(), 1u + 17u);  // parsed at depths 0 to 16
  EXPECT_EQ(c.aliases, (std::vector<std::string>{"h"}));
  EXPECT_EQ(c.includes, (std::vector<fs::path>{ssh() / "config"}));
  EXPECT_EQ(c.warnings, (std::vector<std::string>{(ssh() / "config").string() + ":1: Include nested too deep"}));
}

TEST_F(SshConfigFiles, AFileIncludedAgainIsListedOnceButReadEachTime) {
  // The same file under three spellings of one path, and a folder of many files named twice.
  write_text(ssh() / "config", "Include inc\nInclude ~/.ssh/inc " + ssh().string() +
                                   "//inc\nInclude many/*\nHost between\nInclude many/*\n");
  write_text(ssh() / "inc", "Host a\n  Port 1\n");
  std::vector<fs::path> expected{ssh() / "inc"};
  for (int i = 0; i < 1500; ++i) {
    char name[16];
    // The zero padding makes the order by name equal to the order by number, so the expected list
    // can be built in the same loop.
    std::snprintf(name, sizeof name, "f%04d", i);
    write_text(ssh() / "many" / name, std::string("Host ") + name + "\n");
    expected.push_back(ssh() / "many" / name);
  }
  // The limit is raised because this test reads 3003 included files, far more than the default
  // allows.
  auto c = tv::ssh_config_load(tv::ssh_config_path(home), home, 4096);
  EXPECT_TRUE(c.warnings.empty());
  EXPECT_EQ(c.include_reads, 3u + 2u * 1500u);
  EXPECT_EQ(c.includes, expected);
  // Every reading adds its blocks again: three of "a", two of each file of the folder.
  std::size_t a_blocks = 0, f0_blocks = 0;
  for (const auto& b : c.blocks) {
    // Each comparison adds 1 or 0, so the sums count the blocks with exactly that one pattern.
    a_blocks += b.patterns == std::vector<std::string>{"a"};
    f0_blocks += b.patterns == std::vector<std::string>{"f0000"};
  }
  EXPECT_EQ(a_blocks, 3u);
  EXPECT_EQ(f0_blocks, 2u);
  // "a", the 1500 folder files and "between". The second pass over the folder brings no new names,
  // so "between" stays last, at index 1501.
  EXPECT_EQ(c.aliases.size(), 1u + 1500u + 1u);
  EXPECT_EQ(c.aliases[1501], "between");
}

TEST_F(SshConfigFiles, MutuallyIncludingGlobsHitTheFileCap) {
  // Four files that each include all four would need 4^16 reads without a cap.
  for (const char* n : {"a", "b", "c", "d"}) write_text(ssh() / "loop" / n, "Include loop/*\nHost h\n");
  write_text(ssh() / "config", "Include loop/*\nInclude after\nHost end\n");
  write_text(ssh() / "after", "Host after\n");
  auto c = load();
  // Depth-first, so the deepest files warn about nesting before the cap ends it all.
  ASSERT_FALSE(c.warnings.empty());
  const std::string& last = c.warnings.back();
  EXPECT_NE(last.find(": Include stopped: more than 256 files"), std::string::npos) << last;
  // Searching backwards from position 0 tests for a prefix: the limit was reached inside one of
  // the loop files, not at a line of the main config.
  EXPECT_EQ(last.rfind((ssh() / "loop").string(), 0), 0u) << last;
  for (std::size_t i = 0; i + 1 < c.warnings.size(); ++i) {
    EXPECT_NE(c.warnings[i].find(": Include nested too deep"), std::string::npos) << c.warnings[i];
  }
  // The count equals the limit because the file that would have gone beyond it was not read. Those
  // reads come from only four different files, which is why the list of includes below has four
  // entries.
  EXPECT_EQ(c.include_reads, tv::kSshIncludeMaxFiles);
  // The expansion ended: later Include lines read nothing, plain lines still count.
  EXPECT_EQ(c.aliases, (std::vector<std::string>{"h", "end"}));
  EXPECT_EQ(c.includes.size(), 4u);
}

TEST_F(SshConfigFiles, IncludedBytesCap) {
  // Two files come to a little over 12 MiB and a third would make 18, beyond the 16 MiB allowed in
  // total. The third is left out whole, so even its short "Host h3" line is not taken. The filler
  // is one long comment line and adds nothing to the config.
  const std::string big(6 * 1024 * 1024, '#');
  for (const char* n : {"1", "2", "3"}) write_text(ssh() / "big" / n, "Host h" + std::string(n) + "\n" + big);
  write_text(ssh() / "config", "Include big/*\n");
  auto c = load();
  EXPECT_EQ(c.aliases, (std::vector<std::string>{"h1", "h2"}));
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_NE(c.warnings[0].find("16 MiB"), std::string::npos) << c.warnings[0];
}

TEST_F(SshConfigFiles, IncludeOfAFifoIsRefused) {
  fs::create_directories(ssh());
  ASSERT_EQ(::mkfifo((ssh() / "pipe").c_str(), 0600), 0);
  // The refused pipe costs only its own line; "Host a" after it is still read.
  write_text(ssh() / "config", "Include pipe\nHost a\n");
  auto c = load();
  EXPECT_EQ(c.warnings, (std::vector<std::string>{(ssh() / "pipe").string() + ": not a regular file"}));
  EXPECT_EQ(c.aliases, (std::vector<std::string>{"a"}));
}

TEST_F(SshConfigFiles, TextRead) {
  const fs::path p = ssh() / "config";
  auto missing = tv::ssh_config_text_read(p);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->exists);
  EXPECT_EQ(missing->text, "");

  // The editor's text has no byte order mark and plain LF ends. The crlf flag remembers what the
  // file had, so a later write can put it back.
  write_text(p, "\xEF\xBB\xBFHost a\r\nPort 1\r\n");
  auto crlf = tv::ssh_config_text_read(p);
  ASSERT_TRUE(crlf.ok());
  EXPECT_TRUE(crlf->exists);
  EXPECT_TRUE(crlf->crlf);
  EXPECT_EQ(crlf->text, "Host a\nPort 1\n");

  // A CR without an LF after it is not a line end and stays in the text as it is.
  write_text(p, "Host a\rb\n");
  auto lone = tv::ssh_config_text_read(p);
  ASSERT_TRUE(lone.ok());
  EXPECT_FALSE(lone->crlf);
  EXPECT_EQ(lone->text, "Host a\rb\n");

  // 1048576 bytes are exactly 1024 KiB, the largest size accepted; one byte more is refused.
  write_text(p, std::string(1048576, 'x'));
  EXPECT_TRUE(tv::ssh_config_text_read(p).ok());
  write_text(p, std::string(1048577, 'x'));
  auto big = tv::ssh_config_text_read(p);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(tv::error_to_ui(big.error())["message"], p.string() + " is larger than 1024 KiB");

  write_text(p, "Host \xff\n");
  auto bad = tv::ssh_config_text_read(p);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(tv::error_to_ui(bad.error()), Json::parse(R"({"kind":"other","message":")" + p.string() +
                                                       R"( is not UTF-8 text"})"));
  fs::remove(p);
  fs::create_directories(p);
  auto dir = tv::ssh_config_text_read(p);
  ASSERT_FALSE(dir.ok());
  // The reader's own refusals above have the kind "other", while an error from the system, as for
  // this folder, is "io".
  EXPECT_EQ(tv::error_to_ui(dir.error())["kind"], "io");
}

// ---- the resolver against OpenSSH's own, on the subset both understand ----

// `ssh -G` output as keyword -> values.
std::map<std::string, std::vector<std::string>> ssh_g(const fs::path& config, const std::string& alias) {
  std::map<std::string, std::vector<std::string>> out;
  // With -G the client prints the settings it would use and does not connect. Naming a file with
  // -F also keeps the system-wide config out of the comparison.
  const auto run = tvtest::run_tool({"ssh", "-G", "-F", config.string(), alias});
  // An empty map tells the caller that there is nothing to compare with.
  if (!run.started || run.status != 0) return out;
  std::size_t pos = 0;
  while (pos < run.out.size()) {
    std::size_t end = run.out.find('\n', pos);
    if (end == std::string::npos) end = run.out.size();
    const std::string line = run.out.substr(pos, end - pos);
    pos = end + 1;
    const auto sp = line.find(' ');
    // Only the first space separates keyword and value, so a path such as "/keys/with space" stays
    // whole. A repeated keyword such as identityfile collects its values in printed order.
    if (sp != std::string::npos) out[line.substr(0, sp)].push_back(line.substr(sp + 1));
  }
  return out;
}

TEST_F(SshConfigFiles, AgreesWithOpenSsh) {
  // The Include line and the keys use absolute paths, because ssh would look up relative ones in
  // the real user's folder and not in the sandbox.
  const fs::path inc = root / "inc.conf";
  write_text(inc, "Host inc*\n  Port 2022\n  User incuser\nHost *\n  ServerAliveCountMax 7\n");
  // First values win here as well: "IdentitiesOnly no" near the top reaches all hosts, so the
  // later "yes" for bastion has no effect, and "admin" from "Host * !bastion" beats "deploy" for
  // db. Both sides have to agree on that.
  const std::string config =
      "Include " + inc.string() + "\n"
      "IdentitiesOnly no\n"
      "Host web db\n"
      "  HostName %h.internal\n"
      "  IdentityFile /keys/one\n"
      "  IdentityFile \"/keys/with space\"\n"
      "Host * !bastion\n"
      "  User admin\n"
      "  ServerAliveInterval 15\n"
      "Host db\n"
      "  User deploy\n"
      "  Port 2200\n"
      "  IdentityFile /keys/two\n"
      "Host bastion\n"
      "  HostName 10.0.0.1\n"
      "  IdentitiesOnly yes\n"
      "Host jump-?\n"
      "  ProxyJump bastion\n"
      "Host pc\n"
      "  ProxyCommand nc %h %p\n"
      "Host web2\n"
      "  Port=2300\n"
      "Host late\n"
      "  HostName late.example\n";
  const fs::path cfg = root / "config";
  write_text(cfg, config);
  const auto parsed = tv::ssh_config_load(cfg, home);
  ASSERT_TRUE(parsed.warnings.empty());
  const std::string local = "localuser";
  // "jump-12" is one character too long for "jump-?", and "other" gets only what applies to all
  // hosts.
  for (const std::string alias : {"web", "db", "bastion", "jump-1", "jump-12", "pc", "web2", "inc1", "other",
                                  "late"}) {
    SCOPED_TRACE(alias);
    const auto mine = tv::ssh_host_resolve(parsed.blocks, alias, home, local);
    auto theirs = ssh_g(cfg, alias);
    if (theirs.empty()) GTEST_SKIP() << "the OpenSSH client is not installed";
    EXPECT_EQ(mine.hostname, theirs["hostname"].at(0));
    EXPECT_EQ(std::to_string(mine.port), theirs["port"].at(0));
    // ssh prints the login name when no User applies, as for bastion, while this resolver leaves
    // the user null, so there is nothing to compare.
    if (mine.user) {
      EXPECT_EQ(*mine.user, theirs["user"].at(0));
    }
    EXPECT_EQ(mine.identities_only ? "yes" : "no", theirs["identitiesonly"].at(0));
    // ssh prints its defaults, 0 for the interval and 3 for the count, where this resolver has
    // null.
    EXPECT_EQ(std::to_string(mine.server_alive_interval.value_or(0)), theirs["serveraliveinterval"].at(0));
    EXPECT_EQ(std::to_string(mine.server_alive_count_max.value_or(3)), theirs["serveralivecountmax"].at(0));
    EXPECT_EQ(mine.proxy_jump.value_or(""), theirs.count("proxyjump") ? theirs["proxyjump"].at(0) : "");
    EXPECT_EQ(mine.proxy_command.value_or(""), theirs.count("proxycommand") ? theirs["proxycommand"].at(0) : "");
    // Without an IdentityFile line ssh lists its own default keys, so the lists are comparable
    // only when the config names some.
    if (!mine.identity_files.empty()) {
      EXPECT_EQ(mine.identity_files, theirs["identityfile"]);
    }
  }
}

}  // namespace
