/*
 * Covers the path from Windows Terminal's settings.json files to a list of colour schemes:
 * comments are stripped, the installs under a base folder are listed, and their schemes are
 * merged, with problems reported as warnings. The fixture builds a LocalAppData tree inside the
 * sandbox, and the tests write the settings files they need there. Some tests pass that folder
 * straight to the listing and the import; those that want wt_context_load to read it call
 * wt_set_base_folder first. That setting and the UI locale outlive a test, so the fixture resets
 * both.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "app/json.hpp"
#include "app/settings.hpp"
#include "support/sandbox.hpp"
#include "wt/context.hpp"

namespace {

namespace fs = std::filesystem;
using tv::Json;
using tvtest::write_text;

// Folder names under Packages; packaged() turns one into the path of that install's settings file.
const char* kStable = "Microsoft.WindowsTerminal_8wekyb3d8bbwe";
const char* kPreview = "Microsoft.WindowsTerminalPreview_8wekyb3d8bbwe";
const char* kCanary = "Microsoft.WindowsTerminalCanary_8wekyb3d8bbwe";

// Leaves out cursorColor and selectionBackground, the two colours a scheme may lack. The arguments
// enter the JSON unescaped, so a quote or backslash in them would change its structure.
std::string scheme_json(const std::string& name, const std::string& background = "#101010") {
  return R"({"name": ")" + name + R"(", "background": ")" + background +
         R"(", "foreground": "#EEEEEE", "black": "#000", "red": "#F00", "green": "#0F0", "yellow": "#FF0",
         "blue": "#00F", "purple": "#F0F", "cyan": "#0FF", "white": "#FFF", "brightBlack": "#888",
         "brightRed": "#F88", "brightGreen": "#8F8", "brightYellow": "#FF8", "brightBlue": "#88F",
         "brightPurple": "#F8F", "brightCyan": "#8FF", "brightWhite": "#FFF"})";
}

TEST(WtCommentStripper, RemovesCommentsAndTrailingCommas) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"{\"a\": 1, // note\n\"b\": [1, 2, ], }", "{\"a\": 1, \n\"b\": [1, 2 ] }"},
      {"[1, /* gone */ ]", "[1   ]"},
      {"[1 /* a */, 2]", "[1  , 2]"},
      {"{\"url\": \"http://x/*y*/\", \"q\": \"\\\"//\"}", "{\"url\": \"http://x/*y*/\", \"q\": \"\\\"//\"}"},
      {"[1,\n  /* last */\n]", "[1\n   \n]"},
      {"[1,,]", "[1,]"},
      {"[1] // end", "[1] "},
      {"[1] /* open", "[1] "},
      {"[1],", "[1],"},
      {"[1 / 2]", "[1 / 2]"},
      {"{\"a\":1\u3000,\u00a0}", "{\"a\":1\u3000\u00a0}"},
  };
  for (const Case& c : cases) EXPECT_EQ(tv::wt_strip_json_comments(c.in), c.out) << c.in;
}

class WtImport : public tvtest::Sandbox {
 protected:
  // The sandbox must be set up first, because root comes from it. The base folder is not
  // registered here, so a test that needs it in wt_context_load has to do that itself.
  void SetUp() override {
    Sandbox::SetUp();
    base = root / "LocalAppData";
    fs::create_directories(base);
  }
  // Clears what a test may have left in process-wide state before the sandbox goes, so the next
  // test does not start with this folder or an English locale.
  void TearDown() override {
    tv::wt_set_base_folder(std::nullopt);
    tv::set_ui_locale(tv::kRussian);
    Sandbox::TearDown();
  }
  fs::path packaged(const char* family) const { return base / "Packages" / family / "LocalState" / "settings.json"; }
  fs::path unpackaged() const { return base / "Microsoft" / "Windows Terminal" / "settings.json"; }
  fs::path base;
};

// A missing base folder is a normal state and not an error: the context loads, knows its store
// path and has no warnings.
TEST_F(WtImport, WithoutABaseFolderNothingIsRead) {
  auto cx = tv::wt_context_load();
  ASSERT_TRUE(cx);
  EXPECT_EQ(cx->store_path, data / "wt-profiles.json");
  EXPECT_FALSE(cx->base_folder);
  EXPECT_TRUE(cx->installs.empty());
  EXPECT_TRUE(cx->importedSchemes.empty());
  EXPECT_TRUE(cx->warnings.empty());
}

// A packaged install is listed as soon as its package folder exists, with hasSettings telling
// whether settings.json is a regular file. Files are created here in another order than expected,
// to show that the order does not depend on the disk.
TEST_F(WtImport, ListsInstallsInTableOrder) {
  write_text(unpackaged(), "{}");
  fs::create_directories(base / "Packages" / kCanary);  // no LocalState at all
  write_text(packaged(kStable), "{}");
  fs::create_directories(base / "Packages" / kPreview / "LocalState" / "settings.json");  // a folder, not a file
  // Labels are made while listing, so the locale has to be set before the call.
  tv::set_ui_locale(tv::kEnglish);
  auto list = tv::wt_installs(base);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].kind, "stable");
  EXPECT_EQ(list[0].label, "Windows Terminal");
  EXPECT_TRUE(list[0].hasSettings);
  EXPECT_EQ(list[0].settingsPath, packaged(kStable).string());
  EXPECT_EQ(list[1].kind, "preview");
  EXPECT_FALSE(list[1].hasSettings);
  EXPECT_EQ(list[2].kind, "canary");
  EXPECT_EQ(list[2].label, "Windows Terminal Canary");
  EXPECT_FALSE(list[2].hasSettings);
  EXPECT_EQ(list[3].kind, "unpackaged");
  EXPECT_EQ(list[3].label, "Windows Terminal (unpackaged)");
  tv::set_ui_locale(tv::kRussian);
  EXPECT_EQ(tv::wt_installs(base)[3].label, "Windows Terminal (без пакета)");
  std::vector<std::string> warnings;
  tv::wt_settings_schemes_import(list, warnings);
  EXPECT_TRUE(warnings.empty());  // installs without settings.json add no warning
  // Only the file goes and its folder stays, yet the entry disappears: the unpackaged install is
  // listed by its settings file, not by its folder.
  fs::remove(unpackaged());
  EXPECT_EQ(tv::wt_installs(base).size(), 3u);
  Json j = tv::wt_install_json(list[0]);
  EXPECT_EQ(j.dump(), R"({"kind":"stable","label":"Windows Terminal","settingsPath":")" +
                          packaged(kStable).string() + R"(","hasSettings":true})");
}

// One bad file or element does not stop the rest. In the stable file "Bad" has a five-digit
// colour, one name is blank and 7 is no scheme, which makes the 3 skipped; the second "Good" is a
// duplicate and is dropped without being counted.
TEST_F(WtImport, ProblemsBecomeWarnings) {
  write_text(packaged(kStable), "{\"schemes\": [" + scheme_json("Good") + ", " + scheme_json("Bad", "#12345") +
                                    ", " + scheme_json("   ") + ", 7, " + scheme_json("Good", "#999999") + "]}");
  write_text(packaged(kPreview), "not json at all");
  write_text(packaged(kCanary), "{\"schemes\": [" + scheme_json("Good", "#222222") + ", " + scheme_json("Other") + "]}");
  // These two leading bytes are not valid UTF-8, so the whole file is refused with a warning.
  write_text(unpackaged(), "\xff\xfe{}");
  tv::wt_set_base_folder(base);
  auto cx = tv::wt_context_load();
  ASSERT_TRUE(cx);
  ASSERT_EQ(cx->installs.size(), 4u);
  ASSERT_EQ(cx->importedSchemes.size(), 2u);
  EXPECT_EQ(cx->importedSchemes[0].name, "Good");
  EXPECT_EQ(cx->importedSchemes[0].background, "#101010");  // the stable install comes first
  EXPECT_EQ(cx->importedSchemes[1].name, "Other");
  // Warnings follow install order. Canary adds none, although its "Good" lost to the stable one.
  ASSERT_EQ(cx->warnings.size(), 3u);
  EXPECT_EQ(cx->warnings[0],
            packaged(kStable).string() + ": skipped 3 color scheme(s) with missing or invalid colors");
  // Only the path prefix is fixed; the next check asks for some text after the two characters ":
  // ".
  EXPECT_EQ(cx->warnings[1].rfind(packaged(kPreview).string() + ": ", 0), 0u);
  EXPECT_GT(cx->warnings[1].size(), packaged(kPreview).string().size() + 2);
  EXPECT_EQ(cx->warnings[2].rfind(unpackaged().string() + ": ", 0), 0u);
}

// The names all have four or six letters so that file sizes can be kept equal or changed on
// purpose, leaving one property to differ at a time.
TEST_F(WtImport, ASettingsFileIsReadOncePerVersion) {
  const fs::path file = packaged(kStable);
  auto with_scheme = [](const std::string& name) { return "{\"schemes\": [" + scheme_json(name) + "]}"; };
  write_text(file, with_scheme("Aaaa"));
  tv::wt_set_base_folder(base);
  auto names = [] {
    auto cx = tv::wt_context_load();
    // ASSERT_TRUE cannot be used here, since it returns void and this lambda returns a vector.
    EXPECT_TRUE(cx);
    std::vector<std::string> out;
    for (const auto& s : cx->importedSchemes) out.push_back(s.name);
    return out;
  };
  EXPECT_EQ(names(), std::vector<std::string>{"Aaaa"});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Truncating keeps the same file on disk. The stream is a temporary, closed at the end of its
  // statement, so the time is set after the last write and is not overwritten by it.
  auto rewrite_in_place = [&](const std::string& text, timespec mtime) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    const timespec times[2] = {st.st_atim, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  // The same size and modification time: the version already read, so the file is not read again.
  rewrite_in_place(with_scheme("Bbbb"), st.st_mtim);
  EXPECT_EQ(names(), std::vector<std::string>{"Aaaa"});
  EXPECT_EQ(names(), std::vector<std::string>{"Aaaa"});
  // A save changes the modification time: read again.
  timespec later = st.st_mtim;
  // A whole second, so the change shows even where the file system stores coarse times.
  later.tv_sec += 1;
  rewrite_in_place(with_scheme("Bbbb"), later);
  EXPECT_EQ(names(), std::vector<std::string>{"Bbbb"});
  // Or the size.
  rewrite_in_place(with_scheme("Cccccc"), later);
  EXPECT_EQ(names(), std::vector<std::string>{"Cccccc"});
  // Or another file is put in its place, even one of the same size and time.
  const fs::path next = file.string() + ".new";
  // "Dddddd" is as long as "Cccccc" and gets the same time, so after the rename only the file's
  // identity tells the two versions apart.
  write_text(next, with_scheme("Dddddd"));
  const timespec times[2] = {later, later};
  ASSERT_EQ(::utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
  fs::rename(next, file);
  EXPECT_EQ(names(), std::vector<std::string>{"Dddddd"});
}

TEST_F(WtImport, SchemeElementRules) {
  // Changes one key of a valid scheme. An empty value erases the key; otherwise the value is
  // parsed as JSON, so a string needs its own quotes.
  auto with = [](const std::string& key, const std::string& value) {
    Json j = Json::parse(scheme_json("S"));
    if (value.empty()) {
      j.erase(key);
    } else {
      j[key] = Json::parse(value);
    }
    return j.dump();
  };
  // Optional colours may be null or absent but not malformed. The 128-character limit counts the
  // name without outer spaces: 20 spaces plus 128 letters pass. The array form lists 21 values by
  // position, with the two nulls standing for the optional colours.
  struct Case {
    std::string element;
    bool accepted;
  } cases[] = {
      {with("brightWhite", ""), false},
      {with("red", "5"), false},
      {with("red", "\"#FF000\""), false},
      {with("red", "\"#ff0000AA\""), true},
      {with("cursorColor", "null"), true},
      {with("cursorColor", "\"#12\""), false},
      {with("selectionBackground", "\"#ABCDEF\""), true},
      {with("extraKey", "\"whatever\""), true},
      {with("name", "\"\""), false},
      {with("name", "\"a\\tb\""), false},
      {with("name", "\"" + std::string(128, 'n') + "\""), true},
      {with("name", "\"" + std::string(129, 'n') + "\""), false},
      {with("name", "\"  padded  \""), true},
      {with("name", "\"" + std::string(20, ' ') + std::string(128, 'n') + "\""), true},
      {"[\"Arr\", \"#000\", \"#FFF\", null, null, \"#000\", \"#000\", \"#000\", \"#000\", \"#000\", \"#000\", "
       "\"#000\", \"#000\", \"#000\", \"#000\", \"#000\", \"#000\", \"#000\", \"#000\", \"#000\", \"#000\"]",
       true},
      {"[\"Short\", \"#000\"]", false},
      {"\"Campbell\"", false},
  };
  for (const Case& c : cases) {
    write_text(unpackaged(), "{\"schemes\": [" + c.element + "]}");
    std::vector<std::string> warnings;
    auto schemes = tv::wt_settings_schemes_import(tv::wt_installs(base), warnings);
    EXPECT_EQ(schemes.size(), c.accepted ? 1u : 0u) << c.element;
    // A refused element gives exactly one warning, so nothing is dropped silently.
    EXPECT_EQ(warnings.size(), c.accepted ? 0u : 1u) << c.element;
  }
  // The name keeps its spaces; a repeated key reads as its last value, as Windows Terminal does.
  write_text(unpackaged(), "{\"schemes\": [" + with("name", "\"  padded  \"") + "], \"schemes\": [" +
                               scheme_json("Last") + "]}");
  std::vector<std::string> warnings;
  auto schemes = tv::wt_settings_schemes_import(tv::wt_installs(base), warnings);
  ASSERT_EQ(schemes.size(), 1u);
  EXPECT_EQ(schemes[0].name, "Last");
  write_text(unpackaged(), "{\"schemes\": [" + with("name", "\"  padded  \"") + "]}");
  schemes = tv::wt_settings_schemes_import(tv::wt_installs(base), warnings);
  ASSERT_EQ(schemes.size(), 1u);
  EXPECT_EQ(schemes[0].name, "  padded  ");
}

// Valid JSON without a schemes array counts as having no custom schemes, which is not a problem to
// report.
TEST_F(WtImport, OtherShapesGiveNoSchemesAndNoWarning) {
  for (const char* text : {"[]", "{}", "{\"schemes\": {}}", "{\"schemes\": null}", "\"text\"", "// only\n{\"a\": 1,}"}) {
    write_text(unpackaged(), text);
    std::vector<std::string> warnings;
    EXPECT_TRUE(tv::wt_settings_schemes_import(tv::wt_installs(base), warnings).empty()) << text;
    EXPECT_TRUE(warnings.empty()) << text;
  }
  // The stripper removes one of the two commas and the other still breaks the JSON. The file fails
  // as a whole, so even the valid "A" is lost and the warning is not the one about skipped
  // schemes.
  write_text(unpackaged(), "{\"schemes\": [" + scheme_json("A") + ",,]}");
  std::vector<std::string> warnings;
  EXPECT_TRUE(tv::wt_settings_schemes_import(tv::wt_installs(base), warnings).empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].find("skipped"), std::string::npos);
}

}  // namespace
