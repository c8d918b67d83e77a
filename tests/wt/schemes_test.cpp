/*
 * Checks the colour scheme list and its JSON form. Product and built-in schemes come first in a
 * fixed order, then imported and stored ones are merged in by name. Other tests write schemes to
 * JSON, read them back as objects or arrays, and check colour syntax and the renaming of old
 * product names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wt/schemes.hpp"

namespace {

using tv::Json;
using tv::Scheme;
using tv::SchemeSource;

// Changes a copy, so the colours not passed in stay those of the table entry; a later test expects
// its selectionBackground, #FFFFFF.
Scheme named(std::string name, std::string background = "#111111") {
  Scheme s = tv::builtin_schemes()[2];  // Vintage: every field set
  s.name = std::move(name);
  s.background = std::move(background);
  return s;
}

std::vector<std::string> names(const std::vector<tv::SchemeEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.scheme.name);
  return out;
}

// The order is part of the contract, and the tests here pick schemes by index.
TEST(WtSchemes, MergedListWithoutCustomSchemes) {
  auto list = tv::wt_schemes_merge({}, {});
  EXPECT_EQ(names(list), (std::vector<std::string>{"Tessivar Dark", "Tessivar Light", "Campbell",
                                                   "Campbell Powershell", "Vintage", "One Half Dark", "One Half Light",
                                                   "Solarized Dark", "Solarized Light", "Tango Dark", "Tango Light",
                                                   "Dark+", "CGA"}));
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The first two are the product's own schemes, the other eleven are built in.
    EXPECT_EQ(list[i].source, i < 2 ? SchemeSource::Ovd : SchemeSource::Builtin) << i;
  }
  // Spot checks of the tables against their published values.
  EXPECT_EQ(list[0].scheme.selectionBackground, "#3F3F46");
  EXPECT_EQ(list[1].scheme.brightWhite, "#FFFFFF");
  EXPECT_EQ(list[6].scheme.cursorColor, "#4F525D");
  EXPECT_EQ(list[12].scheme.selectionBackground, "#C1DEFF");
  EXPECT_EQ(list[11].scheme.yellow, "#E5E510");
}

TEST(WtSchemes, CustomSchemesJoinByName) {
  // A built-in name takes the custom colours in place; a product name is dropped; of two custom
  // schemes with one name the imported one wins over the stored copy.
  auto list = tv::wt_schemes_merge({named("Campbell", "#222222"), named("Tessivar Dark"), named("Mine", "#333333")},
                                   {named("Mine", "#444444"), named("Kept")});
  // 13 fixed schemes plus "Mine" and "Kept"; "Campbell" replaces colours in its old place and adds
  // no entry.
  ASSERT_EQ(list.size(), 15u);
  EXPECT_EQ(list[2].scheme.name, "Campbell");
  // The source stays built-in although the colours are the custom ones.
  EXPECT_EQ(list[2].source, SchemeSource::Builtin);
  EXPECT_EQ(list[2].scheme.background, "#222222");
  // Still the product's own background, not the #111111 that named() gave the custom scheme of
  // that name.
  EXPECT_EQ(list[0].scheme.background, "#09090B");
  EXPECT_EQ(list[13].scheme.name, "Mine");
  EXPECT_EQ(list[13].source, SchemeSource::User);
  EXPECT_EQ(list[13].scheme.background, "#333333");
  EXPECT_EQ(list[14].scheme.name, "Kept");
}

TEST(WtSchemes, JsonFormLeavesOutAbsentColours) {
  Scheme s = named("Plain");
  s.cursorColor.reset();
  s.selectionBackground.reset();
  const std::string text = tv::scheme_to_json(s).dump();
  EXPECT_EQ(text.find("cursorColor"), std::string::npos);
  EXPECT_EQ(text.find("selectionBackground"), std::string::npos);
  EXPECT_EQ(text.find("null"), std::string::npos);
  for (const Scheme& fixed : tv::product_schemes()) {
    Json j = tv::scheme_to_json(fixed);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The name, background, foreground, two optional colours and 16 palette colours. Their order
    // matters too, because the array form has no keys.
    EXPECT_EQ(keys.size(), 21u);
    EXPECT_EQ(keys[3], "cursorColor");
    EXPECT_EQ(keys[4], "selectionBackground");
  }
  Json entry = tv::scheme_entry_json({s, SchemeSource::User});
  // The source is added after the scheme's own keys.
  EXPECT_EQ((--entry.end()).key(), "source");
  EXPECT_EQ(entry["source"], "user");
}

// An empty return value means success; otherwise it is the error text. Null reads as an absent
// colour, and an unknown key is ignored.
TEST(WtSchemes, StoredFormReadsObjectsAndArrays) {
  Scheme s;
  Json obj = tv::scheme_to_json(named("X"));
  obj["cursorColor"] = nullptr;
  obj["extra"] = 5;
  EXPECT_EQ(tv::scheme_from_json(obj, s, "schemes[0]"), "");
  EXPECT_FALSE(s.cursorColor.has_value());
  EXPECT_EQ(s.selectionBackground, "#FFFFFF");

  // Builds the array form from the object's values in key order, leaving out the extra key so that
  // 21 values remain.
  Json arr = Json::array();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() != "extra") arr.push_back(it.value());
  }
  arr[1] = "not a colour";  // stored schemes keep any text
  EXPECT_EQ(tv::scheme_from_json(arr, s, "schemes[0]"), "");
  EXPECT_EQ(s.background, "not a colour");

  obj.erase("brightWhite");
  // The error names the missing key, so the user can find it in the file.
  EXPECT_NE(tv::scheme_from_json(obj, s, "schemes[0]").find("brightWhite"), std::string::npos);
  Json wrong = tv::scheme_to_json(named("X"));
  wrong["red"] = 5;
  EXPECT_NE(tv::scheme_from_json(wrong, s, "schemes[0]"), "");
  // One value short, 20 instead of 21, is an error and not a scheme with a gap.
  arr.erase(arr.size() - 1);
  EXPECT_NE(tv::scheme_from_json(arr, s, "schemes[0]"), "");
}

// A hash and then exactly 3, 6 or 8 hex digits in either case. Four digits are refused, and so is
// a trailing space, since nothing is trimmed here.
TEST(WtSchemes, ColourCheck) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"#abc", true},      {"#A1B2C3", true},  {"#aAbBcCdD", true}, {"#abcd", false},  {"#abcde", false},
      {"A1B2C3", false},   {"#A1B2CG", false}, {"#A1B2C3 ", false}, {"", false},       {"#", false},
      {"#1234567", false}, {"#A1B2C3D4E", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tv::is_valid_scheme_color(c.text), c.ok) << c.text;
}

// Only the exact old names are replaced, and changed tells the caller whether that happened.
// Another spelling comes back as it was, and no name stays no name.
TEST(WtSchemes, FormerProductNames) {
  auto dark = tv::wt_scheme_legacy_name(std::string("OVD Dark"));
  EXPECT_EQ(dark.name, "Tessivar Dark");
  EXPECT_TRUE(dark.changed);
  EXPECT_EQ(tv::wt_scheme_legacy_name(std::string("OVD Light")).name, "Tessivar Light");
  auto other_case = tv::wt_scheme_legacy_name(std::string("ovd dark"));
  EXPECT_EQ(other_case.name, "ovd dark");
  EXPECT_FALSE(other_case.changed);
  EXPECT_FALSE(tv::wt_scheme_legacy_name(std::nullopt).name.has_value());
}

}  // namespace
