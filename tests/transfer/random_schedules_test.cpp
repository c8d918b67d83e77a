// Random schedules of copies and moves (up to the suite's real sshd, down from it, and on the
// local disk, to another file system or on one), each run by a real tessivar-cmd while the
// test, as another program, writes, renames and deletes in the source and the destination, a
// second tessivar-cmd copies or moves its own item of the same name into the same folder, and
// jobs are cancelled, links cut (the sshd processes serving them killed) and programs
// SIGKILLed at random points. After each schedule:
//   (a) a job that said "done" holds, for each file, bytes its source really had (never a
//       mix, never another job's), and every source file nobody touched, whole;
//   (b) a source file of a move is gone only where a whole copy of its last bytes is in the
//       destination, and a move that said "done" while files of its source stayed says it
//       kept part of it;
//   (c) every file the jobs did not make (the other program's, the user's) is there as it was
//       last written;
//   (d) once a retry of the job and a further copy into the destination have run, nothing of
//       the program's own (its hidden parts, its probes) is left there.
// TV_STRESS_SEED and TV_STRESS_SCHEDULES choose the run; a failure prints the seed, the
// schedule and its steps. Timing is not replayed, only the steps, so a seed shows what was
// played rather than reproducing the race itself.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "ssh/ssh_fixture.hpp"
#include "transfer/transfer_support.hpp"

namespace tvtest {
namespace {

using tv::Json;
using Clock = std::chrono::steady_clock;

// splitmix64: the same numbers for one seed on every machine and library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <class T>
  T pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }
  std::string bytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
      const auto v = next();
      std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    return out;
  }

 private:
  std::uint64_t s_;
};

enum class Side { Upload, Download, Local, LocalHere };
enum class Act {
  Rewrite,         // a source file rewritten in place at its size
  Grow,            // a source file appended to
  RenameSource,    // a source file renamed beside itself
  DeleteSource,    // a source file deleted
  AddToSource,     // a new file saved into the source
  UserFileInDest,  // the user saves a file into the destination folder
  UserFileInCopy,  // ... into the folder the copy is making
  RenameUserFile,  // the user renames one of their files in the destination
  DeleteUserFile,  // ... or deletes it
  SecondProgram,   // another tessivar-cmd copies or moves its own file of the same name there
  Cancel,          // transfer_cancel
  Cut,             // the sshd processes serving the sessions killed
  Kill,            // SIGKILL of the program running the job
};
enum class When { AtStart, Scanned, Moving, FileDone, PartSeen, TopSeen, SourceGoing };

const char* name_of(Side s) {
  switch (s) {
    case Side::Upload: return "upload";
    case Side::Download: return "download";
    case Side::Local: return "local to another file system";
    case Side::LocalHere: return "local on one file system";
  }
  return "?";
}
const char* name_of(Act a) {
  static const char* names[] = {"rewrite",          "grow",           "rename-source",    "delete-source",
                                "add-to-source",    "user-file-in-dest", "user-file-in-copy", "rename-user-file",
                                "delete-user-file", "second-program", "cancel",           "cut",
                                "kill"};
  return names[static_cast<int>(a)];
}
const char* name_of(When w) {
  static const char* names[] = {"at-start", "scanned", "moving", "file-done", "part-seen", "top-seen", "source-going"};
  return names[static_cast<int>(w)];
}

// A text key of a message; empty when the message (or the key) is not there.
std::string text_of(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}
bool ok_of(const Json& a) { return a.is_object() && a.contains("ok") && a["ok"] == true; }

bool local_side(Side s) { return s == Side::Local || s == Side::LocalHere; }

bool is_part(const fs::path& p) { return p.filename().string().starts_with(".tessivar-part-"); }

// A user's own file that merely looks like a part (of the form the program's names take).
const std::string kDecoy = ".tessivar-part-0123456789abcdef";

class TransferSchedules : public TransferTestOf<SshTest> {
 protected:
  void SetUp() override {
    SshTest::SetUp();
    if (IsSkipped()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "the server's user and a second file system need root";
    // A program that died is found by its closed output, not by a write that kills the test.
    saved_pipe_ = ::signal(SIGPIPE, SIG_IGN);
    host("pk", peers->main.port, peers->pk_user, "IdentityFile ~/.ssh/id_plain");
    trust(peers->main);
    const auto user = pk_user();
    ASSERT_TRUE(user);
    work = pk_user_folder(*user, "tv-stress-");
    local = fs::canonical(root) / "local";
    fs::create_directories(local / "from");
    fs::create_directories(local / "here");
    // Another file system, so that a local move is a copy and a removal too.
    fs::create_directories(local / "to");
    ASSERT_EQ(::mount("tmpfs", (local / "to").c_str(), "tmpfs", 0, "size=256m"), 0);
    mounted_ = local / "to";
    // The programs keep what they write of their own out of the test's HOME.
    cmd_home = root / "cmd-home";
    fs::create_directories(cmd_home);
    fs::copy(home / ".ssh", cmd_home / ".ssh", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    for (auto& p : programs_) p.cmd.reset();
    if (saved_pipe_ != SIG_ERR) ::signal(SIGPIPE, saved_pipe_);
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    if (!work.empty()) {
      std::error_code ec;
      fs::remove_all(work, ec);
    }
    SshTest::TearDown();
  }

  // ---- the programs ----

  struct Program {
    std::unique_ptr<CmdProcess> cmd;
    std::uint32_t session = 0;
    bool connected = false;
    int next_id = 1;
    std::map<int, Json> answers;
    std::map<std::string, std::vector<Json>> events;  // by channel
    std::optional<int> died;  // how it ended by itself, as waitpid tells it
  };

  Program& program(int k) {
    Program& p = programs_[k];
    if (!p.cmd || !p.cmd->running()) {
      if (p.died) ADD_FAILURE() << "a program ended by itself between jobs (wait status " << *p.died << ")";
      p = Program{};
      p.cmd = std::make_unique<CmdProcess>(cmd_home.string());
    }
    return p;
  }

  void pump(Program& p, std::chrono::milliseconds wait) {
    if (!p.cmd || !p.cmd->running()) return;
    bool ended = false;
    for (auto& j : p.cmd->lines(wait, ended)) {
      if (j.contains("id")) p.answers[j["id"].get<int>()] = j;
      else if (j.contains("channel") && j.contains("message"))
        p.events[j["channel"].get<std::string>()].push_back(j["message"]);
    }
    // Its output closed: it ended without being asked to.
    if (ended) p.died = p.cmd->end();
  }

  int send(Program& p, const std::string& cmd, Json args) {
    const int id = p.next_id++;
    if (!p.cmd->running()) return id;
    p.cmd->send({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    return id;
  }

  Json call(Program& p, const std::string& cmd, Json args) {
    const int id = send(p, cmd, std::move(args));
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (!p.answers.count(id) && Clock::now() < until && p.cmd->running()) pump(p, std::chrono::milliseconds(50));
    return p.answers.count(id) ? p.answers[id] : Json();
  }

  bool connect(Program& p) {
    if (p.connected) return true;
    const Json a = call(p, "ssh_connect", {{"alias", "pk"}, {"onEvent", {{"$channel", "c"}}}});
    if (!ok_of(a)) return false;
    p.session = a["value"]["sessionId"].get<std::uint32_t>();
    p.connected = true;
    return true;
  }

  // ---- one schedule ----

  struct Job {
    int program = 0;
    std::string channel;
    std::string mode;
    fs::path source;  // the item the job copies
    int start_id = -1;
    bool started = false, ended = false, killed = false;
    Json end;
    std::optional<std::uint32_t> id;
    bool done() const { return text_of(end, "type") == "done"; }
  };

  // A file the test made (as the other program or the user) and follows.
  struct File {
    fs::path path;
    std::string content;
    int job = -1;        // the job whose source it is a part of, or -1
    std::string rel;     // its path below that source's top ("" for a file source)
    bool touched = false;
    bool tracked = true;  // false once the other program deleted it
    bool late = false;    // made or changed once the jobs had ended
    bool raced = false;   // written while a move was taking its source away
  };

  struct Schedule {
    std::uint64_t seed = 0;
    int index = 0;
    Side side = Side::Local;
    bool tree = true;
    // Sources last written long ago, or just now: a server tells times in whole seconds, so a
    // file rewritten within the second it was last written looks unchanged by its time.
    bool old_sources = false;
    fs::path from_root, to_root, dest;
    std::vector<Job> jobs;
    std::vector<File> files;
    // The bytes that ever lay at a source path, by job and path below its top.
    std::map<std::pair<int, std::string>, std::set<std::string>> ever;
    std::set<std::string> user_tops;  // names in the destination that are the user's own
    std::vector<std::string> log;
    std::vector<std::string> faults;  // "kind: what"
    int made = 0;
  };

  struct Step {
    Act act;
    When when;
    int job;  // the job it waits on (0 or 1)
    bool fired = false;
  };

  Json place(const Schedule& s, bool from, int k) {
    const bool is_local = local_side(s.side) || (from ? s.side == Side::Upload : s.side == Side::Download);
    return is_local ? local_place() : sftp_place(programs_[k].session);
  }
  bool remote_dest(const Schedule& s) const { return s.side == Side::Upload; }
  bool remote_source(const Schedule& s) const { return s.side == Side::Download; }

  // Writes a file the test makes; one of the user's (`old`) was last written an hour ago.
  void write_file(const fs::path& p, const std::string& content, bool old = false) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    own(p);
    std::error_code ec;
    if (old) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1), ec);
  }

  void note(Schedule& s, const std::string& what) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at_).count();
    s.log.push_back("+" + std::to_string(ms) + "ms " + what);
  }

  void fault(Schedule& s, const std::string& kind, const std::string& what) {
    s.faults.push_back(kind + ": " + what);
  }

  // Makes job k's source under `parent`: a tree of a few files (one folder down) or one file.
  void make_source(Schedule& s, Rng& rng, int k, const fs::path& parent) {
    fs::create_directories(parent);
    const std::vector<std::size_t> small = {0, 700, 64 << 10, 300 << 10, 1 << 20};
    if (!s.tree) {
      const fs::path p = parent / "data.bin";
      File f{p, rng.bytes((2u << 20) + rng.below(6u << 20)), k, "", false, true};
      write_file(p, f.content, s.old_sources);
      s.ever[{k, ""}].insert(f.content);
      s.files.push_back(std::move(f));
      s.jobs[k].source = p;
    } else {
      const fs::path top = parent / "data";
      fs::create_directories(top / "sub");
      const int n = 2 + static_cast<int>(rng.below(5));
      // A user's file may be named like a part: it is copied like any other.
      const bool decoy = rng.chance(30);
      for (int i = 0; i < n; ++i) {
        const std::string rel = decoy && i == 1 ? kDecoy : (i % 3 == 2 ? "sub/f" : "f") + std::to_string(i) + ".bin";
        const std::size_t size = i == 0 ? (1u << 20) + rng.below(3u << 20) : rng.pick(small);
        File f{top / rel, rng.bytes(size), k, rel, false, true};
        write_file(f.path, f.content, s.old_sources);
        s.ever[{k, rel}].insert(f.content);
        s.files.push_back(std::move(f));
      }
      s.jobs[k].source = top;
    }
    own(parent);
  }

  void make_user_files(Schedule& s, Rng& rng) {
    fs::create_directories(s.dest);
    auto user_file = [&](const fs::path& p) {
      File f{p, rng.bytes(100 + rng.below(2000)), -1, "", false, true};
      write_file(p, f.content);
      s.files.push_back(std::move(f));
    };
    user_file(s.dest / "notes.txt");
    user_file(s.dest / kDecoy);
    s.user_tops = {"notes.txt", kDecoy};
    if (rng.chance(40)) {
      // The user already has an item of the source's name there: the copy takes another.
      if (s.tree) {
        fs::create_directories(s.dest / "data");
        user_file(s.dest / "data" / "keep.txt");
        s.user_tops.insert("data");
      } else {
        user_file(s.dest / "data.bin");
        s.user_tops.insert("data.bin");
      }
    }
    own(s.dest);
  }

  void start_job(Schedule& s, int k) {
    Job& j = s.jobs[k];
    Program& p = program(j.program);
    if (!local_side(s.side) && !connect(p)) {
      fault(s, "setup", "program " + std::to_string(j.program) + " could not connect");
      j.ended = true;
      return;
    }
    j.channel = "t" + std::to_string(s.index) + "-" + std::to_string(k);
    j.start_id = send(p, "transfer_start",
                      {{"request", transfer_request(place(s, true, j.program), place(s, false, j.program),
                                                    {j.source.string()}, s.dest.string(), j.mode)},
                       {"onEvent", {{"$channel", j.channel}}}});
    j.started = true;
    note(s, "job " + std::to_string(k) + " started: " + j.mode + " " + j.source.string());
  }

  // Brings what the programs said into the jobs.
  void update(Schedule& s) {
    for (auto& j : s.jobs) {
      if (!j.started || j.ended) continue;
      Program& p = programs_[j.program];
      if (!j.id && p.answers.count(j.start_id)) {
        const Json& a = p.answers[j.start_id];
        if (ok_of(a)) j.id = a["value"].get<std::uint32_t>();
        else {
          j.ended = true;
          j.end = {{"type", "refused"}, {"answer", a}};
          note(s, "job refused: " + tv::json_compact(a));
        }
      }
      for (auto& e : p.events[j.channel]) {
        const std::string t = text_of(e, "type");
        if (t == "done" || t == "failed") {
          j.ended = true;
          j.end = e;
          ++tally_[t == "failed" ? "failed " + text_of(e["error"], "kind")
                   : e.contains("kept") ? "done, keeping part of the source" : "done"];
          note(s, "job " + std::to_string(&j - s.jobs.data()) + " " + tv::json_compact(e));
        }
      }
      if (!j.ended && !p.cmd->running()) {
        j.ended = j.killed = true;
        ++tally_["killed"];
        note(s, "job " + std::to_string(&j - s.jobs.data()) + " killed");
        if (p.died) {
          const int st = *p.died;
          fault(s, "program-died", "program " + std::to_string(j.program) + " ended by itself: " +
                                       (WIFSIGNALED(st) ? "signal " + std::to_string(WTERMSIG(st))
                                                        : "exit " + std::to_string(WEXITSTATUS(st))));
        }
      }
    }
  }

  bool has_event(const Schedule& s, int k, const std::function<bool(const Json&)>& want) {
    const Job& j = s.jobs[k];
    if (!j.started) return false;
    auto& evs = programs_[j.program].events[j.channel];
    for (auto& e : evs)
      if (want(e)) return true;
    return false;
  }

  // The entries in the destination folder that a job made (or is making).
  std::vector<fs::path> tops(const Schedule& s) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(s.dest, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string n = it->path().filename().string();
      if (s.user_tops.count(n) || is_part(it->path()) || !n.starts_with("data")) continue;
      out.push_back(it->path());
    }
    return out;
  }

  std::vector<fs::path> parts_below(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (is_part(it->path()) && it->path().filename() != kDecoy) out.push_back(it->path());
    return out;
  }

  bool holds(Schedule& s, const Step& st) {
    switch (st.when) {
      case When::AtStart: return true;
      case When::Scanned: return has_event(s, st.job, [](const Json& e) { return e["type"] == "scanned"; });
      case When::Moving:
        return has_event(s, st.job, [](const Json& e) { return e["type"] == "progress" && e["doneBytes"] > 0; });
      case When::FileDone:
        return has_event(s, st.job, [](const Json& e) { return e["type"] == "progress" && e["doneFiles"] > 0; });
      case When::PartSeen: return !parts_below(s.dest).empty();
      case When::TopSeen: return !tops(s).empty();
      case When::SourceGoing:
        // A move has begun taking its source away.
        for (auto& f : s.files)
          if (f.job == st.job && f.tracked && !fs::exists(f.path)) return true;
        return false;
    }
    return false;
  }

  // The source files of job k the other program may act on.
  std::vector<File*> sources_of(Schedule& s, int k) {
    std::vector<File*> out;
    for (auto& f : s.files)
      if (f.job == k && f.tracked) out.push_back(&f);
    return out;
  }
  std::vector<File*> user_files(Schedule& s) {
    std::vector<File*> out;
    for (auto& f : s.files)
      if (f.job < 0 && f.tracked && f.path.filename() != kDecoy) out.push_back(&f);
    return out;
  }

  void changed(Schedule& s, File& f) {
    f.touched = true;
    if (f.job >= 0) s.ever[{f.job, f.rel}].insert(f.content);
  }

  // True while a move that has not ended has begun taking its source away.
  bool taking_away(const Schedule& s) {
    for (std::size_t k = 0; k < s.jobs.size(); ++k) {
      const Job& j = s.jobs[k];
      if (j.mode != "move" || !j.started || j.ended) continue;
      for (auto& f : s.files)
        if (f.job == static_cast<int>(k) && f.tracked && !fs::exists(f.path)) return true;
    }
    return false;
  }

  void act(Schedule& s, Rng& rng, Step& st) {
    st.fired = true;
    bool running = false;
    for (auto& j : s.jobs) running |= j.started && !j.ended;
    ++tally_[std::string("step ") + name_of(st.act) + (running ? ", while a job ran" : ", after the jobs")];
    const std::size_t files_before = s.files.size();
    struct Mark {
      Schedule& s;
      std::size_t from;
      bool late;
      std::optional<std::size_t> changed;  // by index: adding a file may move the others
      ~Mark() {
        if (!late) return;
        if (changed) s.files[*changed].late = true;
        for (std::size_t i = from; i < s.files.size(); ++i) s.files[i].late = true;
      }
    } mark{s, files_before, !running, std::nullopt};
    const std::string label = std::string(name_of(st.act)) + " (at " + name_of(st.when) + " of job " +
                              std::to_string(st.job) + ")";
    auto sources = sources_of(s, 0);
    File* src = sources.empty() ? nullptr : sources[rng.below(sources.size())];
    if (src) mark.changed = static_cast<std::size_t>(src - s.files.data());
    std::error_code ec;
    switch (st.act) {
      case Act::Rewrite:
      case Act::Grow: {
        if (!src || !fs::exists(src->path)) return note(s, label + ": no source file left");
        std::string next = st.act == Act::Grow ? src->content + rng.bytes(1 + rng.below(5000))
                                               : rng.bytes(src->content.size());
        // A move checks each file just before it takes it away; a write that lands between the
        // two is lost whatever the move does, so while one is taking its source away, either
        // outcome is let stand for the file written.
        const bool removing = taking_away(s);
        // In place, as an editor that saves over the file does: the same file, new bytes.
        const int fd = ::open(src->path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return note(s, label + ": source gone");
        const std::size_t from = st.act == Act::Grow ? src->content.size() : 0;
        const bool wrote = ::pwrite(fd, next.data() + from, next.size() - from, static_cast<off_t>(from)) ==
                           static_cast<ssize_t>(next.size() - from);
        struct stat after {};
        ::fstat(fd, &after);
        ::close(fd);
        if (!wrote) return note(s, label + ": the write failed");
        if (after.st_nlink == 0) {
          // A move took the file away while it was written: whether its check came before the
          // write or after cannot be told from here, so neither outcome is held against it.
          src->tracked = false;
          return note(s, label + ": " + src->path.string() + " was removed while it was being written");
        }
        src->content = std::move(next);
        src->raced |= removing;
        changed(s, *src);
        return note(s, label + ": " + src->path.string() + " now " + std::to_string(src->content.size()) + " bytes");
      }
      case Act::RenameSource: {
        if (!src) return note(s, label + ": no source file left");
        const std::string n = "renamed-" + std::to_string(++s.made) + ".bin";
        const fs::path to = src->path.parent_path() / n;
        fs::rename(src->path, to, ec);
        if (ec) return note(s, label + ": " + ec.message());
        note(s, label + ": " + src->path.string() + " -> " + n);
        src->path = to;
        if (!src->rel.empty()) {
          const auto slash = src->rel.rfind('/');
          src->rel = (slash == std::string::npos ? "" : src->rel.substr(0, slash + 1)) + n;
        } else {
          // A file source renamed is no longer the item the job names: a file of its own now.
          src->job = -1;
        }
        return changed(s, *src);
      }
      case Act::DeleteSource: {
        if (!src) return note(s, label + ": no source file left");
        fs::remove(src->path, ec);
        src->tracked = false;
        return note(s, label + ": " + src->path.string() + (ec ? " " + ec.message() : ""));
      }
      case Act::AddToSource: {
        const fs::path at = s.tree ? s.jobs[0].source / (rng.chance(50) ? "sub" : ".") : s.jobs[0].source.parent_path();
        if (!fs::is_directory(at)) return note(s, label + ": no source folder left");
        const std::string n = "added-" + std::to_string(++s.made) + ".bin";
        File f{(at / n).lexically_normal(), rng.bytes(rng.below(200000)), s.tree ? 0 : -1, "", true, true};
        if (s.tree) f.rel = fs::relative(f.path, s.jobs[0].source).string();
        write_file(f.path, f.content);
        if (f.job >= 0) s.ever[{0, f.rel}].insert(f.content);
        note(s, label + ": " + f.path.string());
        s.files.push_back(std::move(f));
        return;
      }
      case Act::UserFileInDest:
      case Act::UserFileInCopy: {
        fs::path at = s.dest;
        if (st.act == Act::UserFileInCopy) {
          for (auto& t : tops(s))
            if (fs::is_directory(t, ec)) at = t;
          if (at == s.dest) return note(s, label + ": no copy folder there");
        }
        const std::string n = "mine-" + std::to_string(++s.made) + ".txt";
        File f{at / n, rng.bytes(10 + rng.below(3000)), -1, "", true, true};
        write_file(f.path, f.content);
        if (at == s.dest) s.user_tops.insert(n);
        note(s, label + ": " + f.path.string());
        s.files.push_back(std::move(f));
        return;
      }
      case Act::RenameUserFile:
      case Act::DeleteUserFile: {
        auto mine = user_files(s);
        std::erase_if(mine, [&](File* f) { return f->path.parent_path() != s.dest; });
        if (mine.empty()) return note(s, label + ": no user file");
        File* f = mine[rng.below(mine.size())];
        // Its name is free then, for a job to take.
        s.user_tops.erase(f->path.filename().string());
        if (st.act == Act::DeleteUserFile) {
          fs::remove(f->path, ec);
          f->tracked = false;
          return note(s, label + ": " + f->path.string());
        }
        const std::string n = "notes-" + std::to_string(++s.made) + ".txt";
        fs::rename(f->path, s.dest / n, ec);
        note(s, label + ": " + f->path.string() + " -> " + n);
        if (!ec) {
          f->path = s.dest / n;
          s.user_tops.insert(n);
        }
        return;
      }
      case Act::SecondProgram:
        if (s.jobs.size() < 2 || s.jobs[1].started) return note(s, label + ": no second job");
        start_job(s, 1);
        return;
      case Act::Cancel: {
        Job& j = s.jobs[st.job];
        if (!j.started || j.ended || !j.id) return note(s, label + ": job not running");
        send(programs_[j.program], "transfer_cancel", {{"id", *j.id}});
        return note(s, label);
      }
      case Act::Cut:
        cut_connections();
        for (auto& p : programs_) p.connected = false;
        return note(s, label);
      case Act::Kill: {
        Job& j = s.jobs[st.job];
        if (!j.started || j.ended) return note(s, label + ": job not running");
        programs_[j.program].cmd->kill();
        return note(s, label);
      }
    }
  }

  // Kills the sshd processes that serve the connections (the listener stays).
  void cut_connections() { kill_served_connections(peers->main.pid); }

  // A copy job run to its end by program 0 (no faults played); its final event.
  Json run_plain(Schedule& s, const fs::path& source) {
    Program& p = program(0);
    if (!local_side(s.side) && !connect(p)) return Json();
    const std::string ch = "f" + std::to_string(s.index) + "-" + std::to_string(++s.made);
    send(p, "transfer_start",
         {{"request", transfer_request(place(s, true, 0), place(s, false, 0), {source.string()}, s.dest.string())},
          {"onEvent", {{"$channel", ch}}}});
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until && p.cmd->running()) {
      pump(p, std::chrono::milliseconds(50));
      for (auto& e : p.events[ch])
        if (e["type"] == "done" || e["type"] == "failed") return e;
    }
    return Json();
  }

  static std::string content_of(const fs::path& p, bool& there) {
    std::error_code ec;
    there = fs::is_regular_file(fs::symlink_status(p, ec));
    return there ? read_text(p) : std::string();
  }

  // True when a move's "done" says it kept part of its source. It lists what it kept, but a
  // folder that stays for a file it lists is not listed again, nor what was added into it.
  static bool told_kept(const Job& j) {
    if (!j.end.contains("kept") || !j.end["kept"].is_object()) return false;
    const Json& kept = j.end["kept"];
    return kept.value("changed", 0) + kept.value("links", 0) > 0 && !kept["paths"].empty();
  }

  void check(Schedule& s) {
    std::error_code ec;
    std::set<fs::path> followed;
    for (auto& f : s.files)
      if (f.tracked) followed.insert(f.path);
    // (a) what a job reported done holds.
    for (std::size_t k = 0; k < s.jobs.size(); ++k) {
      Job& j = s.jobs[k];
      if (!j.done()) continue;
      const fs::path top = j.end["created"][0].get<std::string>();
      const std::string jk = "job " + std::to_string(k) + " (" + j.mode + ")";
      if (!s.tree) {
        bool there = false;
        const std::string got = content_of(top, there);
        if (!there) fault(s, "done-missing", jk + ": " + top.string() + " is not there");
        else if (!s.ever[{static_cast<int>(k), ""}].count(got))
          fault(s, "done-wrong-bytes", jk + ": " + top.string() + " holds bytes its source never had");
      } else {
        for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
          if (!it->is_regular_file() || followed.count(it->path()) || is_part(it->path())) continue;
          const std::string rel = fs::relative(it->path(), top).string();
          if (!s.ever[{static_cast<int>(k), rel}].count(read_text(it->path())))
            fault(s, "done-wrong-bytes", jk + ": " + it->path().string() + " holds bytes its source never had");
        }
      }
      for (auto& f : s.files) {
        if (f.job != static_cast<int>(k) || f.touched || !f.tracked) continue;
        bool there = false;
        const fs::path at = f.rel.empty() ? top : top / f.rel;
        const std::string got = content_of(at, there);
        if (!there || got != f.content)
          fault(s, "done-incomplete", jk + ": " + at.string() + (there ? " differs from" : " misses") + " its source");
      }
    }
    // (b) and (c): every file the test made is there as last written, unless it was a move's
    // source, which may be gone only where a whole copy of it is.
    for (auto& f : s.files) {
      if (!f.tracked) continue;
      bool there = false;
      const std::string got = content_of(f.path, there);
      const bool moved = f.job >= 0 && s.jobs[f.job].mode == "move" && s.jobs[f.job].started;
      if (there) {
        if (got != f.content) fault(s, "changed", f.path.string() + " was changed by a job");
        if (moved && !f.late && s.jobs[f.job].done() && !told_kept(s.jobs[f.job]))
          fault(s, "kept-untold", f.path.string() + " stayed of a move that does not say so");
        continue;
      }
      if (!moved) {
        fault(s, "gone", f.path.string() + " is gone");
        continue;
      }
      if (f.raced) continue;
      bool copied = false;
      for (auto& t : tops(s)) {
        bool c = false;
        if (content_of(f.rel.empty() ? t : t / f.rel, c) == f.content && c) copied = true;
      }
      if (!copied) fault(s, "move-lost", f.path.string() + " is gone and no whole copy of it is in " + s.dest.string());
    }
  }

  // (d) A retry of the job and one more copy into the destination leave nothing of the
  // program's own there. A server's part is taken for abandoned only once nobody wrote it for
  // long; the parts left now are made that old rather than waited for.
  void check_leftovers(Schedule& s, Rng& rng) {
    if (remote_dest(s)) {
      const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
      for (auto& p : parts_below(s.dest)) {
        std::error_code ec;
        fs::last_write_time(p, old, ec);
      }
    }
    if (fs::exists(s.jobs[0].source)) {
      const Json r = run_plain(s, s.jobs[0].source);
      note(s, "retry: " + tv::json_compact(r));
      if (text_of(r, "type") != "done") fault(s, "retry-failed", tv::json_compact(r));
    }
    const fs::path extra = s.from_root / ("extra-" + std::to_string(s.index) + ".bin");
    File f{extra, rng.bytes(5000), -1, "", false, true};
    write_file(extra, f.content, true);
    s.files.push_back(std::move(f));
    const Json r = run_plain(s, extra);
    note(s, "further copy: " + tv::json_compact(r));
    if (text_of(r, "type") != "done") fault(s, "further-copy-failed", tv::json_compact(r));
    if (text_of(r, "type") == "done") s.user_tops.insert(fs::path(r["created"][0].get<std::string>()).filename());
    for (auto& p : parts_below(s.dest))
      fault(s, p.parent_path() == s.dest ? "part-left" : "part-left-in-copy", p.string());
  }

  // The kinds of step a run plays.
  std::vector<Act> acts(Side side) const {
    std::vector<Act> out = {Act::Rewrite,        Act::Grow,           Act::RenameSource,   Act::DeleteSource,
                            Act::AddToSource,    Act::UserFileInDest, Act::UserFileInCopy, Act::RenameUserFile,
                            Act::DeleteUserFile, Act::SecondProgram,  Act::SecondProgram,  Act::Cancel,
                            Act::Cancel,         Act::Kill,           Act::Kill};
    if (!local_side(side)) out.insert(out.end(), {Act::Cut, Act::Cut});
    return out;
  }

  Schedule play(std::uint64_t seed, int index) {
    Rng rng(seed);
    Schedule s;
    s.seed = seed;
    s.index = index;
    s.side = rng.pick(std::vector<Side>{Side::Upload, Side::Download, Side::Local, Side::Upload, Side::Download,
                                        Side::Local, Side::LocalHere});
    s.tree = rng.chance(60);
    s.old_sources = rng.chance(50);
    s.from_root = s.side == Side::Download ? work : local / "from";
    s.to_root = s.side == Side::Upload ? work : s.side == Side::LocalHere ? local / "here" : local / "to";
    s.dest = s.to_root / ("d" + std::to_string(index));
    s.jobs.resize(2);
    for (int k = 0; k < 2; ++k) {
      s.jobs[k].program = k;
      s.jobs[k].mode = rng.chance(50) ? "move" : "copy";
      make_source(s, rng, k, s.from_root / ("s" + std::to_string(index) + "-" + std::to_string(k)));
    }
    make_user_files(s, rng);
    std::vector<Step> steps;
    const int n = 1 + static_cast<int>(rng.below(3));
    const auto kinds = acts(s.side);
    const std::vector<When> whens = {When::AtStart,  When::Scanned, When::Moving,     When::FileDone,
                                     When::PartSeen, When::TopSeen, When::SourceGoing};
    while (static_cast<int>(steps.size()) < n) {
      const Act a = rng.pick(kinds);
      steps.push_back({a, rng.pick(whens), 0});
    }
    // Steps aimed at the program may be aimed at the second one, once it runs.
    bool second = false;
    for (auto& st : steps) second |= st.act == Act::SecondProgram;
    if (second)
      for (auto& st : steps)
        if ((st.act == Act::Cancel || st.act == Act::Kill) && rng.chance(40)) st.job = 1;
    {
      std::ostringstream head;
      head << name_of(s.side) << ", " << (s.tree ? "a folder" : "a file") << " written "
           << (s.old_sources ? "an hour ago" : "just now") << ", job 0 " << s.jobs[0].mode
           << ", job 1 " << s.jobs[1].mode << "; steps:";
      for (auto& st : steps) head << " " << name_of(st.act) << "@" << name_of(st.when) << "/job" << st.job;
      note(s, head.str());
    }
    if (!local_side(s.side))
      for (int k = 0; k < 2; ++k)
        if (!connect(program(k))) fault(s, "setup", "program " + std::to_string(k) + " could not connect");
    start_job(s, 0);
    const auto until = Clock::now() + std::chrono::seconds(90);
    for (;;) {
      for (auto& p : programs_) pump(p, std::chrono::milliseconds(1));
      update(s);
      for (auto& st : steps)
        if (!st.fired && (st.job == 0 || s.jobs[1].started) && holds(s, st)) act(s, rng, st);
      update(s);
      bool running = false;
      for (auto& j : s.jobs) running |= j.started && !j.ended;
      if (!running) break;
      if (Clock::now() > until) {
        fault(s, "hung", "a job did not end in 90 s");
        break;
      }
    }
    // Steps whose moment never came: the other program's still run, on the files as they are.
    for (auto& st : steps)
      if (!st.fired) {
        if (st.act == Act::Cancel || st.act == Act::Kill || st.act == Act::Cut || st.act == Act::SecondProgram)
          note(s, std::string(name_of(st.act)) + ": its moment did not come");
        else
          act(s, rng, st);
      }
    check(s);
    check_leftovers(s, rng);
    check(s);
    std::set<std::string> seen;
    std::erase_if(s.faults, [&](const std::string& f) { return !seen.insert(f).second; });
    std::error_code ec;
    fs::remove_all(s.dest, ec);
    for (int k = 0; k < 2; ++k) fs::remove_all(s.from_root / ("s" + std::to_string(index) + "-" + std::to_string(k)), ec);
    fs::remove(s.from_root / ("extra-" + std::to_string(index) + ".bin"), ec);
    return s;
  }

  fs::path work, local, cmd_home;

 private:
  fs::path mounted_;
  sighandler_t saved_pipe_ = SIG_ERR;
  Program programs_[2];
 protected:
  std::map<std::string, int> tally_;  // what the jobs came to and which steps were played  // programs that ended by themselves, how
  Clock::time_point started_at_ = Clock::now();
};

std::uint64_t env_number(const char* name, std::uint64_t otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 0) : otherwise;
}

TEST_F(TransferSchedules, RandomSchedulesLoseNoFileAndLeaveNothingOfTheirOwn) {
  const std::uint64_t seed = env_number("TV_STRESS_SEED", std::random_device{}() ^ (std::uint64_t(::getpid()) << 32));
  const int schedules = static_cast<int>(env_number("TV_STRESS_SCHEDULES", 40));
  // TV_STRESS_VERBOSE prints the steps of every schedule, not only of those that fail.
  const bool verbose = std::getenv("TV_STRESS_VERBOSE") != nullptr;
  std::map<std::string, int> by_kind;
  int failed = 0;
  for (int i = 0; i < schedules; ++i) {
    Rng pick(seed + static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull);
    Schedule s = play(pick.next(), i);
    if (verbose) {
      std::cout << "schedule " << i << (s.faults.empty() ? "" : " FAILED") << ":\n";
      for (auto& l : s.log) std::cout << "  " << l << "\n";
    }
    if (s.faults.empty()) continue;
    ++failed;
    std::set<std::string> kinds;
    for (auto& f : s.faults) kinds.insert(f.substr(0, f.find(':')));
    for (auto& k : kinds) ++by_kind[k];
    std::ostringstream out;
    out << "TV_STRESS_SEED=" << seed << ", schedule " << i << " of " << schedules << ":\n";
    for (auto& l : s.log) out << "  " << l << "\n";
    for (auto& f : s.faults) out << "  FAULT " << f << "\n";
    ADD_FAILURE() << out.str();
  }
  std::cout << "TV_STRESS_SEED=" << seed << ": " << schedules << " schedules, " << failed << " failed";
  for (auto& [k, n] : by_kind) std::cout << ", " << k << " " << n;
  std::cout << "\n";
  for (auto& [what, n] : tally_) std::cout << "  " << what << ": " << n << "\n";
}

}  // namespace
}  // namespace tvtest
