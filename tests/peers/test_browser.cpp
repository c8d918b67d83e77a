// The stand-in for the system browser in sign-in tests (set as BROWSER): it opens the URL it
// is given and follows redirects as a browser would, so the authorize page on the fake account
// service sends it on to the program's loopback listener. Each URL it visits is appended to
// $TV_TEST_BROWSER_LOG as one JSON line {url, status, h1}. With TV_TEST_BROWSER_MODE=record it
// only writes down the URL it was given; with TV_TEST_BROWSER_MODE=linger it writes it down and
// then stays open, as a real browser does, until its log file is gone (at most 20 seconds).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

void log_line(const nlohmann::ordered_json& j) {
  const char* path = std::getenv("TV_TEST_BROWSER_LOG");
  if (!path || !*path) return;
  const std::string line = j.dump() + "\n";
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string url = argv[1];
  const char* mode = std::getenv("TV_TEST_BROWSER_MODE");
  if (mode && std::string(mode) == "record") {
    log_line({{"url", url}, {"status", 0}, {"h1", ""}});
    return 0;
  }
  if (mode && std::string(mode) == "linger") {
    log_line({{"url", url}, {"status", 0}, {"h1", ""}});
    const char* path = std::getenv("TV_TEST_BROWSER_LOG");
    for (int i = 0; i < 1000 && path && ::access(path, F_OK) == 0; ++i) ::usleep(20000);
    return 0;
  }
  const std::regex parts(R"(^(https?://[^/?#]+)([^#]*))");
  for (int hop = 0; hop < 6; ++hop) {
    std::smatch m;
    if (!std::regex_search(url, m, parts)) return 3;
    httplib::Client client(m[1].str());
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    const std::string target = m[2].length() > 0 ? m[2].str() : std::string(1, '/');
    auto res = client.Get(target);
    if (!res) {
      log_line({{"url", url}, {"status", -1}, {"h1", ""}});
      return 4;
    }
    std::smatch h1;
    std::string heading;
    if (std::regex_search(res->body, h1, std::regex("<h1>([^<]*)</h1>"))) heading = h1[1].str();
    log_line({{"url", url}, {"status", res->status}, {"h1", heading}});
    if (res->status < 300 || res->status > 399 || !res->has_header("Location")) return 0;
    const std::string location = res->get_header_value("Location");
    if (!location.empty() && location[0] == '/') {
      std::string absolute = m[1].str();
      absolute.append(location);
      url.swap(absolute);
    } else {
      url = location;
    }
  }
  return 5;
}
