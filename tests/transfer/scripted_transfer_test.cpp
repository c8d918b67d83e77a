// Transfer jobs against the scripted SFTP server (tests/peers/scripted_sftp.cpp), for what a
// real server does not do on demand: hostile names, short reads, failing WRITE and CLOSE,
// a server that stops answering, a name taken between the free-name test and its use, a
// listing that never ends and a status message of megabytes.

#include <unistd.h>

#include <algorithm>
#include <regex>

#include "ssh/sftp/slot.hpp"
#include "ssh/ssh_fixture.hpp"
#include "transfer/transfer_support.hpp"

namespace tvtest {
namespace {

using tv::Json;

// Every test gets an empty `local` folder on this machine and a session to the scripted server. A
// test drives jobs through transfer(), then judges them by the returned events, by what is left in
// `local`, and by the server's own log of the changes it was asked for.
class ScriptedTransfer : public TransferTestOf<SshTest> {
 protected:
  void SetUp() override {
    // The base set-up may skip the test, and the rest must then not run. TearDown still runs after
    // a skip, so it must not rely on `local` being set.
    SshTest::SetUp();
    if (IsSkipped()) return;
    // canonical() needs a path that exists, so it is applied to the root and "local" is appended
    // afterwards.
    local = fs::canonical(root) / "local";
    fs::create_directories(local);
  }
  void TearDown() override {
    // Both settings outlive a single test, so they go back to their defaults here. Otherwise a 500
    // ms timeout or a bound of 1000 names would carry over into the next test.
    tv::sftp_timeouts() = {};
    tv::sftp_list_bound() = {};
    SshTest::TearDown();
  }
  // Kept apart from SetUp, so a test can change timeouts before the session exists. transfer()
  // with sftp_place(sid) and server_log() both need `sid` from here.
  void connect() { sid = connect_scripted(peers->sftp_script, "scripted"); }
  std::vector<Json> transfer(Json from, Json to, std::vector<std::string> sources, const std::string& dest,
                             const std::string& mode = "copy") {
    return run_transfer(transfer_request(std::move(from), std::move(to), std::move(sources), dest, mode));
  }
  std::string l(const std::string& rel) const { return (local / rel).string(); }

  // What the server was asked to change, one line each.
  std::string server_log() {
    // The log is read as an ordinary file over the same session, so the session must still answer.
    // The lambda is handed to co_spawn uncalled because its captures live in the closure, which
    // has to outlast the coroutine. The get() below blocks the test thread until the text is
    // there; a failure comes back as a short text instead of a log.
    auto read = [st = state(), id = sid]() -> asio::awaitable<std::string> {
      auto c = co_await tv::sftp_session_get(st, id);
      if (!c) co_return "no client";
      auto h = co_await (*c)->open_file("/log", tv::kFxfRead);
      if (!h) co_return "no log";
      auto text = co_await (*c)->read_range(*h, 0, 1 << 20);
      (void)co_await (*c)->close_handle(*h);
      co_return text ? *text : "unreadable log";
    };
    return asio::co_spawn(tv::runtime().executor(), read, asio::use_future).get();
  }

  // The log with each part name (the hidden name a file is written under) as PART.
  static std::string parts_named(const std::string& log) {
    // The name is 16 lowercase hex digits with an optional number after a dash, so "open
    // /upload/.tessivar-part-0123456789abcdef-2" becomes "open /upload/PART". Without this, logs
    // could not be compared with fixed text.
    static const std::regex part(R"(\.tessivar-part-[0-9a-f]{16}(-[0-9]+)?)");
    return std::regex_replace(log, part, "PART");
  }

  std::uint32_t sid = 0;
  fs::path local;
};

TEST_F(ScriptedTransfer, NamesThatLeadOutOfTheirFolderFailTheJobBeforeAnythingIsWritten) {
  connect();
  for (const std::string folder : {"/names/slash", "/names/empty", "/names/nul", "/names"}) {
    auto ev = transfer(sftp_place(sid), local_place(), {folder}, local.string());
    // The whole event list must be the single "failed", so no other event may come before it.
    ASSERT_EQ(types_of(ev), std::vector<std::string>{"failed"}) << folder;
    const Json err = error_of(ev);
    EXPECT_EQ(err["kind"], "invalidName") << err;
    // The text stops at "/names", a prefix of all four folders, so one check serves every round.
    EXPECT_NE(err["message"].get<std::string>().find(": name from the server in /names"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(local)) << folder;
  }
}

TEST_F(ScriptedTransfer, ShortReadsLoseNoByte) {
  connect();
  auto ev = transfer(sftp_place(sid), local_place(), {"/short/data.bin"}, local.string());
  ASSERT_EQ(ev.back()["type"], "done") << ev.back();
  const std::string got = read_text(local / "data.bin");
  ASSERT_EQ(got.size(), 600u * 1024 + 123);
  // Mismatches are counted and checked once, so a shifted file gives one failure instead of
  // hundreds of thousands.
  std::size_t wrong = 0;
  // Byte i is (i * 31 + i / 7) mod 256; for i = 10 that is 310 + 1 = 311, so 55. The i / 7 term
  // stretches the repeat from 256 to 1,792 bytes, which divides no power of two, so a block lost
  // or misplaced by such a size shows up.
  for (std::size_t i = 0; i < got.size(); ++i)
    if (static_cast<std::uint8_t>(got[i]) != static_cast<std::uint8_t>((i * 31 + i / 7) & 0xff)) ++wrong;
  EXPECT_EQ(wrong, 0u);
}

TEST_F(ScriptedTransfer, AFailedWriteOrCloseFailsTheUploadAndItsCopyIsRemoved) {
  connect();
  write_text(local / "big.bin", std::string(1 << 20, 'w'));
  write_text(local / "small.txt", "c");
  const std::vector<std::pair<std::string, std::string>> cases = {{"write-fails", "big.bin"},
                                                                  {"close-fails", "small.txt"}};
  for (const auto& [folder, name] : cases) {
    auto ev = transfer(local_place(), sftp_place(sid), {l(name)}, "/upload/" + folder);
    const Json err = error_of(ev);
    EXPECT_EQ(err["kind"], "io") << name << " " << ev.back();
    // The error has to name the path the user asked for, such as /upload/write-fails/big.bin,
    // although the data was going to a part name.
    EXPECT_TRUE(err["message"].get<std::string>().starts_with("/upload/" + folder + "/" + name + ": Failure: ")) << err;
  }
  // What was written went under a part name, which is removed again; nothing has the file's name.
  const std::string log = parts_named(server_log());
  for (const auto& [folder, name] : cases) {
    EXPECT_NE(log.find("remove /upload/" + folder + "/PART\n"), std::string::npos) << log;
    // The final name must not occur in the log at all, which also rules out a rename onto it.
    EXPECT_EQ(log.find(folder + "/" + name), std::string::npos) << log;
  }
  // A move whose copy failed keeps its source.
  auto ev = transfer(local_place(), sftp_place(sid), {l("small.txt")}, "/upload/close-fails", "move");
  EXPECT_EQ(ev.back()["type"], "failed");
  // The source may go only after the copy is complete, so its content must be intact here.
  EXPECT_EQ(read_text(local / "small.txt"), "c");
}

TEST_F(ScriptedTransfer, SmallFilesGoSeveralAtOnceAndAFailureAmongThemLeavesNothingBehind) {
  connect();
  fs::create_directories(local / "batch");
  std::vector<std::string> names;
  // Starting at 10 keeps every number at two digits, so a10 to a21 sort alike by name and by
  // number.
  for (int i = 0; i < 12; ++i) names.push_back("a" + std::to_string(10 + i));
  names.push_back("b1");  // the server fails the CLOSE of these two
  names.push_back("b2");
  for (int i = 0; i < 12; ++i) names.push_back("c" + std::to_string(10 + i));
  // The marker sits in the contents because the files are opened under part names, which do not
  // show b1 or b2.
  for (const auto& n : names) write_text(local / "batch" / n, (n[0] == 'b' ? "close-fails " : "small ") + n);
  auto ev = transfer(local_place(), sftp_place(sid), {l("batch")}, "/upload");
  // Of two failures in flight together, the one earlier in the list is the job's.
  const Json err = error_of(ev);
  ASSERT_TRUE(err.is_object()) << ev.back();
  EXPECT_EQ(err["kind"], "io") << ev.back();
  EXPECT_TRUE(err["message"].get<std::string>().starts_with("/upload/batch/b1: Failure: ")) << err;

  std::vector<std::string> lines;
  const std::string log = server_log();
  // Relies on each log line ending in a newline: nl + 1 is then the start of the next line or the
  // log's size, which ends the loop.
  for (std::size_t at = 0; at < log.size();) {
    const auto nl = log.find('\n', at);
    lines.push_back(log.substr(at, nl - at));
    at = nl + 1;
  }
  // Gives the index of the first line with this prefix, or lines.size() if there is none.
  auto first = [&](const std::string& prefix) {
    std::size_t i = 0;
    while (i < lines.size() && !lines[i].starts_with(prefix)) ++i;
    return i;
  };
  // Looks for a whole line, not a prefix, in the half-open range from `from` up to but not
  // including `to`.
  auto has = [&](const std::string& line, std::size_t from, std::size_t to) {
    const auto end = lines.begin() + static_cast<std::ptrdiff_t>(to);
    return std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), end, line) != end;
  };
  // Several files were open at once.
  const std::size_t first_close = first("close ");
  // Two opens before the first close mean that two files were open together.
  EXPECT_GE(std::count_if(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first_close),
                          [](const std::string& s) { return s.starts_with("open "); }),
            2)
      << log;
  // The clean-up began once every file in flight was closed, and took every one of them, under
  // whichever name each had by then.
  const std::size_t cleanup = std::min(first("remove "), first("rmdir "));
  // Without any clean-up the checks below would have no boundary to work with, so the test stops
  // here.
  ASSERT_LT(cleanup, lines.size()) << log;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("open ")) continue;
    const std::string path = lines[i].substr(5);
    EXPECT_LT(i, cleanup) << log;
    EXPECT_TRUE(has("close " + path, i, cleanup)) << path << "\n" << log;
    // A file that was renamed before the clean-up must be removed under its new name, one that was
    // not under its part name. "rename " and the space after the path make 8 characters: in
    // "rename /upload/batch/P /upload/batch/a10" the path has 15, so the new name starts at 23.
    std::string now = path;
    for (std::size_t j = i; j < cleanup; ++j)
      if (lines[j].starts_with("rename " + path + " ")) now = lines[j].substr(8 + path.size());
    EXPECT_TRUE(has("remove " + now, cleanup, lines.size())) << now << "\n" << log;
  }
  // The folder can only go once it is empty, so its rmdir has to be the last request.
  EXPECT_EQ(lines.back(), "rmdir /upload/batch") << log;
}

TEST_F(ScriptedTransfer, AMovedFileIsOnTheServersDiskBeforeItIsClosedAndItsSourceRemoved) {
  connect();
  write_text(local / "moved.txt", "M");
  write_text(local / "copied.txt", "C");
  auto ev = transfer(local_place(), sftp_place(sid), {l("moved.txt")}, "/upload", "move");
  ASSERT_EQ(ev.back()["type"], "done") << ev.back();
  EXPECT_FALSE(fs::exists(local / "moved.txt"));
  ev = transfer(local_place(), sftp_place(sid), {l("copied.txt")}, "/upload");
  ASSERT_EQ(ev.back()["type"], "done") << ev.back();
  // The log covers both jobs in order. Only the move asks for fsync, and it does so before close,
  // since its source is about to be deleted; the plain copy goes without.
  EXPECT_EQ(parts_named(server_log()),
            "open /upload/PART\nfsync /upload/PART\nclose /upload/PART\nrename /upload/PART /upload/moved.txt\n"
            "open /upload/PART\nclose /upload/PART\nrename /upload/PART /upload/copied.txt\n");
}

TEST_F(ScriptedTransfer, AServerThatStopsAnsweringFailsTheDownloadInTime) {
  tv::sftp_timeouts().request = std::chrono::milliseconds(500);
  connect();
  auto ev = transfer(sftp_place(sid), local_place(), {"/silent/stuck.bin"}, local.string());
  const Json err = error_of(ev);
  // The comparison is exact, so neither another kind nor extra text passes.
  EXPECT_EQ(err, (Json{{"kind", "io"}, {"message", "/silent/stuck.bin: Timeout"}})) << ev.back();
  EXPECT_TRUE(fs::is_empty(local));
}

TEST_F(ScriptedTransfer, ANameTakenAfterTheFreeNameTestIsNotRemoved) {
  connect();
  write_text(local / "taken.txt", "T");
  fs::create_directories(local / "taken-dir");
  for (const std::string name : {"taken.txt", "taken-dir"}) {
    auto ev = transfer(local_place(), sftp_place(sid), {l(name)}, "/race");
    EXPECT_EQ(error_of(ev)["kind"], "io") << ev.back();
  }
  // Whatever holds the name now was put there by someone else, so the failed job must ask for no
  // removal, neither of the file nor of the folder.
  EXPECT_EQ(server_log().find("remove"), std::string::npos);
  EXPECT_EQ(server_log().find("rmdir"), std::string::npos);
}

TEST_F(ScriptedTransfer, AListingThatNeverEndsFailsAtTheBoundAndTheSessionGoesOn) {
  connect();
  // Each case sets one bound tight and the other to 1 << 30, so only the bound named in the
  // message can be the one that trips.
  struct Case {
    const char* what;
    std::size_t names;
    std::uint64_t bytes;
    std::string source;  // empty: sftp_list of /endless
    std::string message;
  };
  const std::vector<Case> cases = {
      {"list, by count", 1000, 1 << 30, "", "/endless: Limit exceeded: more than 1000 names in one folder"},
      {"list, by bytes", 1 << 30, 10000, "", "/endless: Limit exceeded: more than 10000 bytes of names in one folder"},
      {"walk of an endless folder", 1000, 1 << 30, "/endless",
       "/endless: Limit exceeded: more than 1000 names in one folder"},
      // Each folder of /wide lists 400 names; the tree holds 1,605 items.
      {"walk of a tree over the bound", 1000, 1 << 30, "/wide", "/wide: Limit exceeded: more than 1000 names in one tree"},
      {"walk of a tree over the byte bound", 1 << 30, 4000, "/wide",
       "/wide: Limit exceeded: more than 4000 bytes of names in one tree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set anew for each case, and still in force for the /short listing at the end of the round,
    // which has to fit within it.
    tv::sftp_list_bound() = {c.names, c.bytes};
    Json err;
    if (c.source.empty()) {
      auto a = call("sftp_list", {{"sessionId", sid}, {"path", "/endless"}});
      ASSERT_FALSE(a.ok) << a.value;
      err = a.value;
    } else {
      err = error_of(transfer(sftp_place(sid), local_place(), {c.source}, local.string()));
    }
    EXPECT_EQ(err, (Json{{"kind", "io"}, {"message", c.message}}));
    EXPECT_TRUE(fs::is_empty(local));
    // The session still answers, and the listing's handle was given back.
    auto after = call("sftp_list", {{"sessionId", sid}, {"path", "/short"}});
    EXPECT_TRUE(after.ok) << after.value;
  }
}

TEST_F(ScriptedTransfer, AServerMessageOfMegabytesIsCutBeforeItReachesAnError) {
  connect();
  std::vector<std::pair<const char*, Json>> errors;
  // A call that succeeds is stored as a plain string, so the is_object() check below fails for it
  // and names the command.
  auto answer = [&](const char* cmd, Json args) {
    args["sessionId"] = sid;
    auto a = call(cmd, args);
    errors.emplace_back(cmd, a.ok ? Json("succeeded") : a.value);
  };
  answer("sftp_list", {{"path", "/loud"}});
  answer("sftp_delete", {{"paths", {"/loud/x"}}});
  // 420 is octal 0644, written in decimal because JSON has no octal numbers.
  answer("sftp_chmod", {{"path", "/loud/x"}, {"mode", 420}});
  errors.emplace_back("download", error_of(transfer(sftp_place(sid), local_place(), {"/loud/x"}, local.string())));
  for (const auto& [what, err] : errors) {
    SCOPED_TRACE(what);
    // Output is cut to 300 characters, so a failure here does not print the megabytes itself.
    ASSERT_TRUE(err.is_object()) << err.dump().substr(0, 300);
    const std::string m = err.value("message", "");
    EXPECT_EQ(err.value("kind", ""), "io");
    EXPECT_LE(m.size(), 400u);
    EXPECT_NE(m.find(": Failure: the server says: zzz"), std::string::npos) << m.substr(0, 300);
    // The three bytes are the UTF-8 form of the ellipsis, which shows that the text was cut; the
    // 400 above is counted in bytes and includes them.
    EXPECT_EQ(m.substr(m.size() - 3), "\xE2\x80\xA6") << m.substr(0, 300);
  }
}

}  // namespace
}  // namespace tvtest
