// The wt_ commands through the dispatcher, against fixture folders laid out as Windows lays out
// Windows Terminal's installs (the base folder is injected; on Linux it is never known).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.hpp"
#include "fs/unprivileged.hpp"
#include "support/sandbox.hpp"
#include "wt/commands.hpp"
#include "wt/context.hpp"
#include "wt/fragment.hpp"

namespace {

namespace fs = std::filesystem;
using tv::Json;
using tvtest::read_text;
using tvtest::write_text;

// The path comes from the build, so the tests find the fixtures from any working folder.
fs::path fixtures() { return fs::path(TV_SOURCE_DIR) / "tests" / "fixtures" / "wt"; }

// The null id asks for a new profile; a test that wants to replace one sets the id afterwards.
Json ssh_input(const std::string& name, const std::string& host) {
  return Json{{"id", nullptr}, {"name", name}, {"kind", "ssh"}, {"host", host}};
}

// Runs commands through the dispatcher in a sandbox. Without use_base() the base folder is
// unknown, as on Linux; with it, the commands see a copy of the fixture installs, which a test may
// change freely.
class WtCommands : public tvtest::Sandbox {
 protected:
  void TearDown() override {
    // The base folder and the environment belong to the whole process, so both are reset here, or
    // the next test would see this one's installs.
    tv::wt_set_base_folder(std::nullopt);
    if (had_root_) {
      ::setenv("SystemRoot", old_root_.c_str(), 1);
    } else {
      ::unsetenv("SystemRoot");
    }
    Sandbox::TearDown();
  }
  // Copies the fixture base folder and makes it Windows Terminal's.
  void use_base() {
    base = root / "LocalAppData";
    fs::copy(fixtures() / "base", base, fs::copy_options::recursive);
    tv::wt_set_base_folder(base);
    // The old value is kept before it is replaced. SystemRoot then leads into the sandbox, where
    // no ssh.exe exists until a test writes one, so a real one cannot be found there.
    if (const char* r = std::getenv("SystemRoot")) {
      had_root_ = true;
      old_root_ = r;
    }
    ::setenv("SystemRoot", (root / "Windows").c_str(), 1);
  }
  fs::path store() const { return data / "wt-profiles.json"; }
  // The fragment paths follow from the base folder, so they mean something only after use_base().
  fs::path fragment() const { return tv::wt_fragment_path(base); }
  fs::path legacy() const { return tv::wt_legacy_fragment_path(base); }

  // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. The test
  // goes on after a failure, with the error as the answer.
  Json ok(const std::string& name, Json args = Json::object()) {
    tv::Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
    return a.value;
  }
  Json failure(const std::string& name, Json args) {
    tv::Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << ": " << a.value.dump();
    return a.value;
  }

  fs::path base;

 private:
  bool had_root_ = false;
  std::string old_root_;
};

TEST_F(WtCommands, OnLinuxNothingOfWindowsTerminalIsKnown) {
  // The store does not depend on an install, so its profiles and schemes are still listed here,
  // while everything found through the base folder is empty or null.
  write_text(store(), read_text(fixtures() / "store.json"));
  Json s = ok("wt_state");
  EXPECT_EQ(s["supported"], false);
  EXPECT_EQ(s["installs"], Json::array());
  EXPECT_TRUE(s["fragmentPath"].is_null());
  EXPECT_TRUE(s["wtPath"].is_null());
  EXPECT_TRUE(s["sshPath"].is_null());
  EXPECT_EQ(s["warnings"], Json::array());
  // The keys are collected in the order of the answer, without sorting, so this checks their order
  // too.
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"supported", "installs", "fragmentPath", "wtPath", "sshPath", "profiles",
                                            "schemes", "warnings"}));
  ASSERT_EQ(s["profiles"].size(), 3u);
  const Json& web = s["profiles"][0];
  // The command is derived and not stored: for ssh it is "ssh.exe " and the host text as given,
  // port included. Fields without a value are null and not left out.
  EXPECT_EQ(web.dump(), R"({"id":"3f0c9a52-2d1e-4c6b-9a0e-5b7d1c2e4f60","name":"web","kind":"ssh",)"
                        R"("host":"deploy@web.example.com:2222","commandline":null,"startingDirectory":null,)"
                        R"("icon":"🚀","colorScheme":"Tessivar Dark","tabColor":"#46A758","fontFace":null,)"
                        R"("fontSize":12.0,"guid":"{0bc953f1-3524-5716-a403-2112f29da617}",)"
                        R"("command":"ssh.exe deploy@web.example.com:2222"})");
  EXPECT_EQ(s["profiles"][1]["command"], "pwsh.exe -NoLogo");
  // The stored custom schemes join the 13 fixed ones (no install is read here).
  ASSERT_EQ(s["schemes"].size(), 15u);
  EXPECT_EQ(s["schemes"][13]["name"], "Old Theme");
  EXPECT_EQ(s["schemes"][14]["name"], "Night Owl");
  EXPECT_EQ(s["schemes"][14]["source"], "user");

  // Without a base folder the command ends before the id is looked up, so even an unknown id gets
  // notSupported. With a base the id comes first, as the test of wt_open further down shows.
  Json open = failure("wt_open", {{"id", "no such id"}});
  EXPECT_EQ(open, (Json{{"kind", "notSupported"}, {"message", "Windows Terminal is not supported yet"}}));
}

TEST_F(WtCommands, SaveOnLinuxWritesOnlyTheStore) {
  // Every path in the sandbox is listed before and after the save, so a temporary file left
  // behind, or a fragment, would show up as added.
  const std::vector<std::string> before = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root)) names.push_back(e.path().string());
    return names;
  }();
  Json s = ok("wt_profile_save", {{"profile", ssh_input("web", "web")}});
  EXPECT_EQ(s["warnings"], Json::array());
  ASSERT_EQ(s["profiles"].size(), 1u);
  const std::string id = s["profiles"][0]["id"];
  EXPECT_EQ(id.size(), 36u);
  // In uuid text the version digit stands at index 14, after 8 digits, a hyphen, 4 digits and a
  // hyphen; 4 means a random one.
  EXPECT_EQ(id[14], '4');
  for (char c : id) EXPECT_FALSE(c >= 'A' && c <= 'Z');
  std::vector<std::string> added;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (std::find(before.begin(), before.end(), e.path().string()) == before.end()) added.push_back(e.path().string());
  }
  EXPECT_EQ(added, std::vector<std::string>{store().string()});
  EXPECT_EQ(tvtest::file_mode(store()), 0600u);
}

TEST_F(WtCommands, SavesCreateAndReplaceInPlace) {
  Json s = ok("wt_profile_save", {{"profile", ssh_input("a", "a")}});
  // The same input sent twice makes two profiles: without an id nothing is matched by name or
  // host.
  s = ok("wt_profile_save", {{"profile", ssh_input("a", "a")}});
  s = ok("wt_profile_save", {{"profile", ssh_input("c", "c")}});
  ASSERT_EQ(s["profiles"].size(), 3u);
  EXPECT_NE(s["profiles"][0]["id"], s["profiles"][1]["id"]);
  const std::string second = s["profiles"][1]["id"];
  const std::string guid = s["profiles"][1]["guid"];

  // A save with an id keeps the place in the list and the guid, even though name and host both
  // change, so neither can be an input to the guid. The colour is stored in capitals.
  Json changed = ssh_input("renamed", "b");
  changed["id"] = second;
  changed["tabColor"] = "#abcdef";
  s = ok("wt_profile_save", {{"profile", changed}});
  ASSERT_EQ(s["profiles"].size(), 3u);
  EXPECT_EQ(s["profiles"][1]["name"], "renamed");
  EXPECT_EQ(s["profiles"][1]["tabColor"], "#ABCDEF");
  EXPECT_EQ(s["profiles"][1]["guid"], guid);

  // An unknown id fails before any value is looked at; ids are not trimmed.
  Json unknown = ssh_input("", "");
  unknown["id"] = "nope";
  EXPECT_EQ(failure("wt_profile_save", {{"profile", unknown}}),
            (Json{{"kind", "other"}, {"message", "no profile nope"}}));
  unknown["id"] = " " + second;
  EXPECT_EQ(failure("wt_profile_save", {{"profile", unknown}})["message"], "no profile  " + second);

  // A profile left out of a save loses the fields not sent.
  changed.erase("tabColor");
  s = ok("wt_profile_save", {{"profile", changed}});
  EXPECT_TRUE(s["profiles"][1]["tabColor"].is_null());
}

TEST_F(WtCommands, RepeatedIdsReplaceTheFirst) {
  write_text(store(), R"({"profiles": [
    {"id": "same", "name": "one", "kind": "ssh", "host": "a"},
    {"id": "same", "name": "two", "kind": "ssh", "host": "b"}]})");
  // Repeated ids in the store are kept and not merged. The save stops at the first match, so "one"
  // becomes "new" and "two" stays behind it.
  Json in = ssh_input("new", "c");
  in["id"] = "same";
  Json s = ok("wt_profile_save", {{"profile", in}});
  ASSERT_EQ(s["profiles"].size(), 2u);
  EXPECT_EQ(s["profiles"][0]["name"], "new");
  EXPECT_EQ(s["profiles"][1]["name"], "two");
}

TEST_F(WtCommands, BadInputChangesNothing) {
  write_text(store(), read_text(fixtures() / "store.json"));
  // Each refusal must come before the store is written, so the file is compared with this copy
  // after all of them.
  const std::string before = read_text(store());
  Json in = ssh_input("x", "x");
  in["colorScheme"] = "No Such Scheme";
  EXPECT_EQ(failure("wt_profile_save", {{"profile", in}}),
            (Json{{"kind", "invalidName"}, {"message", "invalid name: unknown color scheme No Such Scheme"}}));
  // The scheme is made valid first, so that the next error can only come from the icon.
  in["colorScheme"] = "Campbell";
  // This is U+FE0F, a variation selector: it is used in emoji sequences but is no emoji on its
  // own.
  in["icon"] = "\xEF\xB8\x8F";
  EXPECT_EQ(failure("wt_profile_save", {{"profile", in}}),
            (Json{{"kind", "invalidName"}, {"message", "invalid name: icon must be an emoji"}}));
  // Arguments that do not fit are refused by the dispatcher with a plain text.
  Json missing_name = Json{{"kind", "ssh"}, {"host", "x"}};
  Json text = failure("wt_profile_save", {{"profile", missing_name}});
  // The shape tells who refused: the dispatcher answers with a plain string, a command with an
  // object of kind and message.
  ASSERT_TRUE(text.is_string());
  EXPECT_EQ(text.get<std::string>().rfind("invalid args `profile` for command `wt_profile_save`: ", 0), 0u) << text;
  EXPECT_TRUE(failure("wt_profile_save", Json::object()).is_string());
  EXPECT_TRUE(failure("wt_profile_delete", {{"id", 5}}).is_string());
  EXPECT_EQ(read_text(store()), before);

  // A store that does not parse fails every command and stays as it was.
  write_text(store(), "{\"profiles\": [],}");
  // The comma before the closing brace makes the store invalid JSON. Even a delete of an unknown
  // id has to read the store first, so it fails too, and the message starts with the store's path.
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"wt_state", Json::object()}, {"wt_profile_save", {{"profile", ssh_input("x", "x")}}},
           {"wt_profile_delete", {{"id", "x"}}}}) {
    Json e = failure(name, args);
    EXPECT_EQ(e["kind"], "other") << name;
    EXPECT_EQ(e["message"].get<std::string>().rfind(store().string() + ": ", 0), 0u) << e;
  }
  EXPECT_EQ(read_text(store()), "{\"profiles\": [],}");
}

TEST_F(WtCommands, LegacySchemeNamesAreMappedOnSave) {
  Json in = ssh_input("x", "x");
  // A former scheme name is accepted as input, but the current name is what gets stored.
  in["colorScheme"] = "OVD Light";
  Json s = ok("wt_profile_save", {{"profile", in}});
  EXPECT_EQ(s["profiles"][0]["colorScheme"], "Tessivar Light");
}

TEST_F(WtCommands, ExportMatchesTheFixtureByteForByte) {
  use_base();
  write_text(store(), read_text(fixtures() / "store.json"));
  // The UI language is shared by the whole process, so it is set for this one command and changed
  // again right after it.
  tv::set_ui_locale(tv::kEnglish);
  // Deleting an id that is not stored is no error and still rewrites the store and exports the
  // fragment. That makes it a way to run the export without changing a profile.
  Json s = ok("wt_profile_delete", {{"id", "not stored"}});
  tv::set_ui_locale(tv::kRussian);

  EXPECT_EQ(read_text(fragment()), read_text(fixtures() / "expected" / "tessivar.json"));
  EXPECT_EQ(read_text(store()), read_text(fixtures() / "expected" / "wt-profiles.json"));
  EXPECT_EQ(tvtest::file_mode(fragment()), 0644u);
  // umask can only be read by setting it, so the value is put back at once. The fragment's folder
  // has the default mode less this mask, while the fragment itself is 0644, unlike the store,
  // which is 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(tvtest::file_mode(fragment().parent_path()), 0777u & ~mask);
  // The export also removes the legacy fragment, and its folder once that is empty.
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_FALSE(fs::exists(legacy().parent_path()));

  EXPECT_EQ(s["supported"], true);
  EXPECT_EQ(s["fragmentPath"], fragment().string());
  EXPECT_EQ(s["wtPath"], (base / "Microsoft" / "WindowsApps" / "wt.exe").string());
  EXPECT_TRUE(s["sshPath"].is_null());
  ASSERT_EQ(s["installs"].size(), 2u);
  EXPECT_EQ(s["installs"][0]["kind"], "stable");
  EXPECT_EQ(s["installs"][1]["label"], "Windows Terminal (unpackaged)");
  const std::string stable = s["installs"][0]["settingsPath"];
  const std::string unpackaged = s["installs"][1]["settingsPath"];
  // A bad scheme does not spoil its install: the other schemes are imported, and each install adds
  // one warning that starts with its settings path.
  EXPECT_EQ(s["warnings"], (Json{stable + ": skipped 1 color scheme(s) with missing or invalid colors",
                                 unpackaged + ": skipped 1 color scheme(s) with missing or invalid colors"}));
  // Imported: Night Owl (from the stable install, not the stored copy), Campbell's colours in
  // place, Paper from the unpackaged install.
  ASSERT_EQ(s["schemes"].size(), 15u);
  // The 15 are the 13 fixed ones, Night Owl and Paper. Campbell is recoloured in its own place and
  // adds none, and the stored Old Theme was dropped by the delete, as no profile names it.
  EXPECT_EQ(s["schemes"][2]["name"], "Campbell");
  EXPECT_EQ(s["schemes"][2]["source"], "builtin");
  EXPECT_EQ(s["schemes"][2]["background"], "#101010");
  EXPECT_FALSE(s["schemes"][2].contains("cursorColor"));
  EXPECT_EQ(s["schemes"][13]["name"], "Night Owl");
  EXPECT_EQ(s["schemes"][13]["cursorColor"], "#80A4C2");
  EXPECT_EQ(s["schemes"][14]["name"], "Paper");
  EXPECT_FALSE(s["schemes"][14].contains("cursorColor"));
  EXPECT_EQ(s["schemes"][14]["selectionBackground"], "#BBBBBB");
  // The guid in the state is the one in the fragment.
  Json written = Json::parse(read_text(fragment()));
  // The guid links a listed profile to its entry in the fragment, so the two must not be computed
  // differently.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s["profiles"][i]["guid"], written["profiles"][i]["guid"]);
}

TEST_F(WtCommands, CustomSchemesLiveWhileAProfileNamesThem) {
  use_base();
  Json a = ssh_input("a", "a");
  a["colorScheme"] = "Paper";
  Json s = ok("wt_profile_save", {{"profile", a}});
  // Reads the file again on each call, so every check sees what the last command wrote.
  auto stored = [&] { return Json::parse(read_text(store()))["schemes"]; };
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0]["name"], "Paper");
  EXPECT_FALSE(stored()[0].contains("cursorColor"));
  Json b = ssh_input("b", "b");
  b["colorScheme"] = "Paper";
  s = ok("wt_profile_save", {{"profile", b}});
  // The second profile shares the copy made for the first.
  EXPECT_EQ(stored().size(), 1u);
  // The fragment carries the product schemes and the stored copy, never a built-in.
  Json frag = Json::parse(read_text(fragment()));
  ASSERT_EQ(frag["schemes"].size(), 3u);
  EXPECT_EQ(frag["schemes"][2]["name"], "Paper");

  // A stored copy stays as it was even when the install's scheme changes.
  const fs::path unpackaged = base / "Microsoft" / "Windows Terminal" / "settings.json";
  std::string text = read_text(unpackaged);
  // Both colours have 7 characters. The import now gives the new background, but the copy in the
  // store is not refreshed from it.
  text.replace(text.find("#F2EEDE"), 7, "#000001");
  write_text(unpackaged, text);
  Json c = ssh_input("c", "c");
  c["colorScheme"] = "Paper";
  s = ok("wt_profile_save", {{"profile", c}});
  EXPECT_EQ(stored()[0]["background"], "#F2EEDE");

  // Built-in and product schemes are not copied.
  Json d = ssh_input("d", "d");
  d["colorScheme"] = "Campbell";
  s = ok("wt_profile_save", {{"profile", d}});
  EXPECT_EQ(stored().size(), 1u);

  // Once no profile names it, the copy goes from the store and from the fragment.
  for (std::size_t i = 0; i < 3; ++i) s = ok("wt_profile_delete", {{"id", s["profiles"][0]["id"]}});
  EXPECT_EQ(stored(), Json::array());
  EXPECT_EQ(Json::parse(read_text(fragment()))["schemes"].size(), 2u);
}

TEST_F(WtCommands, DeletingTheLastProfileRemovesTheFragment) {
  use_base();
  Json s = ok("wt_profile_save", {{"profile", ssh_input("a", "a")}});
  ASSERT_TRUE(fs::exists(fragment()));
  const std::string id = s["profiles"][0]["id"];
  s = ok("wt_profile_delete", {{"id", id}});
  EXPECT_EQ(s["profiles"], Json::array());
  // With no profile left there is no fragment to write: the file and its own folder go, but the
  // Fragments folder above it stays, as other programs may use it too.
  EXPECT_FALSE(fs::exists(fragment()));
  EXPECT_FALSE(fs::exists(fragment().parent_path()));
  EXPECT_TRUE(fs::exists(fragment().parent_path().parent_path()));
  // A second delete finds neither the profile nor the fragment and still succeeds, without a
  // warning for the missing file.
  s = ok("wt_profile_delete", {{"id", id}});
  EXPECT_EQ(s["warnings"].size(), 2u);  // only the import's warnings
  EXPECT_EQ(read_text(store()), "{\n  \"version\": 1,\n  \"profiles\": [],\n  \"schemes\": []\n}\n");
}

TEST_F(WtCommands, ExportFailuresAreWarningsAndTheSaveStands) {
  use_base();
  // A file where the Fragments folder belongs: the fragment folder cannot be created.
  const fs::path fragments = tv::wt_fragments_folder(base);
  // The folder is moved and not deleted, because the second half of the test needs it back with
  // the legacy fragment inside.
  fs::rename(fragments, root / "moved");
  write_text(fragments, "in the way");
  Json s = ok("wt_profile_save", {{"profile", ssh_input("a", "a")}});
  ASSERT_EQ(s["profiles"].size(), 1u);
  // The import's two warnings come first, so the one from the export is at index 2. The store is
  // written before the export, which is why the profile is saved all the same.
  ASSERT_EQ(s["warnings"].size(), 3u);
  const std::string w = s["warnings"][2];
  EXPECT_EQ(w.rfind("the profile is saved, but the Windows Terminal fragment could not be written: " +
                        fragment().parent_path().string() + ": ",
                    0),
            0u)
      << w;
  EXPECT_EQ(Json::parse(read_text(store()))["profiles"].size(), 1u);
  EXPECT_EQ(read_text(fragments), "in the way");

  // A legacy fragment that cannot be removed is the second warning; the fragment is written.
  fs::remove(fragments);
  fs::rename(root / "moved", fragments);
  // The legacy path becomes a folder with a file in it, which removing a single file or an empty
  // folder cannot take away.
  fs::remove(legacy());
  write_text(legacy() / "blocking", "x");
  s = ok("wt_profile_save", {{"profile", ssh_input("b", "b")}});
  ASSERT_EQ(s["warnings"].size(), 3u);
  EXPECT_EQ(s["warnings"][2].get<std::string>().rfind(
                "the old OVD Desktop fragment could not be removed: " + legacy().string() + ": ", 0),
            0u)
      << s["warnings"][2];
  // The fragment is built from the whole store, so profile "a", whose export failed above, is
  // written along with "b".
  EXPECT_EQ(Json::parse(read_text(fragment()))["profiles"].size(), 2u);
}

TEST_F(WtCommands, StoreWriteFailureFailsTheSave) {
  use_base();
  write_text(store(), read_text(fixtures() / "store.json"));
  const std::string seeded = read_text(store());
  // A marker: if the store cannot be written, the export must not run, and this text has to
  // survive.
  write_text(fragment(), "{}");
  // The store can be read but its folder takes no new file. Root ignores modes, so the save
  // runs as another user.
  for (fs::path p = data; p != root.parent_path(); p = p.parent_path()) fs::permissions(p, fs::perms(0755));
  // Mode 0555 lets the other user enter and read the folder but create nothing in it. The store
  // itself is made readable, so the failure comes from the write and not from the read.
  fs::permissions(data, fs::perms(0555));
  fs::permissions(store(), fs::perms(0644));
  // The checks are folded into one bool, which is tested after the call. The save is called
  // directly here and not through the dispatcher.
  const bool failed_cleanly = tvtest::as_unprivileged([&] {
    tv::ProfileInput in;
    in.name = "a";
    in.host = "a";
    auto r = tv::wt_profile_save_body(in);
    return !r && tv::error_kind(r.error()) == "permissionDenied" && read_text(store()) == seeded &&
           read_text(fragment()) == "{}";
  });
  // The folder gets its usual mode back before the checks, so it can be written and cleaned up
  // again whatever their outcome.
  fs::permissions(data, fs::perms(0700));
  EXPECT_TRUE(failed_cleanly);
  EXPECT_EQ(read_text(store()), seeded);
}

TEST_F(WtCommands, OpenChecksInOrderAndEndsNotSupported) {
  use_base();
  write_text(store(), read_text(fixtures() / "store.json"));
  // The order is profile, then wt.exe, then the final notSupported. Each call here gets one step
  // further or loses one condition, so a different order would change a message.
  EXPECT_EQ(failure("wt_open", {{"id", "unknown"}}), (Json{{"kind", "other"}, {"message", "no profile unknown"}}));
  EXPECT_EQ(failure("wt_open", {{"id", "3f0c9a52-2d1e-4c6b-9a0e-5b7d1c2e4f60"}}),
            (Json{{"kind", "notSupported"}, {"message", "Windows Terminal is not supported yet"}}));
  fs::remove(base / "Microsoft" / "WindowsApps" / "wt.exe");
  const char* path = std::getenv("PATH");
  // Copied into a string, because the pointer from getenv may no longer hold once setenv has
  // changed the variable.
  const std::string old_path = path ? path : "";
  const fs::path bin = root / "bin";
  ::setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
  EXPECT_EQ(failure("wt_open", {{"id", "3f0c9a52-2d1e-4c6b-9a0e-5b7d1c2e4f60"}}),
            (Json{{"kind", "other"},
                  {"message", "wt.exe was not found: install Windows Terminal from the Microsoft Store"}}));
  // wt.exe and ssh.exe on PATH are found there.
  write_text(bin / "wt.exe", "");
  write_text(bin / "ssh.exe", "");
  // With the copy under WindowsApps gone, wt.exe is taken from PATH; the folder in front that does
  // not exist is passed over.
  Json s = ok("wt_state");
  EXPECT_EQ(s["wtPath"], (bin / "wt.exe").string());
  EXPECT_EQ(s["sshPath"], (bin / "ssh.exe").string());
  write_text(root / "Windows" / "System32" / "OpenSSH" / "ssh.exe", "");
  // An ssh.exe under SystemRoot wins over the one on PATH, which is still there.
  EXPECT_EQ(ok("wt_state")["sshPath"], (root / "Windows" / "System32" / "OpenSSH" / "ssh.exe").string());
  ::setenv("PATH", old_path.c_str(), 1);
}

TEST_F(WtCommands, StartUpRefreshOnlyWithALegacyFragment) {
  use_base();
  write_text(store(), read_text(fixtures() / "store.json"));
  const std::string seeded = read_text(store());
  // The legacy fragment is what triggers the refresh. While it is moved aside, the call changes
  // neither the store nor the fragment.
  fs::rename(legacy(), root / "legacy.json");
  tv::wt_fragment_refresh(store(), base);
  EXPECT_EQ(read_text(store()), seeded);
  EXPECT_FALSE(fs::exists(fragment()));

  fs::rename(root / "legacy.json", legacy());
  // Now the refresh runs in full: the fragment is written, the legacy one is removed, and the
  // store is saved in its current form.
  tv::wt_fragment_refresh(store(), base);
  EXPECT_FALSE(fs::exists(legacy()));
  Json stored = Json::parse(read_text(store()));
  EXPECT_EQ(stored["version"], 1);
  EXPECT_EQ(stored["profiles"][0]["colorScheme"], "Tessivar Dark");
  // No scheme is dropped at start-up: the unused stored one goes with the fragment too.
  Json frag = Json::parse(read_text(fragment()));
  // The four are the two product schemes and the two stored ones, Old Theme and Night Owl. A save
  // or a delete would have dropped Old Theme.
  ASSERT_EQ(frag["schemes"].size(), 4u);
  EXPECT_EQ(frag["schemes"][2]["name"], "Old Theme");
  EXPECT_EQ(frag["profiles"][0]["colorScheme"], "Tessivar Dark");
}

TEST_F(WtCommands, StartUpRefreshLeavesAStoreWithoutFormerNamesAlone) {
  use_base();
  // The legacy fragment is in place, so the export runs, but this store has no former scheme name
  // to replace. It is not rewritten, so its spacing stays and no version is added.
  write_text(store(), R"({"profiles": [{"id": "a", "name": "a", "kind": "ssh", "host": "a"}]})");
  tv::wt_fragment_refresh(store(), base);
  EXPECT_EQ(read_text(store()), R"({"profiles": [{"id": "a", "name": "a", "kind": "ssh", "host": "a"}]})");
  EXPECT_TRUE(fs::exists(fragment()));
  EXPECT_FALSE(fs::exists(legacy()));
}

// A save reads the store, changes it and writes it back. If two of them overlapped, the later
// write would lose the other's profile, so the saves must run one after another. Eight threads
// that each add a profile must leave eight in both the store and the fragment.
TEST_F(WtCommands, ConcurrentSavesAllLand) {
  use_base();
  std::vector<std::future<tv::Answer>> answers;
  for (int i = 0; i < 8; ++i) {
    answers.push_back(std::async(std::launch::async, [this, i] {
      return call("wt_profile_save", {{"profile", ssh_input("p" + std::to_string(i), "h")}});
    }));
  }
  // get() waits for each save, so the files are read only after all of them have ended.
  for (auto& a : answers) EXPECT_TRUE(a.get().ok);
  EXPECT_EQ(Json::parse(read_text(store()))["profiles"].size(), 8u);
  EXPECT_EQ(Json::parse(read_text(fragment()))["profiles"].size(), 8u);
}

}  // namespace
