/*
 * Encodes and decodes SFTP version 3 packets, whose integers are big-endian. A writer leaves room
 * for the length and the id, appends the fields and fills in the length last; the id goes into the
 * finished packet later. On the way in, the framer cuts the stream at the length prefixes,
 * sftp_packet_split takes off type and id, and a reader walks the body. A reader's failure sticks,
 * so several fields can be read before ok() is checked once.
 */
#include "ssh/sftp/codec.hpp"

#include <cstring>

namespace tv {

namespace {

constexpr std::uint32_t kAttrSize = 0x01, kAttrUidGid = 0x02, kAttrPermissions = 0x04, kAttrAcmodtime = 0x08,
                        kAttrExtended = 0x80000000u;

void put_u32(std::string& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xff));
}

std::uint32_t get_u32(std::string_view b) {
  std::uint32_t v = 0;
  // Where char is signed, a byte such as 0x80 would widen to 0xffffff80 without the cast and spoil
  // the higher bytes. Callers make sure that four bytes are there.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

SftpPacketWriter::SftpPacketWriter(std::uint8_t type, bool with_id) {
  buf_.assign(4, '\0');
  buf_.push_back(static_cast<char>(type));
  if (with_id) put_u32(buf_, 0);
}

SftpPacketWriter& SftpPacketWriter::u8(std::uint8_t v) {
  buf_.push_back(static_cast<char>(v));
  return *this;
}
SftpPacketWriter& SftpPacketWriter::u32(std::uint32_t v) {
  put_u32(buf_, v);
  return *this;
}
SftpPacketWriter& SftpPacketWriter::u64(std::uint64_t v) {
  put_u32(buf_, static_cast<std::uint32_t>(v >> 32));
  put_u32(buf_, static_cast<std::uint32_t>(v));
  return *this;
}
SftpPacketWriter& SftpPacketWriter::str(std::string_view s) {
  put_u32(buf_, static_cast<std::uint32_t>(s.size()));
  buf_.append(s);
  return *this;
}
SftpPacketWriter& SftpPacketWriter::attrs(const SftpAttrs& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  // Owner and group share one flag, as do the two times, so a pair with one half missing is left
  // out whole. The fields must follow in the order below, because the receiver finds them by the
  // flags alone.
  if (a.uid && a.gid) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.atime && a.mtime) flags |= kAttrAcmodtime;
  u32(flags);
  if (a.size) u64(*a.size);
  if (flags & kAttrUidGid) u32(*a.uid).u32(*a.gid);
  if (a.permissions) u32(*a.permissions);
  if (flags & kAttrAcmodtime) u32(*a.atime).u32(*a.mtime);
  return *this;
}

std::string SftpPacketWriter::finish() {
  const auto n = static_cast<std::uint32_t>(buf_.size() - 4);
  for (int i = 0; i < 4; ++i) buf_[static_cast<std::size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
  // The buffer is moved out, so a writer builds one packet only.
  return std::move(buf_);
}

// The length takes bytes 0 to 3 and the type byte 4, so the id sits at 5 to 8. The packet must
// have been built with an id; otherwise this overwrites its first field.
void SftpPacketWriter::set_id(std::string& packet, std::uint32_t id) {
  for (int i = 0; i < 4; ++i) packet[static_cast<std::size_t>(5 + i)] = static_cast<char>((id >> (24 - 8 * i)) & 0xff);
}

bool SftpPacketReader::take(std::size_t n, std::string_view& out) {
  if (!ok_ || rest_.size() < n) {
    ok_ = false;
    return false;
  }
  out = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return true;
}

std::uint8_t SftpPacketReader::u8() {
  std::string_view b;
  return take(1, b) ? static_cast<std::uint8_t>(b[0]) : 0;
}
std::uint32_t SftpPacketReader::u32() {
  std::string_view b;
  return take(4, b) ? get_u32(b) : 0;
}
std::uint64_t SftpPacketReader::u64() {
  // The high half is read in its own statement because C++ leaves the evaluation order of the
  // operands of | open.
  const std::uint64_t hi = u32();
  return (hi << 32) | u32();
}
std::string SftpPacketReader::str() {
  const std::uint32_t n = u32();
  std::string_view b;
  return take(n, b) ? std::string(b) : std::string();
}
SftpAttrs SftpPacketReader::attrs() {
  SftpAttrs a;
  const std::uint32_t flags = u32();
  if (flags & kAttrSize) a.size = u64();
  if (flags & kAttrUidGid) {
    a.uid = u32();
    a.gid = u32();
  }
  if (flags & kAttrPermissions) a.permissions = u32();
  if (flags & kAttrAcmodtime) {
    a.atime = u32();
    a.mtime = u32();
  }
  if (flags & kAttrExtended) {
    const std::uint32_t n = u32();
    // The ok_ test ends the loop once the body runs out; the count comes from the packet and can
    // reach four billion.
    for (std::uint32_t i = 0; i < n && ok_; ++i) {
      (void)str();
      (void)str();
    }
  }
  // A block cut short yields no attributes at all, not the few read before the end.
  if (!ok_) return {};
  return a;
}

std::optional<std::string> SftpFramer::next() {
  if (broken_) return std::nullopt;
  if (buf_.size() - at_ < 4) return std::nullopt;
  const std::uint32_t n = get_u32(std::string_view(buf_).substr(at_, 4));
  if (n == 0 || n > max_) {
    broken_ = true;
    return std::nullopt;
  }
  if (buf_.size() - at_ - 4 < n) return std::nullopt;
  std::string p = buf_.substr(at_ + 4, n);
  at_ += 4 + n;
  // Drop what was consumed once it is worth the copy.
  if (at_ > 65536 && at_ * 2 > buf_.size()) {
    // For instance, 70000 consumed bytes are dropped from a buffer of 100000 but stay in one of
    // 200000.
    buf_.erase(0, at_);
    at_ = 0;
  }
  return p;
}

std::optional<SftpPacket> sftp_packet_split(std::string_view packet) {
  if (packet.empty()) return std::nullopt;
  SftpPacket p;
  p.type = static_cast<std::uint8_t>(packet[0]);
  packet.remove_prefix(1);
  if (p.type != kFxpVersion) {
    if (packet.size() < 4) return std::nullopt;
    p.id = get_u32(packet);
    packet.remove_prefix(4);
  }
  p.body = std::string(packet);
  return p;
}

std::string sftp_status_name(std::uint32_t code) {
  switch (code) {
    case kFxOk: return "Ok";
    case kFxEof: return "Eof";
    case kFxNoSuchFile: return "No such file";
    case kFxPermissionDenied: return "Permission denied";
    case kFxFailure: return "Failure";
    case kFxBadMessage: return "Bad message";
    case kFxNoConnection: return "No connection";
    case kFxConnectionLost: return "Connection lost";
    case kFxOpUnsupported: return "Operation unsupported";
    default: return "Unknown status " + std::to_string(code);
  }
}

}  // namespace tv
