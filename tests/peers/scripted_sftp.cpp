// The SFTP server of the scripted SSH server ("sftp-script" mode): a small file tree in memory
// with folders that misbehave on purpose, for what a real sftp-server never does.
//
//   /names/slash, /names/empty, /names/nul   a file "fine.txt", then an entry whose name holds
//                                            "/" ("../escape"), is empty, or holds NUL
//   /short/data.bin   600 KiB + 123 bytes (more than two requests); every READ answers fewer
//                     bytes than asked (never none)
//   /silent/stuck.bin a file whose READs are never answered
//   /upload/          writable; a file named close-fails*, any file in the folder
//                     /upload/close-fails, or one whose content begins with "close-fails",
//                     answers CLOSE with a failure; one named
//                     write-fails*, or in /upload/write-fails, fails every WRITE from 64 KiB
//                     on (disk full)
//   /race/            names that LSTAT says are free, but OPEN and MKDIR refuse (someone else
//                     took them first)
//   /endless/         a folder whose READDIR never ends: every answer brings 1,000 new names
//                     (files "n<number>"), none brings the end of the list
//   /wide/            folders d0 .. d3, each listing 400 files "f<number>" (1,605 items in all)
//   /loud/            every request on it or a path inside it fails with a status whose message is
//                     3.9 MB long
//   /log              what the server was asked to change, one line each: "open P", "fsync P",
//                     "close P", "mkdir P", "remove P", "rmdir P", "rename A B"
//
// Data of /short/data.bin at offset i is scripted_byte(i).

#include <libssh/libssh.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

std::uint8_t scripted_byte(std::uint64_t i) { return static_cast<std::uint8_t>((i * 31 + i / 7) & 0xff); }

struct Node {
  bool dir = false;
  std::string data;
  std::uint32_t mode = 0;
};

struct Handle {
  std::string path;
  bool dir = false;
  bool listed = false;
  bool writing = false;
  std::uint64_t served = 0;  // names handed out so far (generated folders)
};

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool ok() const { return ok_; }
  std::uint32_t u32() {
    if (b_.size() < 4) return bad();
    const auto* p = reinterpret_cast<const unsigned char*>(b_.data());
    const std::uint32_t v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    b_.remove_prefix(4);
    return v;
  }
  std::uint64_t u64() {
    const std::uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  std::string str() {
    const std::uint32_t n = u32();
    if (!ok_ || b_.size() < n) return bad(), std::string();
    std::string s(b_.substr(0, n));
    b_.remove_prefix(n);
    return s;
  }
  // An attribute block; only the permissions are kept.
  std::optional<std::uint32_t> attrs() {
    const std::uint32_t flags = u32();
    std::optional<std::uint32_t> perms;
    if (flags & 0x1) u64();
    if (flags & 0x2) u32(), u32();
    if (flags & 0x4) perms = u32();
    if (flags & 0x8) u32(), u32();
    return perms;
  }

 private:
  std::uint32_t bad() {
    ok_ = false;
    return 0;
  }
  std::string_view b_;
  bool ok_ = true;
};

class Writer {
 public:
  explicit Writer(std::uint8_t type) { buf_.push_back(static_cast<char>(type)); }
  Writer& u32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) buf_.push_back(static_cast<char>((v >> s) & 0xff));
    return *this;
  }
  Writer& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
  Writer& str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    buf_.append(s);
    return *this;
  }
  Writer& attrs(const Node& n) {
    u32(0x1 | 0x4 | 0x8);
    u64(n.dir ? 4096 : n.data.size());
    u32(n.mode);
    return u32(1700000000).u32(1700000000);
  }
  std::string finish() const {
    std::string out;
    const auto n = static_cast<std::uint32_t>(buf_.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((n >> s) & 0xff));
    return out + buf_;
  }

 private:
  std::string buf_;
};

class Server {
 public:
  explicit Server(ssh_channel ch) : ch_(ch) {
    dir("/");
    dir("/names");
    for (const char* d : {"/names/slash", "/names/empty", "/names/nul"}) {
      dir(d);
      file(std::string(d) + "/fine.txt", "fine\n");
    }
    dir("/short");
    std::string data(600 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(scripted_byte(i));
    file("/short/data.bin", data);
    dir("/silent");
    file("/silent/stuck.bin", std::string(10 * 1024 * 1024, 'x'));
    dir("/upload");
    dir("/upload/close-fails");
    dir("/upload/write-fails");
    dir("/race");
    dir("/endless");
    dir("/wide");
    dir("/loud");
    file("/log", "");
  }

  void run() {
    std::string in;
    char buf[65536];
    for (;;) {
      const int n = ssh_channel_read(ch_, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
      while (in.size() >= 4) {
        Reader len(in);
        const std::uint32_t l = len.u32();
        if (in.size() < 4u + l) break;
        handle(std::string_view(in).substr(4, l));
        in.erase(0, 4u + l);
      }
    }
  }

 private:
  void dir(const std::string& p) { nodes_[p] = Node{true, {}, 040755}; }
  void file(const std::string& p, std::string data) { nodes_[p] = Node{false, std::move(data), 0100644}; }
  // A file named `fault`*, or one in the folder /upload/`fault`.
  static bool faulty(const std::string& p, const std::string& fault) {
    return base(p).rfind(fault, 0) == 0 || p.rfind("/upload/" + fault + "/", 0) == 0;
  }
  void log(const std::string& line) { nodes_["/log"].data += line + "\n"; }
  static bool under(const std::string& p, const char* folder) {
    const std::string f = folder;
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
  }
  static std::string base(const std::string& p) { return p.substr(p.rfind('/') + 1); }

  void send(const Writer& w) {
    const std::string out = w.finish();
    ssh_channel_write(ch_, out.data(), static_cast<std::uint32_t>(out.size()));
  }
  void status(std::uint32_t id, std::uint32_t code, std::string_view msg = "") {
    send(Writer(101).u32(id).u32(code).str(msg).str(""));
  }
  // A generated item: /endless/*, /wide/dK and /wide/dK/*.
  static std::optional<Node> generated(const std::string& p) {
    if (under(p, "/endless") || (under(p, "/wide") && p.find('/', 6) != std::string::npos))
      return Node{false, "x", 0100644};
    if (under(p, "/wide")) return Node{true, {}, 040755};
    return std::nullopt;
  }
  bool loud(std::uint32_t id, const std::string& p) {
    if (p != "/loud" && !under(p, "/loud")) return false;
    static const std::string message = "the server says: " + std::string(3900 * 1000, 'z');
    status(id, 4, message);
    return true;
  }

  // The names a folder lists, "." and ".." first as sftp-server sends them.
  std::vector<std::pair<std::string, const Node*>> listing(const std::string& p) {
    static const Node dot{true, {}, 040755};
    static const Node plain{false, "x", 0100644};
    std::vector<std::pair<std::string, const Node*>> out = {{".", &dot}, {"..", &dot}};
    const std::string prefix = p == "/" ? "/" : p + "/";
    for (auto& [path, node] : nodes_)
      if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
          path.find('/', prefix.size()) == std::string::npos)
        out.emplace_back(path.substr(prefix.size()), &node);
    if (p == "/names/slash") out.emplace_back("../escape", &plain);
    if (p == "/names/empty") out.emplace_back("", &plain);
    if (p == "/names/nul") out.emplace_back(std::string("a\0b", 3), &plain);
    if (p == "/wide")
      for (int k = 0; k < 4; ++k) out.emplace_back("d" + std::to_string(k), &dot);
    if (under(p, "/wide"))
      for (int k = 0; k < 400; ++k) out.emplace_back("f" + std::to_string(k), &plain);
    return out;
  }

  void handle(std::string_view pkt) {
    if (pkt.empty()) return;
    const auto type = static_cast<std::uint8_t>(pkt[0]);
    Reader r(pkt.substr(1));
    if (type == 1) {  // INIT
      send(Writer(2).u32(3).str("fsync@openssh.com").str("1").str("limits@openssh.com").str("1"));
      return;
    }
    const std::uint32_t id = r.u32();
    switch (type) {
      case 16: {  // REALPATH
        std::string p = r.str();
        if (p == "." || p.empty()) p = "/";
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        Node n{true, {}, 040755};
        send(Writer(104).u32(id).u32(1).str(p).str(p).attrs(n));
        return;
      }
      case 7:     // LSTAT
      case 17: {  // STAT
        const std::string p = r.str();
        if (loud(id, p)) return;
        if (auto g = generated(p)) return send(Writer(105).u32(id).attrs(*g));
        auto it = nodes_.find(p);
        if (under(p, "/race") || it == nodes_.end()) return status(id, 2, "No such file");
        send(Writer(105).u32(id).attrs(it->second));
        return;
      }
      case 11: {  // OPENDIR
        const std::string p = r.str();
        if (loud(id, p)) return;
        auto g = generated(p);
        if (g && g->dir) return give_handle(id, Handle{p, true, false, false});
        auto it = nodes_.find(p);
        if (it == nodes_.end() || !it->second.dir) return status(id, 2, "No such file");
        return give_handle(id, Handle{p, true, false, false});
      }
      case 12: {  // READDIR
        auto h = handles_.find(r.str());
        if (h == handles_.end() || !h->second.dir) return status(id, 4, "bad handle");
        if (h->second.path == "/endless") {
          static const Node plain{false, "x", 0100644};
          Writer w(104);
          w.u32(id).u32(1000);
          for (int k = 0; k < 1000; ++k) {
            const std::string name = "n" + std::to_string(h->second.served++);
            w.str(name).str(name).attrs(plain);
          }
          return send(w);
        }
        if (h->second.listed) return status(id, 1, "End of file");
        h->second.listed = true;
        auto names = listing(h->second.path);
        Writer w(104);
        w.u32(id).u32(static_cast<std::uint32_t>(names.size()));
        for (auto& [name, node] : names) w.str(name).str(name).attrs(*node);
        send(w);
        return;
      }
      case 3: {  // OPEN
        const std::string p = r.str();
        const std::uint32_t flags = r.u32();
        const auto perms = r.attrs();
        if (flags & 0x02) {
          if (under(p, "/race")) return status(id, 4, "File exists");
          if (nodes_.count(p) && (flags & 0x20)) return status(id, 4, "File exists");
          if (!under(p, "/upload")) return status(id, 3, "Permission denied");
          nodes_[p] = Node{false, {}, 0100000u | (perms.value_or(0644) & 0777u)};
          log("open " + p);
          return give_handle(id, Handle{p, false, false, true});
        }
        auto it = nodes_.find(p);
        if (it == nodes_.end() || it->second.dir) return status(id, 2, "No such file");
        return give_handle(id, Handle{p, false, false, false});
      }
      case 5: {  // READ
        auto h = handles_.find(r.str());
        const std::uint64_t off = r.u64();
        const std::uint32_t len = r.u32();
        if (h == handles_.end()) return status(id, 4, "bad handle");
        if (under(h->second.path, "/silent")) return;  // never answered
        const std::string& data = nodes_[h->second.path].data;
        if (off >= data.size()) return status(id, 1, "End of file");
        std::uint64_t n = std::min<std::uint64_t>(len, data.size() - off);
        if (under(h->second.path, "/short")) n = std::min<std::uint64_t>(n, 1 + (off * 7919) % 9000);
        send(Writer(103).u32(id).str(std::string_view(data).substr(off, n)));
        return;
      }
      case 6: {  // WRITE
        auto h = handles_.find(r.str());
        const std::uint64_t off = r.u64();
        const std::string data = r.str();
        if (h == handles_.end() || !h->second.writing) return status(id, 4, "bad handle");
        if (faulty(h->second.path, "write-fails") && off + data.size() > 65536)
          return status(id, 4, "No space left on device");
        std::string& d = nodes_[h->second.path].data;
        if (d.size() < off + data.size()) d.resize(off + data.size());
        d.replace(off, data.size(), data);
        return status(id, 0, "Success");
      }
      case 4: {  // CLOSE
        auto h = handles_.find(r.str());
        if (h == handles_.end()) return status(id, 4, "bad handle");
        const Handle closed = h->second;
        handles_.erase(h);
        if (closed.writing) {
          log("close " + closed.path);
          if (faulty(closed.path, "close-fails") || nodes_[closed.path].data.rfind("close-fails", 0) == 0)
            return status(id, 4, "close failed");
        }
        return status(id, 0, "Success");
      }
      case 200: {  // EXTENDED
        const std::string name = r.str();
        if (name == "limits@openssh.com") {
          send(Writer(201).u32(id).u64(262144).u64(261120).u64(261120).u64(0));
          return;
        }
        if (name == "fsync@openssh.com") {
          auto h = handles_.find(r.str());
          if (h == handles_.end()) return status(id, 4, "bad handle");
          log("fsync " + h->second.path);
          return status(id, 0, "Success");
        }
        return status(id, 8, "Operation unsupported");
      }
      case 14: {  // MKDIR
        const std::string p = r.str();
        if (under(p, "/race") || nodes_.count(p)) return status(id, 4, "File exists");
        if (!under(p, "/upload")) return status(id, 3, "Permission denied");
        dir(p);
        log("mkdir " + p);
        return status(id, 0, "Success");
      }
      case 13:    // REMOVE
      case 15: {  // RMDIR
        const std::string p = r.str();
        log((type == 13 ? "remove " : "rmdir ") + p);
        if (!nodes_.erase(p)) return status(id, 2, "No such file");
        return status(id, 0, "Success");
      }
      case 18: {  // RENAME
        const std::string a = r.str(), b = r.str();
        log("rename " + a + " " + b);
        auto it = nodes_.find(a);
        if (it == nodes_.end()) return status(id, 2, "No such file");
        if (nodes_.count(b)) return status(id, 4, "File exists");
        nodes_[b] = it->second;
        nodes_.erase(a);
        return status(id, 0, "Success");
      }
      case 9: {  // SETSTAT
        if (loud(id, r.str())) return;
        return status(id, 0, "Success");
      }
      default:
        return status(id, 8, "Operation unsupported");
    }
  }

  void give_handle(std::uint32_t id, Handle h) {
    const std::string name = "h" + std::to_string(next_handle_++);
    handles_[name] = std::move(h);
    send(Writer(102).u32(id).str(name));
  }

  ssh_channel ch_;
  std::map<std::string, Node> nodes_;
  std::map<std::string, Handle> handles_;
  std::uint64_t next_handle_ = 0;
};

}  // namespace

void serve_scripted_sftp(ssh_channel ch) { Server(ch).run(); }
