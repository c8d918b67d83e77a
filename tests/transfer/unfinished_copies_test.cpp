// A folder copy that is SIGKILLed, or cut from its server, part way leaves hidden parts inside
// the half-copied folder, up to the suite's real sshd, down from it and on the local disk. The
// retry writes a new folder beside the half one; it, or any later job to that place, clears the
// parts left there (and only those: a user's file named like a part stays), says that folder is
// incomplete, and then drops the record that pointed to it.

#include <unistd.h>

#include <cstring>
#include <random>

#include "transfer/cmd_programs_fixture.hpp"
#include "app/paths.hpp"

namespace tvtest {
namespace {

using tv::Json;

const std::string kDecoy = ".tessivar-part-0123456789abcdef";

class UnfinishedCopies : public CmdProgramsTest {
 protected:
  UnfinishedCopies() : CmdProgramsTest("tv-unfinished-") {}

  // Parts below `dir`, the user's look-alike left out.
  static std::vector<fs::path> parts_below(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
      const std::string n = it->path().filename().string();
      if (n.starts_with(".tessivar-part-") && n != kDecoy) out.push_back(it->path());
    }
    return out;
  }

  // The records the programs keep of their unfinished copies, in their own data folder.
  std::size_t records() const {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(cmd_home / ".local/share" / tv::kAppIdentifier / "unfinished-copies", ec), end;
         it != end; it.increment(ec))
      ++n;
    return n;
  }

  // A tree of three folders of large files, so that a part is in flight inside a subfolder.
  fs::path make_tree(const fs::path& at) {
    std::mt19937_64 gen(7);
    for (const char* sub : {"a", "b", "c"}) {
      fs::create_directories(at / sub);
      for (int i = 0; i < 6; ++i) {
        std::string bytes(4u << 20, '\0');
        for (std::size_t k = 0; k + 8 <= bytes.size(); k += 4096) {
          const auto v = gen();
          std::memcpy(bytes.data() + k, &v, 8);
        }
        write_text(at / sub / ("f" + std::to_string(i) + ".bin"), bytes);
      }
    }
    own(at);
    return at;
  }
};

struct Case {
  const char* name;
  bool from_local, to_local;
  bool cut;  // the link cut instead of the program killed
};

TEST_F(UnfinishedCopies, TheRetryClearsThePartsAKilledOrCutFolderCopyLeftInside) {
  const Case cases[] = {
      {"local, killed", true, true, false},
      {"upload, killed", true, false, false},
      {"upload, cut", true, false, true},
      {"download, killed", false, true, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++index;
    const fs::path source = make_tree((c.from_local ? local : work) / ("from-" + std::to_string(index)) / "tree");
    const fs::path dest = (c.to_local ? local : work) / ("to-" + std::to_string(index));
    fs::create_directories(dest);
    own(dest);
    auto place = [&](bool is_local, std::uint32_t sid) { return is_local ? local_place() : sftp_place(sid); };

    auto first = std::make_unique<CmdProcess>(cmd_home.string());
    const std::uint32_t sid = c.from_local && c.to_local ? 0 : connect(*first, 1);
    first->send({{"id", 2}, {"cmd", "transfer_start"},
                 {"args", {{"request", transfer_request(place(c.from_local, sid), place(c.to_local, sid),
                                                        {source.string()}, dest.string())},
                           {"onEvent", {{"$channel", "t"}}}}}});
    // A part in flight inside one of the copy's subfolders.
    ASSERT_TRUE(wait_for(
        [&] {
          for (auto& p : parts_below(dest))
            if (p.parent_path().parent_path() == dest / "tree") return true;
          return false;
        },
        std::chrono::seconds(30)));
    if (c.cut) {
      kill_served_connections(peers->main.pid);
      const Json end = first->next([](const Json& j) {
        if (j.value("channel", "") != "t") return false;
        const std::string type = j["message"]["type"];
        return type == "done" || type == "failed";
      })["message"];
      ASSERT_EQ(end.value("type", ""), "failed") << end;
    } else {
      first->kill();
    }
    const auto left = parts_below(dest);
    ASSERT_FALSE(left.empty()) << "nothing left behind to clear";
    EXPECT_EQ(records(), 1u);
    // The user saves a file named like a part into the half copy. (On a server such a file
    // counts as left over once unwritten for long, as a part does: there it is not tried.)
    if (c.to_local) write_text(dest / "tree" / "a" / kDecoy, "mine");
    if (!c.to_local) {
      // A server's part counts as abandoned once nobody wrote it for long: made that old here.
      for (auto& p : left) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
    }

    // The retry, by the same program when only its link was cut, else by a new one.
    std::unique_ptr<CmdProcess> again = c.cut ? std::move(first) : std::make_unique<CmdProcess>(cmd_home.string());
    const std::uint32_t sid2 = c.from_local && c.to_local ? 0 : connect(*again, 3);
    again->send({{"id", 4}, {"cmd", "transfer_start"},
                 {"args", {{"request", transfer_request(place(c.from_local, sid2), place(c.to_local, sid2),
                                                        {source.string()}, dest.string())},
                           {"onEvent", {{"$channel", "r"}}}}}});
    const Json end = again->next([](const Json& j) {
      if (j.value("channel", "") != "r") return false;
      const std::string type = j["message"]["type"];
      return type == "done" || type == "failed";
    })["message"];
    ASSERT_EQ(end.value("type", ""), "done") << end;
    EXPECT_EQ(end["created"][0], (dest / "tree (2)").string());
    // The half folder is told apart from the whole one.
    EXPECT_EQ(end["unfinished"], Json::array({(dest / "tree").string()})) << end;

    EXPECT_TRUE(parts_below(dest).empty()) << parts_below(dest).front();
    if (c.to_local) {
      EXPECT_EQ(read_text(dest / "tree" / "a" / kDecoy), "mine");
    }
    EXPECT_EQ(records(), 0u);
    again->kill();
  }
}

}  // namespace
}  // namespace tvtest
