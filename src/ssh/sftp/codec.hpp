#pragma once
// The SFTP version 3 wire format: packet framing, field encoding and the attribute block.
// Pure: bytes in, values out, so it is tested without any channel.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

enum SftpPacketType : std::uint8_t {
  kFxpInit = 1,
  kFxpVersion = 2,
  kFxpOpen = 3,
  kFxpClose = 4,
  kFxpRead = 5,
  kFxpWrite = 6,
  kFxpLstat = 7,
  kFxpFstat = 8,
  kFxpSetstat = 9,
  kFxpOpendir = 11,
  kFxpReaddir = 12,
  kFxpRemove = 13,
  kFxpMkdir = 14,
  kFxpRmdir = 15,
  kFxpRealpath = 16,
  kFxpStat = 17,
  kFxpRename = 18,
  kFxpReadlink = 19,
  kFxpStatus = 101,
  kFxpHandle = 102,
  kFxpData = 103,
  kFxpName = 104,
  kFxpAttrs = 105,
  kFxpExtended = 200,
  kFxpExtendedReply = 201,
};

enum SftpStatusCode : std::uint32_t {
  kFxOk = 0,
  kFxEof = 1,
  kFxNoSuchFile = 2,
  kFxPermissionDenied = 3,
  kFxFailure = 4,
  kFxBadMessage = 5,
  kFxNoConnection = 6,
  kFxConnectionLost = 7,
  kFxOpUnsupported = 8,
};

// Open flags of SSH_FXP_OPEN.
inline constexpr std::uint32_t kFxfRead = 0x01, kFxfWrite = 0x02, kFxfAppend = 0x04, kFxfCreat = 0x08,
                               kFxfTrunc = 0x10, kFxfExcl = 0x20;

struct SftpAttrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid, gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime, mtime;
};

struct SftpName {
  std::string filename;
  std::string longname;
  SftpAttrs attrs;
};

// Builds one packet: length, type, request id (patched in by the sender), then the fields.
class SftpPacketWriter {
 public:
  explicit SftpPacketWriter(std::uint8_t type, bool with_id = true);
  SftpPacketWriter& u8(std::uint8_t v);
  SftpPacketWriter& u32(std::uint32_t v);
  SftpPacketWriter& u64(std::uint64_t v);
  SftpPacketWriter& str(std::string_view s);
  SftpPacketWriter& attrs(const SftpAttrs& a);
  // The finished packet with its length in front.
  std::string finish();
  // Puts the request id into a finished packet.
  static void set_id(std::string& packet, std::uint32_t id);

 private:
  std::string buf_;
};

// Reads the fields of one packet body; any read past the end leaves `ok()` false for good.
class SftpPacketReader {
 public:
  explicit SftpPacketReader(std::string_view body) : rest_(body) {}
  bool ok() const { return ok_; }
  bool at_end() const { return rest_.empty(); }
  std::uint8_t u8();
  std::uint32_t u32();
  std::uint64_t u64();
  std::string str();
  SftpAttrs attrs();

 private:
  bool take(std::size_t n, std::string_view& out);
  std::string_view rest_;
  bool ok_ = true;
};

// One reply packet: its type, the request id (absent for VERSION), and what follows.
struct SftpPacket {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::string body;
};

// Cuts a byte stream into packets. A length of zero or above the limit breaks the stream.
class SftpFramer {
 public:
  explicit SftpFramer(std::size_t max_packet = 4u * 1024 * 1024) : max_(max_packet) {}
  void feed(std::string_view bytes) { buf_.append(bytes); }
  // The next whole packet (its type and the rest, id included), or none yet.
  std::optional<std::string> next();
  bool broken() const { return broken_; }

 private:
  std::size_t max_;
  std::string buf_;
  std::size_t at_ = 0;
  bool broken_ = false;
};

// Splits a framed packet into type, id and body (VERSION carries no id).
std::optional<SftpPacket> sftp_packet_split(std::string_view packet);

// The name of an SFTP status code as the error texts spell it.
std::string sftp_status_name(std::uint32_t code);

}  // namespace tv
