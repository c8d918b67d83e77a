// The SFTP client against OpenSSH's sftp-server over pipes, and against a stream that never
// answers or answers nonsense.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "sftp_server_pipe.hpp"
#include "ssh/sftp/codec.hpp"
#include "ssh/sftp/errors.hpp"
#include "ssh/sftp/paths.hpp"
#include "ssh/sftp/remote_ops.hpp"
#include "support/sandbox.hpp"

namespace tvtest {
namespace {

using tv::SftpFailure;

// Each test gets a fresh folder, an sftp-server process started in it and a client joined to that
// server by pipes. Requests go through the client while the test reads and writes the same folder
// directly, so a result is checked against the disk and not against the client's own word. The
// tests that need wrong, late or missing replies use the hand-written transports further down and
// call on_bytes themselves.
class SftpClientTest : public Sandbox {
 protected:
  // GTEST_SKIP and ASSERT_TRUE both return from SetUp, and googletest then leaves out the test
  // body, so c() is reached only with a started peer.
  void SetUp() override {
    Sandbox::SetUp();
    if (::access(kSftpServer, X_OK) != 0) GTEST_SKIP() << kSftpServer << " is not installed";
    // Canonical, because the server answers with resolved paths: if the temporary folder were
    // reached through a link, comparing realpath(".") or a link target with dir would fail.
    dir = fs::canonical(root) / "remote";
    fs::create_directories(dir);
    ASSERT_TRUE(peer.start(dir));
  }
  tv::SftpClient& c() { return *peer.client; }
  std::string at(const std::string& rel) { return (dir / rel).string(); }

  fs::path dir;
  SftpServerPeer peer;
};

TEST_F(SftpClientTest, OpensVersion3AndTakesTheAnnouncedLimits) {
  EXPECT_EQ(c().server_version(), 3u);
  EXPECT_TRUE(c().has_extension("limits@openssh.com"));
  // 261120 is 256 KiB less 1 KiB (262144 - 1024). The value comes from the server's reply to the
  // limits extension, and the test of large reads and writes below counts its packets by it.
  EXPECT_EQ(c().limits().max_read, 261120u);
  EXPECT_EQ(c().limits().max_write, 261120u);
  // The server was started in dir, so "." must resolve to that folder.
  auto home = run_on_runtime(c().realpath("."));
  ASSERT_TRUE(home);
  EXPECT_EQ(*home, dir.string());
}

TEST_F(SftpClientTest, ReadsAWholeDirectoryOfManyEntries) {
  std::set<std::string> want = {".", ".."};
  // 700 long names do not fit in one READDIR reply, so the client has to join several batches and
  // notice the end by itself.
  for (int i = 0; i < 700; ++i) {
    const std::string n = "file-with-a-longish-name-" + std::to_string(i);
    write_text(dir / n, "x");
    want.insert(n);
  }
  fs::create_directory(dir / "sub");
  want.insert("sub");
  auto list = run_on_runtime(c().read_dir(dir.string()));
  ASSERT_TRUE(list);
  std::set<std::string> got;
  // Attributes are checked on the way because they arrive with the names: the type from the
  // permission bits, and a size of 1 for the one-byte files. "." and ".." match neither branch and
  // count only as names.
  for (auto& e : *list) {
    got.insert(e.filename);
    if (e.filename == "sub") {
      EXPECT_EQ(tv::sftp_entry_kind(e.attrs.permissions), tv::EntryKind::Directory);
    } else if (e.filename.starts_with("file")) {
      EXPECT_EQ(tv::sftp_entry_kind(e.attrs.permissions), tv::EntryKind::File);
      EXPECT_EQ(e.attrs.size, 1u);
      EXPECT_TRUE(e.attrs.mtime.has_value());
    }
  }
  // The set shows that no name is missing or foreign but hides repeats; the size of the list on
  // the next line rules those out.
  EXPECT_EQ(got, want);
  EXPECT_EQ(list->size(), want.size());  // each entry once, though it took several READDIRs
  EXPECT_EQ(c().in_flight(), 0u);
  // In the server's order (its readdir of the same folder), though READDIRs were in flight
  // together.
  std::vector<std::string> server_order, order;
  // Nothing changes the folder between the two reads, so a second readdir of it gives the order
  // the server went through.
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = ::readdir(d)) server_order.push_back(e->d_name);
  ::closedir(d);
  for (auto& e : *list) order.push_back(e.filename);
  EXPECT_EQ(order, server_order);
}

TEST_F(SftpClientTest, NamesThatAreNotUtf8ComeBackAsTheirBytes) {
  // In UTF-8, 0xe9 would need continuation bytes after it and 0xff never occurs, so any conversion
  // to text on the way would alter this name. The '-' also ends the first hex escape.
  const std::string odd = "caf\xe9-\xff";
  write_text(dir / odd, "");
  auto list = run_on_runtime(c().read_dir(dir.string()));
  ASSERT_TRUE(list);
  bool found = false;
  for (auto& e : *list) found = found || e.filename == odd;
  EXPECT_TRUE(found);
  // The same bytes now travel the other way: the lookup succeeds only if the request carries them
  // unchanged.
  auto a = run_on_runtime(c().lstat(at(odd)));
  EXPECT_TRUE(a);
}

TEST_F(SftpClientTest, StatusFailuresMapToTheErrorKinds) {
  auto missing = run_on_runtime(c().lstat(at("nope")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().code, tv::kFxNoSuchFile);
  auto e = tv::sftp_error(at("nope"), missing.failure());
  EXPECT_EQ(tv::error_to_ui(e)["kind"], "notFound");
  // The message is built from three parts: the path, the client's own label for the status code,
  // and the text the server sent. The last two happen to read the same here, hence the repetition.
  EXPECT_EQ(tv::error_to_ui(e)["message"], at("nope") + ": No such file: No such file");

  ASSERT_TRUE(run_on_runtime(c().mkdir(at("d"))));
  auto again = run_on_runtime(c().mkdir(at("d")));
  ASSERT_FALSE(again);
  // Version 3 of the protocol has no status for "already exists", so a second mkdir comes back as
  // the general Failure and can only be shown as an io error.
  EXPECT_EQ(tv::error_to_ui(tv::sftp_error("/x", again.failure())),
            (tv::Json{{"kind", "io"}, {"message", "/x: Failure: Failure"}}));

  // Reading a folder as a link, removing a folder as a file: refused, nothing changes.
  EXPECT_FALSE(run_on_runtime(c().readlink(at("d"))));
  // REMOVE is for files; a folder needs RMDIR. The folder must still be there afterwards.
  EXPECT_FALSE(run_on_runtime(c().remove(at("d"))));
  EXPECT_TRUE(fs::is_directory(dir / "d"));
}

TEST_F(SftpClientTest, FailuresWithoutAStatusHaveTheirOwnTexts) {
  // One row for each way a request can fail. Status 3 gets a kind of its own and the other rows
  // end as io. A status, transport or limit failure puts a label before its detail, timeout and
  // unexpected have a label alone, and behaviour has its detail alone: "odd reply" gives "/p: odd
  // reply".
  struct Case {
    SftpFailure f;
    const char* kind;
    const char* message;
  } cases[] = {
      {SftpFailure::status(3, "Permission denied"), "permissionDenied", "/p: Permission denied: Permission denied"},
      {SftpFailure::status(8, "nope"), "io", "/p: Operation unsupported: nope"},
      {SftpFailure::timeout(), "io", "/p: Timeout"},
      {SftpFailure::transport("pipe broke"), "io", "/p: I/O: pipe broke"},
      {SftpFailure::limit("too big"), "io", "/p: Limit exceeded: too big"},
      {SftpFailure::unexpected(), "io", "/p: Unexpected packet"},
      {SftpFailure::behaviour("odd reply"), "io", "/p: odd reply"},
  };
  for (auto& k : cases) {
    auto j = tv::error_to_ui(tv::sftp_error("/p", k.f));
    EXPECT_EQ(j["kind"], k.kind) << k.message;
    EXPECT_EQ(j["message"], k.message);
  }
}

// The first rename aims at a name in use and must leave both files as they were; the second aims
// at a free name and must succeed, which shows that the first was refused for its target and not
// for something else.
TEST_F(SftpClientTest, RenameNeverReplaces) {
  write_text(dir / "a", "A");
  write_text(dir / "b", "B");
  auto r = run_on_runtime(c().rename(at("a"), at("b")));
  EXPECT_FALSE(r);
  EXPECT_EQ(read_text(dir / "a"), "A");
  EXPECT_EQ(read_text(dir / "b"), "B");
  ASSERT_TRUE(run_on_runtime(c().rename(at("a"), at("c"))));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(read_text(dir / "c"), "A");
}

TEST_F(SftpClientTest, SetsPermissionsAndStatFollowsLinks) {
  write_text(dir / "f", "data");
  // 0604 is an unlikely result of a default mode and umask, so finding it on the disk shows that
  // the request set it. The mask 07777 drops the file type bits that file_mode also returns.
  ASSERT_TRUE(run_on_runtime(c().set_permissions(at("f"), 0604)));
  EXPECT_EQ(file_mode(dir / "f") & 07777, 0604u);
  fs::create_directory_symlink(dir / "sub", dir / "link");
  fs::create_directory(dir / "sub");
  // lstat describes the link and stat what it leads to, so the same path must give two different
  // kinds.
  auto l = run_on_runtime(c().lstat(at("link")));
  auto s = run_on_runtime(c().stat(at("link")));
  ASSERT_TRUE(l && s);
  EXPECT_EQ(tv::sftp_entry_kind(l->permissions), tv::EntryKind::Symlink);
  EXPECT_EQ(tv::sftp_entry_kind(s->permissions), tv::EntryKind::Directory);
  auto t = run_on_runtime(c().readlink(at("link")));
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (dir / "sub").string());
}

TEST_F(SftpClientTest, RecursiveDeleteTakesTreesAndLeavesLinkTargetsAlone) {
  fs::create_directories(dir / "tree/a/b/c");
  write_text(dir / "tree/a/b/c/deep", "1");
  write_text(dir / "tree/top", "2");
  fs::create_directories(dir / "kept/inner");
  write_text(dir / "kept/inner/precious", "3");
  // This link is the trap: a delete that followed it would empty kept. The link itself has to go
  // with the tree while its target stays whole.
  fs::create_directory_symlink(dir / "kept", dir / "tree/a/link-to-kept");
  ::mkfifo((dir / "tree/fifo").c_str(), 0600);

  auto client = peer.client;
  auto s = run_on_runtime(tv::sftp_remove_recursive(client, at("tree")));
  ASSERT_TRUE(s) << tv::error_display(s.error());
  // symlink_status does not follow links, so a link left under this name would count as still
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(read_text(dir / "kept/inner/precious"), "3");

  // A single file, a missing path, the root and a relative path.
  write_text(dir / "single", "");
  EXPECT_TRUE(run_on_runtime(tv::sftp_remove_recursive(client, at("single"))));
  EXPECT_FALSE(fs::exists(dir / "single"));
  // The file went with the call before, so the same path now reports notFound: deleting something
  // that is absent is an error, not a silent success.
  auto gone = run_on_runtime(tv::sftp_remove_recursive(client, at("single")));
  ASSERT_FALSE(gone);
  EXPECT_EQ(tv::error_kind(gone.error()), "notFound");
  // The root in two spellings, an empty path and a relative one are refused as invalidPath. "tree"
  // shows that a relative path is not completed with the server's starting folder.
  for (const char* p : {"/", "//", "", "tree"}) {
    auto r = run_on_runtime(tv::sftp_remove_recursive(client, p));
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(tv::error_kind(r.error()), "invalidPath") << p;
  }
}

TEST_F(SftpClientTest, LargeReadsAndWritesAreSplitAtTheAnnouncedLimit) {
  // Three full pieces and a rest: 3 * 261120 + 12345 = 795705 bytes, which needs four WRITE
  // packets.
  std::string data(3 * 261120 + 12345, '\0');
  // The pattern repeats every 2048 bytes, and 261120 is 127.5 such periods, so neighbouring pieces
  // differ and swapping them would fail the comparison with the file.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  auto h = run_on_runtime(c().open_file(at("big"), tv::kFxfWrite | tv::kFxfCreat | tv::kFxfTrunc));
  ASSERT_TRUE(h);
  {
    // The sizes are cleared after the OPEN so that only WRITE packets are counted below. The lock
    // is needed because the client sends from other threads.
    std::lock_guard lock(peer.transport->mu_);
    peer.transport->sent_sizes.clear();
  }
  auto w = run_on_runtime(c().write_range(*h, 0, data));
  ASSERT_TRUE(w) << w.failure().describe();
  {
    std::lock_guard lock(peer.transport->mu_);
    EXPECT_EQ(peer.transport->sent_sizes.size(), 4u);
    // A WRITE packet holds more than its data: length, type, id, handle, offset and data length.
    // The 64 bytes on top of the limit leave room for these.
    for (auto n : peer.transport->sent_sizes) EXPECT_LE(n, 261120u + 64);
  }
  ASSERT_TRUE(run_on_runtime(c().close_handle(*h)));
  EXPECT_EQ(read_text(dir / "big"), data);

  auto rh = run_on_runtime(c().open_file(at("big"), tv::kFxfRead));
  ASSERT_TRUE(rh);
  // More than is there: the end of the file ends the read.
  auto r = run_on_runtime(c().read_range(*rh, 5, data.size() + 1000000));
  ASSERT_TRUE(r) << r.failure().describe();
  // The read starts at 5 and asks for a million bytes more than the file has. It must end without
  // an error and return the 795700 bytes that are there.
  EXPECT_EQ(r->size(), data.size() - 5);
  // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a mismatch from printing both long binary
  // strings.
  EXPECT_TRUE(*r == data.substr(5));
  // One READ above the limit comes back short; read_range never asks for that much.
  auto one = run_on_runtime(c().read(*rh, 0, 262144));
  ASSERT_TRUE(one);
  // 262144 is 1024 above the announced limit. A short reply is therefore no sign of the end of the
  // file, and a caller of read has to ask again from where the reply stopped.
  EXPECT_LT(one->size(), 262144u);
  EXPECT_TRUE(run_on_runtime(c().close_handle(*rh)));
}

TEST_F(SftpClientTest, RequestsInFlightTogetherEachGetTheirOwnReply) {
  // File number i is i bytes long, so the size in a reply tells which request it belongs to; two
  // replies swapped between callers would show at once.
  for (int i = 0; i < 40; ++i) write_text(dir / ("f" + std::to_string(i)), std::string(static_cast<std::size_t>(i), 'x'));
  auto client = peer.client;
  // Started from the test thread so the futures are not waited for on a worker.
  std::vector<std::future<tv::SftpResult<tv::SftpAttrs>>> fs_;
  for (int i = 0; i < 40; ++i)
    fs_.push_back(asio::co_spawn(tv::runtime().executor(), client->lstat(at("f" + std::to_string(i))), asio::use_future));
  // The futures are collected in the order of the requests, whatever order the replies came in.
  for (int i = 0; i < 40; ++i) {
    auto a = fs_[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size, static_cast<std::uint64_t>(i));
  }
}

TEST_F(SftpClientTest, AnEndedStreamFailsWhatIsInFlightAndWhatComesLater) {
  peer.client->shutdown();
  // This request is made after the shutdown, so it must fail with Transport and not wait for a
  // reply that cannot come.
  auto r = run_on_runtime(c().realpath("."));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().kind, SftpFailure::Kind::Transport);
  EXPECT_TRUE(c().is_closed());
}

// A stream that records what it is sent and answers only what the test feeds it.
class SilentTransport : public tv::SftpTransport {
 public:
  // Called from the runtime's threads while the test thread looks at sent, so both sides take mu.
  void send(std::string p) override {
    std::lock_guard lock(mu);
    sent.push_back(std::move(p));
  }
  void close() override { closed = true; }
  std::mutex mu;
  std::vector<std::string> sent;
  // Atomic because the tests read it without taking mu.
  std::atomic<bool> closed{false};
};

// Two waits end by their own deadlines: the opening, and then one request. Neither closes the
// client, so a slow server costs the call and not the connection.
TEST(SftpClientStream, AReplyThatNeverComesTimesOutAndALateOneIsIgnored) {
  auto t = std::make_shared<SilentTransport>();
  auto client = std::make_shared<tv::SftpClient>(t);
  auto opened = run_on_runtime(client->open(std::chrono::milliseconds(50)));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.failure().describe(), "Timeout");
  // A VERSION now, too late, changes nothing; a request afterwards times out on its own.
  client->on_bytes(tv::SftpPacketWriter(tv::kFxpVersion, false).u32(3).finish());
  client->set_request_timeout(std::chrono::milliseconds(50));
  auto r = run_on_runtime(client->lstat("/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().kind, SftpFailure::Kind::Timeout);
  // An ATTRS reply that is valid in itself but arrives after its caller gave up. It must be
  // dropped without being counted as in flight and without closing the client.
  std::string late = tv::SftpPacketWriter(tv::kFxpAttrs).attrs({}).finish();
  tv::SftpPacketWriter::set_id(late, 1);
  client->on_bytes(late);
  EXPECT_EQ(client->in_flight(), 0u);
  EXPECT_FALSE(client->is_closed());
}

TEST(SftpClientStream, AnOpeningAnsweredWithSomethingElseFailsAtOnce) {
  // finish() builds the packet and set_id writes the request id into it afterwards, so a case can
  // choose an id the client never used.
  auto packet = [](tv::SftpPacketWriter w, std::uint32_t id) {
    std::string p = w.finish();
    tv::SftpPacketWriter::set_id(p, id);
    return p;
  };
  // VERSION carries no request id, hence the false. Announcing the limits extension makes the
  // client send a second packet before its opening is done, which gives the two-answer cases a
  // moment to step in.
  const std::string version_with_limits =
      tv::SftpPacketWriter(tv::kFxpVersion, false).u32(3).str("limits@openssh.com").str("1").finish();
  // The text cases never reach a packet type. "This" read as a four-byte length is 0x54686973,
  // about 1.4 billion, and "no\n" is even shorter than a length field, so the client has to judge
  // by the bytes it has. In the other cases the packets are well formed but do not belong at that
  // point of the opening.
  const struct {
    const char* what;
    std::vector<std::string> answers;  // one after each packet the client sends
    std::string failure;
  } cases[] = {
      {"a line of text", {"This service allows sftp connections only.\n"}, "the server's sftp subsystem does not speak SFTP"},
      {"a short text that never ends a packet", {"no\n"}, "the server's sftp subsystem does not speak SFTP"},
      {"a status where the version belongs", {packet(tv::SftpPacketWriter(tv::kFxpStatus).u32(8), 0)}, "Unexpected packet"},
      {"a reply to a request never made", {version_with_limits, packet(tv::SftpPacketWriter(tv::kFxpStatus).u32(0), 77)},
       "Unexpected packet"},
      {"a second version", {version_with_limits, tv::SftpPacketWriter(tv::kFxpVersion, false).u32(3).finish()},
       "Unexpected packet"},
  };
  for (const auto& c : cases) {
    auto t = std::make_shared<SilentTransport>();
    auto client = std::make_shared<tv::SftpClient>(t);
    // Far longer than the test waits: only the answer itself may end the opening.
    auto f = asio::co_spawn(tv::runtime().executor(), client->open(std::chrono::minutes(10)), asio::use_future);
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      // Answer i is held back until the client has sent packet i; an earlier one would test
      // another state of the opening than the case describes.
      ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(t->mu);
        return t->sent.size() > i;
      })) << c.what;
      client->on_bytes(c.answers[i]);
    }
    // 20 seconds against the 10 minutes of the opening's own deadline: a client that merely waited
    // would fail here.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.what;
    auto r = f.get();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.failure().describe(), c.failure) << c.what;
    EXPECT_TRUE(client->is_closed()) << c.what;
    EXPECT_TRUE(t->closed) << c.what;
  }
}

// The counterpart of the stray reply above: during the opening an unknown id ends the client,
// afterwards it is ignored, since it may belong to a request that timed out.
TEST(SftpClientStream, AnOpenClientIgnoresAReplyNobodyWaitsFor) {
  auto t = std::make_shared<SilentTransport>();
  auto client = std::make_shared<tv::SftpClient>(t);
  auto f = asio::co_spawn(tv::runtime().executor(), client->open(std::chrono::seconds(20)), asio::use_future);
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(t->mu);
    return t->sent.size() == 1;
  }));
  client->on_bytes(tv::SftpPacketWriter(tv::kFxpVersion, false).u32(3).finish());
  // This VERSION announces no extension, so the client has no limits to ask for and the opening is
  // complete after a single answer.
  ASSERT_TRUE(f.get());
  std::string stray = tv::SftpPacketWriter(tv::kFxpStatus).u32(0).finish();
  tv::SftpPacketWriter::set_id(stray, 9);
  client->on_bytes(stray);
  EXPECT_FALSE(client->is_closed());
}

TEST(SftpClientStream, RepliesArriveInAnyOrderAndInPieces) {
  auto t = std::make_shared<SilentTransport>();
  auto client = std::make_shared<tv::SftpClient>(t);
  // No open() comes first: a request can be sent on a fresh client, which keeps the only two
  // packets on the wire those of this test.
  auto a = asio::co_spawn(tv::runtime().executor(), client->realpath("a"), asio::use_future);
  auto b = asio::co_spawn(tv::runtime().executor(), client->realpath("b"), asio::use_future);
  // Both are on the wire (sent after being registered).
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(t->mu);
    return t->sent.size() == 2;
  }));
  // A NAME reply with one entry, the form in which REALPATH is answered. The name is written twice
  // because each entry has a file name and a long listing line.
  auto name_reply = [](std::uint32_t id, const std::string& n) {
    std::string p = tv::SftpPacketWriter(tv::kFxpName).u32(1).str(n).str(n).attrs({}).finish();
    tv::SftpPacketWriter::set_id(p, id);
    return p;
  };
  std::uint32_t id_a = 0, id_b = 0;
  {
    std::lock_guard lock(t->mu);
    for (auto& p : t->sent) {
      // A packet starts with a four-byte length and the type at 4, then the id at 5 to 8, highest
      // byte first. The casts to uint8_t keep a byte above 0x7f from being sign-extended into the
      // others.
      const std::uint32_t id = (static_cast<std::uint8_t>(p[5]) << 24) | (static_cast<std::uint8_t>(p[6]) << 16) |
                               (static_cast<std::uint8_t>(p[7]) << 8) | static_cast<std::uint8_t>(p[8]);
      (p.substr(13) == "a" ? id_a : id_b) = id;
    }
  }
  // The reply to b goes first, so handing out replies in order of arrival would give a the path
  // "/B".
  const std::string both = name_reply(id_b, "/B") + name_reply(id_a, "/A");
  // One byte at a time makes each possible split happen, within the length, within the id and
  // between the two packets; the client has to keep what it has until a packet is whole.
  for (char ch : both) client->on_bytes(std::string_view(&ch, 1));
  EXPECT_EQ(*a.get(), "/A");
  EXPECT_EQ(*b.get(), "/B");
}

TEST(SftpClientStream, AMalformedStreamEndsTheClient) {
  auto t = std::make_shared<SilentTransport>();
  auto client = std::make_shared<tv::SftpClient>(t);
  auto a = asio::co_spawn(tv::runtime().executor(), client->lstat("/x"), asio::use_future);
  // Waiting for the request to be registered makes sure that the bad bytes meet a waiting caller
  // and not an idle client.
  ASSERT_TRUE(wait_for([&] { return client->in_flight() == 1; }));
  // The four bytes are a length of 4294967295. The client must refuse it on sight: waiting for
  // such a packet to fill up would leave the caller hanging.
  client->on_bytes(std::string("\xff\xff\xff\xff", 4));
  auto r = a.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.failure().kind, SftpFailure::Kind::Transport);
  EXPECT_TRUE(client->is_closed());
  EXPECT_TRUE(t->closed);
}

// Answers like a server whose folder /d holds a name that points out of it.
class HostileServer : public tv::SftpTransport {
 public:
  // Weak, because the client is built on this transport and a shared_ptr back to it could keep
  // both alive in a circle.
  std::weak_ptr<tv::SftpClient> client;
  std::vector<std::uint8_t> seen;
  int readdirs = 0;

  // The reply is delivered from inside send, before it returns, so the client must have registered
  // its request by the time it sends.
  void send(std::string p) override {
    const auto type = static_cast<std::uint8_t>(p[4]);
    seen.push_back(type);
    std::string r;
    if (type == tv::kFxpLstat) {
      tv::SftpAttrs a;
      // 040755 is a folder, which makes the recursive delete open /d and read its names.
      a.permissions = 040755;
      r = tv::SftpPacketWriter(tv::kFxpAttrs).attrs(a).finish();
    } else if (type == tv::kFxpOpendir) {
      r = tv::SftpPacketWriter(tv::kFxpHandle).str("h").finish();
    } else if (type == tv::kFxpReaddir && readdirs++ == 0) {
      tv::SftpPacketWriter w(tv::kFxpName);
      w.u32(3);
      // Joined to /d, the last name would lead to /etc. The two before it are what any real folder
      // lists and must not be what stops the delete.
      for (const char* n : {".", "..", "../../etc"}) w.str(n).str(n).attrs({});
      r = w.finish();
    } else {
      // REMOVE and RMDIR would also be answered with OK, so a client that sent one would not be
      // held up by the server; only the record in seen gives it away.
      const std::uint32_t code = type == tv::kFxpReaddir ? tv::kFxEof : tv::kFxOk;
      r = tv::SftpPacketWriter(tv::kFxpStatus).u32(code).str("").str("").finish();
    }
    r.replace(5, 4, p.substr(5, 4));  // the request's id
    if (auto c = client.lock()) c->on_bytes(r);
  }
  void close() override {}
};

// A folder served in batches of two names; READDIR number `fail_at` fails instead.
class BatchedFolderServer : public tv::SftpTransport {
 public:
  std::weak_ptr<tv::SftpClient> client;
  int batches = 5;
  // readdirs counts from 0, so -1 matches no request and the folder is served without a failure.
  int fail_at = -1;
  int readdirs = 0;
  std::vector<std::uint8_t> seen;

  void send(std::string p) override {
    const auto type = static_cast<std::uint8_t>(p[4]);
    seen.push_back(type);
    std::string r;
    if (type == tv::kFxpOpendir) {
      r = tv::SftpPacketWriter(tv::kFxpHandle).str("h").finish();
    } else if (type == tv::kFxpReaddir && readdirs == fail_at) {
      ++readdirs;
      r = tv::SftpPacketWriter(tv::kFxpStatus).u32(tv::kFxFailure).str("disk on fire").str("").finish();
    } else if (type == tv::kFxpReaddir && readdirs < batches) {
      const int k = readdirs++;
      tv::SftpPacketWriter w(tv::kFxpName);
      w.u32(2);
      for (int i = 0; i < 2; ++i) {
        // The name holds batch and place, so batch 3 is "3-0" and "3-1" and a test can tell from
        // the names alone whether the batches were joined in order.
        const std::string n = std::to_string(k) + "-" + std::to_string(i);
        w.str(n).str(n).attrs({});
      }
      r = w.finish();
    } else {
      // READDIRs beyond the last batch are counted too and get the end-of-file status, however
      // many the client has sent ahead.
      if (type == tv::kFxpReaddir) ++readdirs;
      const std::uint32_t code = type == tv::kFxpReaddir ? tv::kFxEof : tv::kFxOk;
      r = tv::SftpPacketWriter(tv::kFxpStatus).u32(code).str("").str("").finish();
    }
    r.replace(5, 4, p.substr(5, 4));
    if (auto c = client.lock()) c->on_bytes(r);
  }
  void close() override {}
};

TEST(SftpClientStream, ADirectoryReadInFlightTogetherKeepsItsOrderAndClosesLast) {
  auto t = std::make_shared<BatchedFolderServer>();
  auto client = std::make_shared<tv::SftpClient>(t);
  t->client = client;
  t->batches = 40;
  auto r = run_on_runtime(client->read_dir("/d"));
  ASSERT_TRUE(r) << r.failure().describe();
  ASSERT_EQ(r->size(), 80u);
  // Entry 7 must be "3-1": 7 / 2 is batch 3 and 7 % 2 is place 1.
  for (std::size_t i = 0; i < r->size(); ++i)
    EXPECT_EQ((*r)[i].filename, std::to_string(i / 2) + "-" + std::to_string(i % 2));
  // CLOSE has to be the last packet, because a READDIR sent after it would name a handle that is
  // gone.
  EXPECT_EQ(t->seen.back(), tv::kFxpClose);
  EXPECT_EQ(client->in_flight(), 0u);

  // A failing batch fails the read; the READDIRs already sent are answered before CLOSE.
  auto f = std::make_shared<BatchedFolderServer>();
  auto failing = std::make_shared<tv::SftpClient>(f);
  f->client = failing;
  f->batches = 40;
  // Batch 9 is the tenth of 40, so names have already been collected when the failure comes and
  // the result must still be the failure, not a part of the folder.
  f->fail_at = 9;
  auto bad = run_on_runtime(failing->read_dir("/d"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.failure().describe(), "Failure: disk on fire");
  EXPECT_EQ(f->seen.back(), tv::kFxpClose);
  // The error path must give the handle back too, and exactly once.
  EXPECT_EQ(std::count(f->seen.begin(), f->seen.end(), tv::kFxpClose), 1);
  EXPECT_EQ(failing->in_flight(), 0u);
}

TEST(SftpClientStream, ANameFromTheServerThatLeadsOutOfItsFolderStopsTheDelete) {
  auto t = std::make_shared<HostileServer>();
  auto client = std::make_shared<tv::SftpClient>(t);
  t->client = client;
  // The delete looks up /d, opens it and reads its names, and the third name is refused as
  // invalidName before any path is made from it.
  auto r = run_on_runtime(tv::sftp_remove_recursive(client, "/d"));
  ASSERT_FALSE(r);
  EXPECT_EQ(tv::error_kind(r.error()), "invalidName");
  // The refusal must come before the first change, so neither kind of delete request may have been
  // sent, not even for /d itself.
  for (auto type : t->seen) {
    EXPECT_NE(type, tv::kFxpRemove);
    EXPECT_NE(type, tv::kFxpRmdir);
  }
}

TEST(SftpPaths, RulesOfRemotePathTexts) {
  EXPECT_FALSE(tv::remote_path_check(""));
  EXPECT_FALSE(tv::remote_path_check("home/user"));
  EXPECT_EQ(tv::error_display(tv::remote_path_check("home/user").error()), "path must be absolute: home/user");
  EXPECT_TRUE(tv::remote_path_check("/"));
  EXPECT_TRUE(tv::remote_path_check("//x"));
  // Only a component that is exactly "." or ".." is refused, wherever it stands. "/..." and
  // "/a/..b" merely begin with dots, and empty components from doubled or trailing slashes pass.
  struct {
    const char* path;
    bool ok;
  } items[] = {{"/a/b", true},   {"//x", true},     {"/a/b/", true},    {"/...", true},   {"/a/.b", true},
               {"/a/..b", true}, {"/", true},       {"/.", false},      {"/..", false},   {"/a/.", false},
               {"/a/..", false}, {"/a/./b", false}, {"/a/../b", false}, {"/a/b/./", false}, {"a/b", false},
               {"", false}};
  for (const auto& i : items) {
    auto r = tv::remote_item_path_check(i.path);
    EXPECT_EQ(r.ok(), i.ok) << i.path;
    if (!r) {
      // The first character decides the message. For the empty path it is the terminating zero, so
      // that row expects the text for a path that is not absolute.
      const std::string says = i.path[0] == '/' ? "path has a . or .. component: " : "path must be absolute: ";
      EXPECT_EQ(tv::error_to_ui(r.error()), (tv::Json{{"kind", "invalidPath"}, {"message", says + i.path}})) << i.path;
    }
  }
  // A trailing slash is dropped before the last component is cut, so "/a/b/" gives "/a". Only one
  // separator goes with the component, which is why "/a//b" gives "/a/". The root, an empty text
  // and a bare name have no parent.
  struct {
    const char* in;
    std::optional<std::string> parent;
  } parents[] = {{"/", std::nullopt}, {"//", std::nullopt}, {"", std::nullopt}, {"x", std::nullopt},
                 {"/a", "/"},         {"/a/b/", "/a"},      {"/a//b", "/a/"},   {"/home/user/", "/home"}};
  for (auto& p : parents) EXPECT_EQ(tv::sftp_path_parent(p.in), p.parent) << p.in;
  // A slash is put in only where the folder does not end in one; an empty folder therefore gives
  // "/x".
  EXPECT_EQ(tv::sftp_path_join("/", "x"), "/x");
  EXPECT_EQ(tv::sftp_path_join("/a", "x"), "/a/x");
  EXPECT_EQ(tv::sftp_path_join("/a/", "x"), "/a/x");
  EXPECT_EQ(tv::sftp_path_join("", "x"), "/x");
}

// The kind comes from the type bits alone: 0120000 is a link, 0040000 a folder and 0100000 a
// regular file. A socket (0140000), a block device (0060000), bare permissions without a type and
// permissions that were never sent are all Other.
TEST(SftpPaths, EntryKindFromTheFileTypeBits) {
  EXPECT_EQ(tv::sftp_entry_kind(std::nullopt), tv::EntryKind::Other);
  EXPECT_EQ(tv::sftp_entry_kind(0120777), tv::EntryKind::Symlink);
  EXPECT_EQ(tv::sftp_entry_kind(0040755), tv::EntryKind::Directory);
  EXPECT_EQ(tv::sftp_entry_kind(0100644), tv::EntryKind::File);
  EXPECT_EQ(tv::sftp_entry_kind(0140755), tv::EntryKind::Other);
  EXPECT_EQ(tv::sftp_entry_kind(0060600), tv::EntryKind::Other);
  EXPECT_EQ(tv::sftp_entry_kind(0644), tv::EntryKind::Other);
}

}  // namespace
}  // namespace tvtest
