// The service's downloads: /downloads/desktop/update.json and the packages beside it. The
// package route answers Range requests itself (faults included), not the library: a cut
// connection, no announced length, a stall until released, a server that ignores or mangles
// Range requests, a wrong announced length, any status.
#include <cstdio>

#include "peers/fake_account/fake_account.hpp"

namespace tvpeers {

namespace {
// Serves the update manifest and the packages, with whatever fault a test has set on a path. The
// package route copies the bytes and the fault under the lock, then sends from those copies in
// pieces, and next_end decides where each piece stops or whether the connection ends. A stall is a
// handshake: the sending thread marks its path and waits, wait_stalled lets the test see the mark,
// and release_stall lets the sender go on.
constexpr const char* kManifest = "/downloads/desktop/update.json";
}

void FakeAccount::set_manifest(int status, std::string body) {
  std::lock_guard lock(mu_);
  manifest_status = status;
  manifest_body = std::move(body);
}

void FakeAccount::set_file(const std::string& path, std::string bytes, DownloadFault fault) {
  std::lock_guard lock(mu_);
  DownloadFile& f = downloads[path];
  f.bytes = std::move(bytes);
  f.fault = fault;
}

// Clearing released_ makes a stall hold again after an earlier one was released; set_file leaves
// that flag alone.
void FakeAccount::set_fault(const std::string& path, DownloadFault fault) {
  std::lock_guard lock(mu_);
  downloads[path].fault = fault;
  released_ = false;
}

void FakeAccount::release_stall() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

// Gives up after 60 seconds and returns false, so a download that never stalls can't hang the
// test.
bool FakeAccount::wait_stalled(const std::string& path) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return downloads[path].stalled; });
}

// The caller must hold the lock, which the wait gives up while it blocks. Only released_ ends the
// wait; stopping_ is read afterwards, and false tells the caller to end the connection.
bool FakeAccount::wait_released(std::unique_lock<std::mutex>& lock, const std::string& path) {
  downloads[path].stalled = true;
  cv_.notify_all();
  cv_.wait(lock, [this] { return released_; });
  return !stopping_;
}

int FakeAccount::manifest_requests() const { return static_cast<int>(count("GET", kManifest)); }

std::vector<std::string> FakeAccount::ranges(const std::string& path) const {
  std::vector<std::string> out;
  for (const RecordedRequest& r : requests_to("GET", path)) out.push_back(r.header("Range"));
  return out;
}

void register_download_routes(FakeAccount& fake) {
  fake.route("GET", kManifest, [&fake](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(fake.mu());
    res.status = fake.manifest_status;
    res.set_content(fake.manifest_body, "application/json");
  });
  fake.route("GET", R"(/downloads/desktop/.+)", [&fake](const httplib::Request& req, httplib::Response& res) {
    const std::string range = req.get_header_value("Range");
    // The library would apply the ranges it parsed to the reply by itself. Clearing them leaves
    // the status, headers and bytes to this handler.
    const_cast<httplib::Request&>(req).ranges.clear();
    std::unique_lock lock(fake.mu());
    auto it = fake.downloads.find(req.path);
    if (it == fake.downloads.end()) {
      res.status = 404;
      return;
    }
    const FakeAccount::DownloadFile& f = it->second;
    // Copied because the content providers run after the handler has returned, when the lock is
    // gone and a test may have changed the entry.
    const DownloadFault fault = f.fault;
    if (fault.status != 200) {
      res.status = fault.status;
      return;
    }
    std::size_t start = 0;
    const std::size_t size = f.bytes.size();
    if (!range.empty() && !fault.ignore_range) {
      unsigned long long from = 0;
      // Only the start of the range is read, and the reply runs to the end of the file. For 100
      // bytes, bytes=40- gives 40-99/100, while bytes=100- gives 416.
      if (std::sscanf(range.c_str(), "bytes=%llu-", &from) != 1 || from >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      // The mangled reply still says 206, but it starts at byte 0 whatever was asked.
      start = fault.wrong_range ? 0 : static_cast<std::size_t>(from);
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" +
                                          std::to_string(size));
    }
    // Shared by the providers, which outlive this call. Offsets from here on count from start, so
    // a stall or cut is measured in bytes of this reply, not of the file.
    auto body = std::make_shared<std::string>(f.bytes.substr(start));
    const std::string path = req.path;
    // Must be released before sending: next_end takes the same mutex when it stalls.
    lock.unlock();

    // The end of the next piece from `offset`, after the fault; none ends the connection.
    auto next_end = [&fake, body, fault, path](std::size_t offset) -> std::optional<std::size_t> {
      if (offset >= body->size()) return std::nullopt;
      // With 40000 bytes and a cut after 20000, the pieces end at 16384 and 20000, and the next
      // call returns none.
      std::size_t end = std::min(body->size(), offset + 16384);
      // The piece before the stall is trimmed to end exactly there, so the client has those bytes
      // before the wait begins. Once released, later pieces pass straight through.
      if (fault.stall_after && offset >= *fault.stall_after) {
        std::unique_lock l(fake.mu());
        if (!fake.wait_released(l, path)) return std::nullopt;
      } else if (fault.stall_after && end > *fault.stall_after) {
        end = *fault.stall_after;
      }
      if (fault.cut_after) {
        if (offset >= *fault.cut_after) return std::nullopt;
        end = std::min(end, *fault.cut_after);
      }
      return end;
    };
    if (fault.no_length) {
      // The provider keeps its own position, held by pointer so that copies of the callback share
      // it.
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider("application/octet-stream",
                                       [next_end, body, sent](std::size_t, httplib::DataSink& sink) {
                                         // Calling done() finishes the chunked body properly,
                                         // whereas returning false breaks the connection off.
                                         if (*sent >= body->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         auto end = next_end(*sent);
                                         if (!end) return false;
                                         const std::size_t from = *sent;
                                         *sent = *end;
                                         return sink.write(body->data() + from, *end - from);
                                       });
      return;
    }
    // If more is announced than the body holds, next_end runs out first and the connection ends
    // short of the promised length.
    const std::size_t length = fault.announce ? *fault.announce : body->size();
    res.set_content_provider(length, "application/octet-stream",
                             [next_end, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               auto end = next_end(offset);
                               return end && sink.write(body->data() + offset, *end - offset);
                             });
  });
}

}  // namespace tvpeers
