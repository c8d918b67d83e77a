#pragma once
// The account service's download routes for the tests: /downloads/desktop/update.json and the
// package files beside it, over HTTPS on 127.0.0.1 with a certificate made for the run. Faults
// can be injected per route: a status, a cut connection, no announced length, a stall, a
// server that ignores or mangles Range requests.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace tvpeers {

struct DownloadFault {
  int status = 200;                       // a status other than 200/206 is answered with no body
  std::optional<std::size_t> cut_after;   // close the connection after this many body bytes
  bool no_length = false;                 // chunked, with no announced length
  bool ignore_range = false;              // answer Range requests with the whole file
  bool wrong_range = false;               // answer Range requests with another range
  std::optional<std::size_t> stall_after;  // stop sending after this many bytes until released
  std::optional<std::size_t> announce;     // announce this length instead of the file's
};

class UpdateService {
 public:
  UpdateService();
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // "https://127.0.0.1:PORT"
  std::string origin() const;
  // The certificate the client must trust for this server.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // The answer of /downloads/desktop/update.json.
  void set_manifest(int status, std::string body);
  // A file served at `path` (starting with "/downloads/desktop/"), with an optional fault.
  void set_file(const std::string& path, std::string bytes, DownloadFault fault = {});
  void set_fault(const std::string& path, DownloadFault fault);
  // Lets stalled downloads go on.
  void release_stall();
  // Waits until a download of `path` has stalled.
  bool wait_stalled(const std::string& path);

  int manifest_requests() const;
  // The Range headers that requests for `path` carried ("" for none), in order.
  std::vector<std::string> ranges(const std::string& path) const;

 private:
  struct File {
    std::string bytes;
    DownloadFault fault;
    std::vector<std::string> ranges;
    bool stalled = false;
  };

  void serve();

  bool ok_ = false;
  std::string why_;
  std::filesystem::path dir_, ca_file_, key_file_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool stopping_ = false;
  int manifest_status_ = 404;
  std::string manifest_body_;
  int manifest_requests_ = 0;
  std::map<std::string, File> files_;
};

}  // namespace tvpeers
