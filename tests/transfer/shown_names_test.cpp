// Names that are not UTF-8, reached by the path a listing shows for them (U+FFFD in place of
// the invalid bytes): every command that takes an item acts on the one real name shown that
// way, refuses when two names of the folder are shown alike, and reports notFound when none
// is. Locally on real files, remotely through the suite's sshd on files made on its disk.

#include <gio/gio.h>

#include <functional>

#include "ssh/ssh_fixture.hpp"
#include "transfer/transfer_support.hpp"

namespace tvtest {
namespace {

using tv::Json;

const std::string kRaw = "bad-\xff.txt";                 // not UTF-8
const std::string kReal = "bad-\xef\xbf\xbd.txt";        // a real U+FFFD, the same shown form
const std::string kShown = kReal;                        // what listings show for both
const std::string kRawDir = "dir-\xfe";                  // a folder whose name is not UTF-8
const std::string kShownDir = "dir-\xef\xbf\xbd";

// One command on a shown path: null when it succeeded, else its error record.
using Run = std::function<Json(const std::string& shown_path)>;
// Whether a successful command acted on the real item of the folder.
using Acted = std::function<bool(const fs::path& folder)>;
struct Case {
  const char* what;
  Run run;
  Acted acted;
};

template <class Base>
class ShownNamesOf : public TransferTestOf<Base> {
 protected:
  Json answer_of(tv::Answer a) { return a.ok ? Json() : a.value; }
  static std::string field(const Json& r, const char* key) { return r.is_object() ? r.value(key, "") : ""; }
  Json job_result(const Json& request) {
    auto ev = this->run_transfer(request);
    if (ev.empty()) return "no events";
    if (ev.back()["type"] == "done") return Json();
    return ev.back().contains("error") ? ev.back()["error"] : ev.back();
  }

  // Every case in three folders: the shown name stands for one real name (the case acts on
  // it), for two (refused, both kept), for none (notFound). `fresh` makes an empty folder.
  void check(const std::vector<Case>& cases, const std::function<fs::path(const std::string&)>& fresh,
             const std::function<void(const fs::path&)>& own) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const fs::path one = fresh("one");
      write_text(one / kRaw, "raw");
      own(one);
      const Json r1 = c.run((one / kShown).string());
      EXPECT_TRUE(r1.is_null()) << r1;
      if (c.acted) {
        EXPECT_TRUE(c.acted(one));
      }

      const fs::path two = fresh("two");
      write_text(two / kRaw, "raw");
      write_text(two / kReal, "real");
      own(two);
      const Json r2 = c.run((two / kShown).string());
      EXPECT_EQ(field(r2, "kind"), "io") << r2;
      EXPECT_NE(field(r2, "message").find("ambiguous name: 2 items"), std::string::npos) << r2;
      EXPECT_EQ(read_text(two / kRaw), "raw");
      EXPECT_EQ(read_text(two / kReal), "real");

      const fs::path none = fresh("none");
      write_text(none / "bad-.txt", "other");
      own(none);
      const Json r3 = c.run((none / kShown).string());
      EXPECT_EQ(field(r3, "kind"), "notFound") << r3;
      EXPECT_EQ(read_text(none / "bad-.txt"), "other");
    }
  }
  int n_ = 0;
};

class ShownNamesLocal : public ShownNamesOf<Sandbox> {};

TEST_F(ShownNamesLocal, CommandsActOnTheOneRealNameShownByTheListing) {
  const fs::path base = fs::canonical(root) / "names";
  const fs::path dest = fs::canonical(root) / "dest";
  fs::create_directories(dest);
  auto fresh = [&](const std::string& what) {
    const fs::path p = base / (what + std::to_string(n_++));
    fs::create_directories(p);
    return p;
  };
  // GLib resolves its data folder once per process; the trash is only checked when that is
  // this sandbox's (as when the test runs alone).
  const bool trash_here = std::string(g_get_user_data_dir()) == (home / ".local/share").string();

  std::vector<Case> cases = {
      {"fs_rename",
       [&](const std::string& p) { return answer_of(call("fs_rename", {{"path", p}, {"newName", "renamed.txt"}})); },
       [](const fs::path& d) { return read_text(d / "renamed.txt") == "raw" && !fs::exists(d / kRaw); }},
      {"fs_delete_permanently",
       [&](const std::string& p) { return answer_of(call("fs_delete_permanently", {{"paths", {p}}})); },
       [](const fs::path& d) { return !fs::exists(d / kRaw); }},
      {"fs_open", [&](const std::string& p) {
         // No desktop here: reaching the opener ("open: ...") shows the item was found.
         Json r = answer_of(call("fs_open", {{"path", p}}));
         return field(r, "kind") == "other" ? Json() : r;
       },
       nullptr},
      {"copy",
       [&](const std::string& p) { return job_result(transfer_request(local_place(), local_place(), {p}, dest.string())); },
       [&](const fs::path& d) {
         const bool ok = read_text(dest / kRaw) == "raw" && fs::exists(d / kRaw);
         fs::remove(dest / kRaw);
         return ok;
       }},
      {"move",
       [&](const std::string& p) {
         return job_result(transfer_request(local_place(), local_place(), {p}, dest.string(), "move"));
       },
       [&](const fs::path& d) {
         const bool ok = read_text(dest / kRaw) == "raw" && !fs::exists(d / kRaw);
         fs::remove(dest / kRaw);
         return ok;
       }},
  };
  if (trash_here)
    cases.push_back({"fs_trash", [&](const std::string& p) { return answer_of(call("fs_trash", {{"paths", {p}}})); },
                     [](const fs::path& d) { return !fs::exists(d / kRaw); }});
  check(cases, fresh, [](const fs::path&) {});

  // The exact name alone is still reached as it is.
  const fs::path exact = fresh("exact");
  write_text(exact / kReal, "real");
  EXPECT_TRUE(answer_of(call("fs_delete_permanently", {{"paths", {(exact / kShown).string()}}})).is_null());
  EXPECT_FALSE(fs::exists(exact / kReal));

  // A folder shown that way is listed, and is a destination.
  const fs::path outer = fresh("outer");
  fs::create_directories(outer / kRawDir);
  write_text(outer / kRawDir / "inside.txt", "in");
  auto a = call("fs_list", {{"path", (outer / kShownDir).string()}});
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_EQ(a.value["entries"].size(), 1u);
  EXPECT_EQ(a.value["entries"][0]["path"], (outer / kShownDir / "inside.txt").string());
  write_text(dest / "up.txt", "up");
  EXPECT_TRUE(job_result(transfer_request(local_place(), local_place(), {(dest / "up.txt").string()},
                                          (outer / kShownDir).string()))
                  .is_null());
  EXPECT_EQ(read_text(outer / kRawDir / "up.txt"), "up");
}

class ShownNamesSftp : public ShownNamesOf<SshTest> {
 protected:
  void SetUp() override {
    SshTest::SetUp();
    if (IsSkipped()) return;
    connect_pk(sid);
    if (HasFatalFailure()) return;
    const auto user = pk_user();
    ASSERT_TRUE(user);
    work = pk_user_folder(*user, "tv-shown-");
    local = fs::canonical(root) / "local";
    fs::create_directories(local);
  }
  void TearDown() override {
    if (!work.empty()) {
      std::error_code ec;
      fs::remove_all(work, ec);
    }
    SshTest::TearDown();
  }
  Json sftp(const std::string& cmd, Json args) {
    args["sessionId"] = sid;
    return answer_of(call(cmd, args));
  }
  std::uint32_t sid = 0;
  fs::path work, local;
};

TEST_F(ShownNamesSftp, CommandsActOnTheOneRealNameShownByTheListing) {
  auto fresh = [&](const std::string& what) {
    const fs::path p = work / (what + std::to_string(n_++));
    fs::create_directories(p);
    return p;
  };
  auto own_tree = [&](const fs::path& p) { own(p); };
  std::vector<Case> cases = {
      {"sftp_rename", [&](const std::string& p) { return sftp("sftp_rename", {{"path", p}, {"newName", "renamed.txt"}}); },
       [](const fs::path& d) { return read_text(d / "renamed.txt") == "raw" && !fs::exists(d / kRaw); }},
      {"sftp_delete", [&](const std::string& p) { return sftp("sftp_delete", {{"paths", {p}}}); },
       [](const fs::path& d) { return !fs::exists(d / kRaw); }},
      {"download",
       [&](const std::string& p) { return job_result(transfer_request(sftp_place(sid), local_place(), {p}, local.string())); },
       [&](const fs::path& d) {
         const bool ok = read_text(local / kRaw) == "raw" && fs::exists(d / kRaw);
         fs::remove(local / kRaw);
         return ok;
       }},
      {"move down",
       [&](const std::string& p) {
         return job_result(transfer_request(sftp_place(sid), local_place(), {p}, local.string(), "move"));
       },
       [&](const fs::path& d) {
         const bool ok = read_text(local / kRaw) == "raw" && !fs::exists(d / kRaw);
         fs::remove(local / kRaw);
         return ok;
       }},
      {"move on the server",
       [&](const std::string& p) {
         return job_result(transfer_request(sftp_place(sid), sftp_place(sid), {p}, work.string(), "move"));
       },
       [&](const fs::path& d) {
         const bool ok = read_text(work / kRaw) == "raw" && !fs::exists(d / kRaw);
         fs::remove(work / kRaw);
         return ok;
       }},
  };
  check(cases, fresh, own_tree);

  // A folder shown that way is listed, and is an upload's destination.
  const fs::path outer = fresh("outer");
  fs::create_directories(outer / kRawDir);
  write_text(outer / kRawDir / "inside.txt", "in");
  own(outer);
  const Json listed = [&] {
    auto a = call("sftp_list", {{"sessionId", sid}, {"path", (outer / kShownDir).string()}});
    return a.ok ? a.value : Json{{"err", a.value}};
  }();
  ASSERT_TRUE(listed.contains("entries")) << listed;
  ASSERT_EQ(listed["entries"].size(), 1u);
  EXPECT_EQ(listed["entries"][0]["path"], (outer / kShownDir / "inside.txt").string());
  write_text(local / "up.txt", "up");
  EXPECT_TRUE(job_result(transfer_request(local_place(), sftp_place(sid), {(local / "up.txt").string()},
                                          (outer / kShownDir).string()))
                  .is_null());
  EXPECT_EQ(read_text(outer / kRawDir / "up.txt"), "up");
}

}  // namespace
}  // namespace tvtest
