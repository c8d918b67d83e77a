// The endpoint operations on their own: free names, path texts, resolving, scanning and the
// exclusive create, on the local disk and against sftp-server over pipes.

#include <sys/stat.h>
#include <unistd.h>

#include "ssh/sftp/sftp_server_pipe.hpp"
#include "support/sandbox.hpp"
#include "transfer/endpoint.hpp"

namespace tvtest {
namespace {

using tv::Endpoint;

// Runs an awaitable whose value has no default (a Result) on the runtime.
template <class T>
T run(asio::awaitable<T> a) {
  // The optional supplies the default value that T lacks. The awaitable is passed as a parameter
  // and not captured, because a coroutine keeps its parameters in its own frame, while captures
  // live in the lambda object.
  auto wrap = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(inner); };
  return *run_on_runtime(wrap(std::move(a)));
}

// Turns each item's components into one text: {"B", "z"} gives "/B/z", and the scanned folder
// itself, which has no components, gives "".
std::vector<std::string> names_of(const std::vector<tv::TransferItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) {
    std::string p;
    for (const auto& c : it.components) p += "/" + c;
    out.push_back(p);
  }
  return out;
}

class Endpoints : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // Canonical, because the tests compare whole path texts with resolved ones; a link above the
    // sandbox would make them differ.
    dir = fs::canonical(root) / "d";
    fs::create_directories(dir);
    // If the server is not executable or does not start, `remote` keeps its default value and has
    // no client.
    if (::access(kSftpServer, X_OK) == 0 && peer.start(dir)) remote = Endpoint{7, peer.client, {}};
  }
  void need_remote() {
    if (!remote.client) GTEST_SKIP() << kSftpServer << " did not start";
  }
  std::string at(const std::string& rel) const { return (dir / rel).string(); }

  fs::path dir;
  SftpServerPeer peer;
  Endpoint local;
  Endpoint remote;
};

TEST_F(Endpoints, FreeNamesOnBothSides) {
  // The numbers leave a gap: (2) and (4) are taken, so a.txt must become "a (3).txt", the lowest
  // free number and not one past the highest.
  for (const char* n : {"a.txt", "a (2).txt", "a (4).txt", "release.2", "archive.tar.gz", ".bashrc", "x.", "photos.2020"})
    write_text(dir / n, "");
  // The link's target does not exist, but its name is taken. A check that follows links would call
  // it free.
  fs::create_symlink("nowhere", dir / "dangling");
  struct Case {
    std::string name;
    bool folder;
    std::string free;
  };
  // For a file the number goes before the last dot, so release.2 becomes "release (2).2"; a folder
  // has no extension and gets "release.2 (2)". A dot at the very start, as in .bashrc, does not
  // begin an extension.
  const std::vector<Case> cases = {
      {"a.txt", false, "a (3).txt"},          {"new.txt", false, "new.txt"},
      {"release.2", true, "release.2 (2)"},   {"release.2", false, "release (2).2"},
      {"archive.tar.gz", false, "archive.tar (2).gz"}, {".bashrc", false, ".bashrc (2)"},
      {"x.", false, "x (2)."},                {"photos.2020", true, "photos.2020 (2)"},
      {"dangling", false, "dangling (2)"},
  };
  for (const Endpoint* ep : {&local, &remote}) {
    if (!ep->client && !ep->local()) continue;
    for (const auto& c : cases) {
      auto got = run(tv::unique_dest_name(*ep, dir.string(), c.name, c.folder));
      EXPECT_EQ(got, at(c.free)) << c.name << (ep->local() ? " local" : " remote");
    }
  }
}

TEST_F(Endpoints, PathTextsOfBothSides) {
  EXPECT_EQ(tv::endpoint_path_join(remote, "/a/", {"b", "c"}), "/a/b/c");
  EXPECT_EQ(tv::endpoint_path_join(remote, "/", {"x"}), "/x");
  EXPECT_EQ(tv::endpoint_path_join(local, "/a", {"b", "c"}), "/a/b/c");
  EXPECT_EQ(tv::endpoint_path_join(local, "/a", {}), "/a");
  EXPECT_EQ(tv::endpoint_base_name(remote, "/srv/data/"), "data");
  EXPECT_EQ(tv::endpoint_base_name(local, "/srv/data"), "data");
  // A path that does not end in a real name, such as the root or one ending in "..", has an empty
  // base name.
  EXPECT_EQ(tv::endpoint_base_name(local, "/"), "");
  EXPECT_EQ(tv::endpoint_base_name(local, "/a/.."), "");
}

TEST_F(Endpoints, ResolvingFoldersAndSources) {
  need_remote();
  fs::create_directories(dir / "real/data");
  fs::create_directory_symlink(dir / "real", dir / "link");
  write_text(dir / "file", "");
  for (const Endpoint* ep : {&local, &remote}) {
    const char* side = ep->local() ? "local" : "remote";
    // A destination is followed through the link to the real folder, unlike a source.
    auto d = run(tv::resolve_dest_dir(*ep, at("link")));
    ASSERT_TRUE(d) << side;
    EXPECT_EQ(*d, at("real")) << side;
    auto f = run(tv::resolve_dest_dir(*ep, at("file")));
    ASSERT_FALSE(f);
    EXPECT_EQ(tv::error_kind(f.error()), "notADirectory") << side;
    EXPECT_EQ(tv::error_display(f.error()), "not a folder: " + at("file")) << side;
    // A source given as a link stays the link.
    auto s = run(tv::resolve_source(*ep, at("link")));
    ASSERT_TRUE(s) << side;
    EXPECT_EQ(*s, at("link")) << side;
    auto gone = run(tv::resolve_source(*ep, at("gone")));
    ASSERT_FALSE(gone);
    EXPECT_EQ(tv::error_kind(gone.error()), "notFound") << side;
  }
  auto trimmed = run(tv::resolve_source(remote, at("real/data") + "//"));
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(*trimmed, at("real/data"));
  // The root is refused in both spellings, and so are "." and ".." components, even though
  // real/data exists and both of those paths lead to it.
  for (const std::string& bad : {std::string("/"), std::string("//"), at("real/../real/data"), at("real/./data"),
                                 std::string("rel/x"), std::string()}) {
    auto r = run(tv::resolve_source(remote, bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(tv::error_kind(r.error()), "invalidPath") << bad;
  }
}

TEST_F(Endpoints, ScansListAFolderBeforeItsContentInByteOrder) {
  need_remote();
  fs::create_directories(dir / "top/B");
  for (const char* f : {"top/a.txt", "top/a", "top/B/z", "top/c"}) write_text(dir / f, "12");
  fs::create_symlink("a", dir / "top/l");
  for (const Endpoint* ep : {&local, &remote}) {
    auto items = run(tv::endpoint_scan(*ep, at("top")));
    ASSERT_TRUE(items);
    // Each folder comes right before its own content, and siblings are in byte order: "B" (0x42)
    // sorts before "a" (0x61), and "a" before the longer "a.txt". The checks below index into this
    // order, so 3 is "/a" with its two bytes and 6 is the link, reported as a link and not as the
    // file it points to.
    EXPECT_EQ(names_of(*items), (std::vector<std::string>{"", "/B", "/B/z", "/a", "/a.txt", "/c", "/l"}));
    EXPECT_EQ((*items)[0].kind, tv::ItemKind::Directory);
    EXPECT_EQ((*items)[3].kind, tv::ItemKind::File);
    EXPECT_EQ((*items)[3].size, 2u);
    EXPECT_EQ((*items)[6].kind, tv::ItemKind::Symlink);
  }
  // Made only now, because one pipe anywhere in the tree fails the whole scan instead of being
  // left out. The error names the pipe's full path, not the scanned folder.
  ASSERT_EQ(::mkfifo(at("top/B/pipe").c_str(), 0600), 0);
  for (const Endpoint* ep : {&local, &remote}) {
    auto items = run(tv::endpoint_scan(*ep, at("top")));
    ASSERT_FALSE(items);
    EXPECT_EQ(tv::error_display(items.error()), "unsupported file type: " + at("top/B/pipe"));
  }
}

TEST_F(Endpoints, ANewFileNeverOpensAnExistingOne) {
  write_text(dir / "there", "keep");
  // The target is missing, so a create that followed the link would succeed and make it; the last
  // check looks for that file.
  fs::create_symlink(dir / "target", dir / "dangling");
  for (const char* name : {"there", "dangling"}) {
    // The tree's root is the new file's own path, so the empty component list below names the file
    // itself.
    tv::Tree t(local, at(name));
    auto w = run(tv::endpoint_create_file(t, {}, 0600));
    ASSERT_FALSE(w) << name;
    EXPECT_EQ(tv::error_kind(w.error()), "alreadyExists") << name;
  }
  EXPECT_EQ(read_text(dir / "there"), "keep");
  EXPECT_FALSE(fs::exists(dir / "target"));
}

}  // namespace
}  // namespace tvtest
