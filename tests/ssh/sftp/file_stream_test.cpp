// The SFTP file streams against sftp-server over pipes: how many requests they keep in
// flight, that every byte arrives in order, and that a refused WRITE cannot pass unnoticed.

#include <unistd.h>

#include <random>

#include "sftp_server_pipe.hpp"
#include "ssh/sftp/file_stream.hpp"
#include "support/sandbox.hpp"

namespace tvtest {
namespace {

class SftpStreams : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (::access(kSftpServer, X_OK) != 0) GTEST_SKIP() << kSftpServer << " is not installed";
    dir = fs::canonical(root) / "remote";
    fs::create_directories(dir);
    ASSERT_TRUE(peer.start(dir));
  }
  std::string at(const std::string& rel) { return (dir / rel).string(); }
  static std::string random_bytes(std::size_t n) {
    std::mt19937 gen(42);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
  }
  // Reads the whole stream in chunks of the transfer's size.
  static std::string drain(tv::SftpFileReader& r) {
    std::string out, buf(262144, '\0');
    for (;;) {
      auto n = run_on_runtime(r.read(buf.data(), buf.size()));
      EXPECT_TRUE(n);
      if (!n || *n == 0) return out;
      out.append(buf.data(), *n);
    }
  }
  std::size_t reads_sent() { return peer.transport->sent_of(tv::kFxpRead); }

  fs::path dir;
  SftpServerPeer peer;
};

TEST_F(SftpStreams, AReaderKeepsManyReadsInFlightAndDeliversTheFileInOrder) {
  const std::string data = random_bytes(6 * 1024 * 1024 + 99);
  write_text(dir / "f", data);
  const std::size_t depth = tv::sftp_stream_depth().read_bytes / 261120;
  {
    auto r = run_on_runtime(tv::SftpFileReader::open(peer.client, at("f"), std::nullopt));
    ASSERT_TRUE(r);
    EXPECT_EQ(reads_sent(), depth);  // all of them on the wire before the first byte is asked for
    EXPECT_TRUE(drain(**r) == data);
    EXPECT_TRUE(run_on_runtime((*r)->close()));
  }
  // With the size the scan saw, it asks for the file and one request beyond, no more.
  const std::size_t before = reads_sent();
  auto r = run_on_runtime(tv::SftpFileReader::open(peer.client, at("f"), data.size()));
  ASSERT_TRUE(r);
  EXPECT_EQ(reads_sent() - before, (data.size() + 261119) / 261120 + 1);
  EXPECT_TRUE(drain(**r) == data);
}

TEST_F(SftpStreams, ASmallFileOfKnownSizeTakesTwoReadsInOneRoundTrip) {
  write_text(dir / "small", std::string(4096, 's'));
  auto r = run_on_runtime(tv::SftpFileReader::open(peer.client, at("small"), 4096));
  ASSERT_TRUE(r);
  EXPECT_EQ(reads_sent(), 2u);
  EXPECT_EQ(drain(**r), std::string(4096, 's'));
  EXPECT_EQ(reads_sent(), 2u);
}

TEST_F(SftpStreams, AFileThatGrewSinceTheScanIsReadToItsEnd) {
  const std::string data = random_bytes(3 * 261120 + 5);
  write_text(dir / "grown", data);
  auto r = run_on_runtime(tv::SftpFileReader::open(peer.client, at("grown"), 1000));
  ASSERT_TRUE(r);
  EXPECT_TRUE(drain(**r) == data);
}

TEST_F(SftpStreams, AWriterSendsTheAnnouncedSizeAndEveryByteArrives) {
  const std::string data = random_bytes(5 * 1024 * 1024 + 1);
  auto w = run_on_runtime(
      tv::SftpFileWriter::open(peer.client, at("out"), tv::kFxfWrite | tv::kFxfCreat | tv::kFxfExcl, {}));
  ASSERT_TRUE(w);
  {
    std::lock_guard lock(peer.transport->mu_);
    peer.transport->sent_sizes.clear();
    peer.transport->sent_types.clear();
  }
  for (std::size_t at = 0; at < data.size(); at += 262144)
    ASSERT_TRUE(run_on_runtime((*w)->write(data.data() + at, std::min<std::size_t>(262144, data.size() - at))));
  ASSERT_TRUE(run_on_runtime((*w)->finish(false)));
  {
    std::lock_guard lock(peer.transport->mu_);
    std::size_t writes = 0;
    for (std::size_t i = 0; i < peer.transport->sent_types.size(); ++i) {
      if (peer.transport->sent_types[i] != tv::kFxpWrite) continue;
      ++writes;
      EXPECT_LE(peer.transport->sent_sizes[i], 261120u + 64);
    }
    EXPECT_EQ(writes, (data.size() + 261119) / 261120);  // held back to full requests, not cut at each chunk
  }
  EXPECT_TRUE(read_text(dir / "out") == data);
}

TEST_F(SftpStreams, ARefusedWriteFailsTheStreamAtTheLatestWhenItFinishes) {
  write_text(dir / "ro", "x");
  // A handle opened for reading: the server refuses every WRITE on it.
  auto w = run_on_runtime(tv::SftpFileWriter::open(peer.client, at("ro"), tv::kFxfRead, {}));
  ASSERT_TRUE(w);
  const std::string data(1024 * 1024, 'w');
  (void)run_on_runtime((*w)->write(data.data(), data.size()));
  auto fin = run_on_runtime((*w)->finish(false));
  ASSERT_FALSE(fin);
  EXPECT_EQ(fin.failure().kind, tv::SftpFailure::Kind::Status);
  EXPECT_EQ(peer.transport->sent_of(tv::kFxpClose), 1u);  // the handle is still closed
  EXPECT_EQ(read_text(dir / "ro"), "x");
}

}  // namespace
}  // namespace tvtest
