/*
 * Runs an HTTPS server on a thread of its own that serves a manifest and files from memory and
 * spoils downloads on request. The constructor makes a certificate, registers the routes, binds a
 * port and starts the thread; ok_ is set only when the server is running. Tests change the answers
 * through the setters while handlers read them, so mu_ guards the files, the manifest and the
 * flags. A stalled download waits on cv_ until release_stall or the destructor sets released_.
 */
#include "peers/update_service.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>

namespace tvpeers {
namespace {

namespace fs = std::filesystem;

// A self-signed certificate for 127.0.0.1 and localhost, valid for a day around now.
bool make_certificate(const fs::path& cert_file, const fs::path& key_file, std::string& why) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key && cert;
  if (ok) {
    // Version numbers count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    // The time as serial number tells apart certificates of different runs, which share one issuer
    // name.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::time(nullptr)));
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Subject and issuer are the same, as a self-signed certificate needs.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const char* ext : {"subjectAltName", "basicConstraints"}) {
      // Clients check an address in the URL against the IP entries of subjectAltName. CA:TRUE lets
      // the same certificate serve as the trusted root in the client.
      const char* value = std::string_view(ext) == "subjectAltName" ? "IP:127.0.0.1,DNS:localhost" : "critical,CA:TRUE";
      X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, ext, value);
      ok = ok && e && X509_add_ext(cert, e, -1);
      // X509_add_ext stores a copy, so the extension is freed here; a null one is accepted.
      X509_EXTENSION_free(e);
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
  }
  if (ok) {
    FILE* c = std::fopen(cert_file.c_str(), "w");
    FILE* k = std::fopen(key_file.c_str(), "w");
    ok = c && k && PEM_write_X509(c, cert) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    if (c) std::fclose(c);
    if (k) std::fclose(k);
  }
  if (!ok) why = "the test certificate could not be made";
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

UpdateService::UpdateService() {
  char tmpl[] = "/tmp/tessivar-update-service-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    why_ = "no temporary folder";
    return;
  }
  // Set only after mkdtemp has succeeded, so the destructor removes nothing but a folder made
  // here.
  dir_ = tmpl;
  ca_file_ = dir_ / "cert.pem";
  key_file_ = dir_ / "key.pem";
  if (!make_certificate(ca_file_, key_file_, why_)) return;
  server_ = std::make_unique<httplib::SSLServer>(ca_file_.c_str(), key_file_.c_str());
  if (!server_->is_valid()) {
    why_ = "the HTTPS server could not start";
    return;
  }
  serve();
  // Binding here, before the thread starts, makes the port known to origin when the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    why_ = "no port";
    return;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() that comes before the thread is listening is lost, and the join then waits forever.
  for (int i = 0; i < 30000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) {
    why_ = "the HTTPS server did not start listening";
    return;
  }
  ok_ = true;
}

UpdateService::~UpdateService() {
  {
    std::lock_guard lock(mu_);
    // Both flags are needed: released_ wakes a stalled download, and stopping_ makes it end
    // instead of sending on. A download left waiting would keep the server from finishing, and the
    // join with it.
    stopping_ = true;
    released_ = true;
  }
  cv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string UpdateService::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void UpdateService::set_manifest(int status, std::string body) {
  std::lock_guard lock(mu_);
  manifest_status_ = status;
  manifest_body_ = std::move(body);
}

void UpdateService::set_file(const std::string& path, std::string bytes, DownloadFault fault) {
  std::lock_guard lock(mu_);
  File& f = files_[path];
  f.bytes = std::move(bytes);
  f.fault = fault;
}

// Also arms stalls again for all paths, since released_ is shared. A path without a file gets an
// empty one.
void UpdateService::set_fault(const std::string& path, DownloadFault fault) {
  std::lock_guard lock(mu_);
  files_[path].fault = fault;
  released_ = false;
}

void UpdateService::release_stall() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

bool UpdateService::wait_stalled(const std::string& path) {
  std::unique_lock lock(mu_);
  // The condition is tested before waiting, so a stall that came before the call counts. False
  // after 60 seconds without one.
  return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return files_[path].stalled; });
}

int UpdateService::manifest_requests() const {
  std::lock_guard lock(mu_);
  return manifest_requests_;
}

std::vector<std::string> UpdateService::ranges(const std::string& path) const {
  std::lock_guard lock(mu_);
  // find, not [], so that asking about a path does not create a file for it.
  auto it = files_.find(path);
  return it == files_.end() ? std::vector<std::string>{} : it->second.ranges;
}

void UpdateService::serve() {
  // Registered before the pattern below, which matches this path too; httplib takes the first
  // route that fits.
  server_->Get("/downloads/desktop/update.json", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    ++manifest_requests_;
    res.status = manifest_status_;
    res.set_content(manifest_body_, "application/json");
  });
  server_->Get(R"(/downloads/desktop/.+)", [this](const httplib::Request& req, httplib::Response& res) {
    // The routes answer Range requests themselves (faults included), not the library.
    const std::string range = req.get_header_value("Range");
    const_cast<httplib::Request&>(req).ranges.clear();
    std::unique_lock lock(mu_);
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    File& f = it->second;
    // Recorded before faults are applied, so refused requests show up in ranges as well.
    f.ranges.push_back(range);
    // A copy, so a later set_fault does not change a download already under way.
    const DownloadFault fault = f.fault;
    if (fault.status != 200) {
      res.status = fault.status;
      return;
    }
    std::size_t start = 0;
    const std::size_t size = f.bytes.size();
    if (!range.empty() && !fault.ignore_range) {
      unsigned long long from = 0;
      if (std::sscanf(range.c_str(), "bytes=%llu-", &from) != 1 || from >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      // With wrong_range the header truthfully says the body starts at 0, which is not what a
      // client resuming at 400 asked for.
      start = fault.wrong_range ? 0 : static_cast<std::size_t>(from);
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" +
                                          std::to_string(size));
    }
    // The content providers run after this handler has returned, so they share a copy that
    // set_file cannot alter. Offsets from here on count from the start of this body, not of the
    // file.
    auto body = std::make_shared<std::string>(f.bytes.substr(start));
    const std::string path = req.path;
    lock.unlock();

    // The end of the next piece from `offset`, after the fault; none ends the connection.
    auto next_end = [this, body, fault, path](std::size_t offset) -> std::optional<std::size_t> {
      if (offset >= body->size()) return std::nullopt;
      // Pieces hold at most 16384 bytes. With stall_after 20000 and a body of 50000, the ends are
      // 16384, then 20000; the next call stalls, and once released goes on to 36384.
      std::size_t end = std::min(body->size(), offset + 16384);
      if (fault.stall_after && offset >= *fault.stall_after) {
        std::unique_lock l(mu_);
        files_[path].stalled = true;
        cv_.notify_all();
        // The wait gives up mu_, so other requests and the setters keep working during a stall.
        cv_.wait(l, [this] { return released_; });
        if (stopping_) return std::nullopt;
      } else if (fault.stall_after && end > *fault.stall_after) {
        end = *fault.stall_after;
      }
      if (fault.cut_after) {
        // With cut_after 20000, the pieces end at 16384 and 20000, and the third call closes the
        // connection.
        if (offset >= *fault.cut_after) return std::nullopt;
        end = std::min(end, *fault.cut_after);
      }
      return end;
    };
    if (fault.no_length) {
      // The provider keeps its own position, shared between copies of the lambda.
      auto sent = std::make_shared<std::size_t>(0);
      res.set_chunked_content_provider("application/octet-stream",
                                       [next_end, body, sent](std::size_t, httplib::DataSink& sink) {
                                         if (*sent >= body->size()) {
                                           // Writes the closing chunk, without which the client
                                           // would take the body as incomplete.
                                           sink.done();
                                           return true;
                                         }
                                         auto end = next_end(*sent);
                                         // Returning false makes httplib drop the connection,
                                         // which is how a cut reaches the client.
                                         if (!end) return false;
                                         const std::size_t from = *sent;
                                         *sent = *end;
                                         return sink.write(body->data() + from, *end - from);
                                       });
      return;
    }
    // Announcing 1000 for a body of 600 sends the 600 bytes; next_end then has nothing left and
    // the connection closes short of the announced length.
    const std::size_t length = fault.announce ? *fault.announce : body->size();
    res.set_content_provider(length, "application/octet-stream",
                             [next_end, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               auto end = next_end(offset);
                               return end && sink.write(body->data() + offset, *end - offset);
                             });
  });
}

}  // namespace tvpeers
