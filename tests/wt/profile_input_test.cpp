/*
 * Checks the validation of profile input from a user and its reading from JSON. A table starts
 * from a valid SSH or command profile, changes one thing and names the expected message, or none.
 * Further tests cover the cleaned-up profile that a successful validation returns and the two JSON
 * shapes that from_json accepts. Validation reports a bad value through its result, while
 * from_json throws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/error.hpp"
#include "wt/profile_input.hpp"

namespace {

using tv::Json;
using tv::ProfileInput;
using tv::ProfileKind;

// Repeats a whole string, which the std::string fill constructor cannot do for a character of
// several bytes.
std::string rep(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The smallest valid SSH profile. Cases change a copy of it, so an error can only come from the
// change.
ProfileInput ssh(std::string host = "web") {
  ProfileInput p;
  p.name = "web";
  p.kind = ProfileKind::Ssh;
  p.host = std::move(host);
  return p;
}

// The command counterpart of ssh(); std::nullopt gives a profile whose command is missing, as
// opposed to blank.
ProfileInput command(std::optional<std::string> line = std::string("pwsh.exe -NoLogo")) {
  ProfileInput p;
  p.name = "PS";
  p.kind = ProfileKind::Command;
  p.commandline = std::move(line);
  return p;
}

// Takes the profile by value and returns the changed copy, so a case fits in one expression of the
// table.
template <class F>
ProfileInput with(ProfileInput p, F f) {
  f(p);
  return p;
}

// The messages are compared in full, so a change of wording in the validator has to be repeated
// here. The limits in the texts are the ones the cases probe from both sides.
const std::string kName = "profile name: 1–64 characters, no control characters";
const std::string kCommandRequired = "command is required";
const std::string kCommand = "command: up to 1024 characters on one line";
const std::string kDirectory = "starting directory";
const std::string kHostRequired = "SSH host is required";
const std::string kHost = "SSH host alias";
const std::string kIcon = "icon must be an emoji";
const std::string kScheme = "color scheme name";
const std::string kTab = "tab color must be #RRGGBB";
const std::string kFont = "font name";
const std::string kSize = "font size must be 4–72";

// The heart becomes an emoji with the variation selector after it; the selector is invisible and
// counts as no icon by itself.
const std::string kHeart = "\xE2\x9D\xA4";  // U+2764
const std::string kVs16 = "\xEF\xB8\x8F";   // U+FE0F
const std::string kRocket = "\xF0\x9F\x9A\x80";

// Holds a complete input instead of a change to one, so SSH and command profiles share a table.
struct Case {
  const char* what;
  ProfileInput in;
  std::string error;  // empty: passes
};

// Lengths count characters, not bytes: 64 two-byte letters are 128 bytes and pass, and 16 rockets
// are 64 bytes and pass. Most limits have a case on the last allowed value and one just past it,
// such as 1024 and 1025 for the command.
std::vector<Case> cases() {
  // Blank text is judged after trimming: a blank command or host counts as missing, and a blank
  // icon as no icon. A host may not begin with a dash, since ssh would read it as an option. Font
  // sizes 4 and 72 are both allowed, and NaN and infinity must be refused as well. When several
  // fields are wrong, the first rule decides the message, so an empty name hides a bad host.
  return {
      {"64 two-byte letters", with(ssh(), [](auto& p) { p.name = rep("\xD0\xB6", 64); }), ""},
      {"65 letters", with(ssh(), [](auto& p) { p.name = std::string(65, 'n'); }), kName},
      {"name of spaces", with(ssh(), [](auto& p) { p.name = "   "; }), kName},
      {"name with a tab", with(ssh(), [](auto& p) { p.name = "a\tb"; }), kName},
      {"name with C1 control", with(ssh(), [](auto& p) { p.name = "a\xC2\x85z"; }), kName},
      {"name before the host rule", with(ssh("-bad"), [](auto& p) { p.name = ""; }), kName},
      {"command 1024", command(std::string(1024, 'c')), ""},
      {"command 1025", command(std::string(1025, 'c')), kCommand},
      {"command with line feed", command(std::string("a\nb")), kCommand},
      {"command with tab", command(std::string("a\tb")), kCommand},
      {"command missing", command(std::nullopt), kCommandRequired},
      {"command blank", command(std::string(" \t ")), kCommandRequired},
      {"directory 1025", with(command(), [](auto& p) { p.startingDirectory = std::string(1025, 'd'); }), kDirectory},
      {"directory with CR", with(command(), [](auto& p) { p.startingDirectory = "C:\\a\rb"; }), kDirectory},
      {"command ignores host", with(command(), [](auto& p) { p.host = "-not checked-"; }), ""},
      {"ssh ignores command", with(ssh(), [](auto& p) {
         // Too long and full of line feeds, so it would fail if the SSH kind looked at the
         // command.
         p.commandline = std::string(5000, '\n');
         p.startingDirectory = "\t";
       }), ""},
      {"host 255", ssh(std::string(255, 'h')), ""},
      {"host 256", ssh(std::string(256, 'h')), kHost},
      {"host dash", ssh("-oProxyCommand"), kHost},
      {"host space", ssh("a b"), kHost},
      {"host slash", ssh("a/b"), kHost},
      {"host non-ASCII", ssh("h\xC3\xA9"), kHost},
      {"host user at port", ssh("deploy@web.example.com:2222"), ""},
      {"host IPv6", ssh("[2001:db8::1]"), ""},
      {"host underscore", ssh("a_b"), ""},
      {"host percent plus", ssh("a%b+c.d"), ""},
      {"host blank", ssh("  "), kHostRequired},
      {"icon heart with VS16", with(ssh(), [](auto& p) { p.icon = kHeart + kVs16; }), ""},
      {"icon VS16 alone", with(ssh(), [](auto& p) { p.icon = kVs16; }), kIcon},
      {"icon spaces", with(ssh(), [](auto& p) { p.icon = "   "; }), ""},
      {"16 rockets", with(ssh(), [](auto& p) { p.icon = rep(kRocket, 16); }), ""},
      {"17 rockets", with(ssh(), [](auto& p) { p.icon = rep(kRocket, 17); }), kIcon},
      {"icon letter", with(ssh(), [](auto& p) { p.icon = kRocket + "a"; }), kIcon},
      {"icon dot", with(ssh(), [](auto& p) { p.icon = kRocket + "."; }), kIcon},
      {"icon inner space", with(ssh(), [](auto& p) { p.icon = kRocket + " " + kRocket; }), kIcon},
      {"scheme 128", with(ssh(), [](auto& p) { p.colorScheme = std::string(128, 's'); }), ""},
      {"scheme 129", with(ssh(), [](auto& p) { p.colorScheme = std::string(129, 's'); }), kScheme},
      {"tab lower", with(ssh(), [](auto& p) { p.tabColor = "#aabbcc"; }), ""},
      {"tab short", with(ssh(), [](auto& p) { p.tabColor = "#abc"; }), kTab},
      {"tab eight", with(ssh(), [](auto& p) { p.tabColor = "#aabbccdd"; }), kTab},
      {"tab no hash", with(ssh(), [](auto& p) { p.tabColor = "aabbcc"; }), kTab},
      {"font quote", with(ssh(), [](auto& p) { p.fontFace = "Cascadia \"Mono\""; }), kFont},
      {"font 65", with(ssh(), [](auto& p) { p.fontFace = std::string(65, 'f'); }), kFont},
      {"size 4", with(ssh(), [](auto& p) { p.fontSize = 4; }), ""},
      {"size 12.5", with(ssh(), [](auto& p) { p.fontSize = 12.5; }), ""},
      {"size 72", with(ssh(), [](auto& p) { p.fontSize = 72; }), ""},
      {"size 3.5", with(ssh(), [](auto& p) { p.fontSize = 3.5; }), kSize},
      {"size 72.5", with(ssh(), [](auto& p) { p.fontSize = 72.5; }), kSize},
      {"size NaN", with(ssh(), [](auto& p) { p.fontSize = std::nan(""); }), kSize},
      {"size infinite", with(ssh(), [](auto& p) { p.fontSize = std::numeric_limits<double>::infinity(); }), kSize},
      {"icon before scheme", with(ssh(), [](auto& p) {
         // Both fields break their rules; the expected message fixes the order, with the icon
         // checked before the scheme.
         p.icon = "x";
         p.colorScheme = std::string(200, 's');
       }), kIcon},
  };
}

// The id is passed separately from the input and plays no part in these rules.
TEST(WtProfileValidate, Rules) {
  for (const Case& c : cases()) {
    auto r = tv::wt_profile_validate(c.in, "id-1");
    if (c.error.empty()) {
      // The message is built only when the check fails, so error() is not called on a successful
      // result.
      EXPECT_TRUE(r) << c.what << ": " << tv::error_display(r.error());
    } else if (r) {
      ADD_FAILURE() << c.what << " passed";
    } else {
      // All the rules share this one kind and the "invalid name: " prefix, also for fields such as
      // the font size. Only the text after the prefix tells them apart.
      EXPECT_EQ(tv::error_kind(r.error()), "invalidName") << c.what;
      EXPECT_EQ(tv::error_display(r.error()), "invalid name: " + c.error) << c.what;
    }
  }
}

// Validation also cleans up: outer white space goes, the heart loses its variation selector, the
// tab colour becomes upper case and a blank font becomes absent. Fields of the other kind are
// dropped even when filled in, so a stored profile does not carry both a host and a command.
TEST(WtProfileValidate, Normalises) {
  auto r = tv::wt_profile_validate(with(ssh("  web  "), [](auto& p) {
                                     p.name = "\t web \n";
                                     p.commandline = "dropped";
                                     p.startingDirectory = "dropped";
                                     p.icon = " " + kHeart + kVs16 + " ";
                                     p.tabColor = " #a1b2c3 ";
                                     p.fontFace = "  ";
                                     p.colorScheme = " Campbell ";
                                   }),
                                   "id-7");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "id-7");
  EXPECT_EQ(r->name, "web");
  EXPECT_EQ(r->host, "web");
  EXPECT_FALSE(r->commandline);
  EXPECT_FALSE(r->startingDirectory);
  EXPECT_EQ(r->icon, kHeart);
  EXPECT_EQ(r->tabColor, "#A1B2C3");
  EXPECT_FALSE(r->fontFace);
  EXPECT_EQ(r->colorScheme, "Campbell");
  // The reverse direction: a command profile loses its host.
  auto c = tv::wt_profile_validate(with(command(std::string(" cmd.exe ")), [](auto& p) { p.host = "web"; }), "id");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->host);
  EXPECT_EQ(c->commandline, "cmd.exe");
}

// The kind may be a plain string or an object with the kind as its key and null as its value.
// Unknown keys are ignored, and a null id reads as absent.
TEST(WtProfileInput, ReadsObjectsAndArrays) {
  ProfileInput p;
  tv::from_json(Json::parse(R"({"name": "n", "kind": {"command": null}, "commandline": "x", "unknown": 1,
                                 "fontSize": 12, "id": null})"),
                p);
  EXPECT_EQ(p.kind, ProfileKind::Command);
  EXPECT_FALSE(p.id);
  EXPECT_EQ(p.fontSize, 12.0);
  // Values by position, 11 in all, with the id first, the host fourth and the font size last.
  tv::from_json(Json::parse(R"(["id", "n", "ssh", "h", null, null, null, null, null, null, 13.5])"), p);
  EXPECT_EQ(p.id, "id");
  EXPECT_EQ(p.host, "h");
  EXPECT_EQ(p.fontSize, 13.5);
  // Name and kind are required, a value of the wrong type is not converted, so "12" is no font
  // size, and an array must not be cut short. A bare string is neither of the two shapes.
  const char* bad[] = {
      R"({"kind": "ssh"})",
      R"({"name": "n"})",
      R"({"name": "n", "kind": "telnet"})",
      R"({"name": 5, "kind": "ssh"})",
      R"({"name": "n", "kind": "ssh", "host": 5})",
      R"({"name": "n", "kind": "ssh", "fontSize": "12"})",
      R"(["id", "n", "ssh"])",
      R"("text")",
  };
  for (const char* text : bad) EXPECT_THROW(tv::from_json(Json::parse(text), p), std::invalid_argument) << text;
}

}  // namespace
