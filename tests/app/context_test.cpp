// The page-serving algorithm over a small table, and the table this build embeds.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "app/context.hpp"

namespace {

// The buffer starts at Brotli's upper bound for this input size. n goes in as the capacity and
// comes back as the compressed length, so the final resize cuts off the unused tail.
std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// Begins with the PNG signature. Stored under a .js name in the table, it shows that recognisable
// content wins over the extension when the type is chosen.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// Keeps the compressed bytes together with the table built from them. Every entry in files is in
// place before entries is built, because a growing vector moves its strings and could leave a view
// into them dangling.
struct TestTable {
  std::vector<std::pair<std::string, std::string>> files;  // key, compressed
  std::vector<tv::AssetEntry> entries;
  std::vector<std::string_view> hashes{"sha256-abc="};
  tv::AssetTable table;

  // Takes plain contents and compresses them. With corrupt_last the last file's compressed bytes
  // are replaced by text that is not a Brotli stream, so the other entries still decompress.
  explicit TestTable(std::vector<std::pair<std::string, std::string>> plain, bool corrupt_last = false) {
    for (auto& [k, v] : plain) files.emplace_back(k, compress(v));
    if (corrupt_last) files.back().second = "not brotli at all";
    for (auto& [k, v] : files) entries.push_back({k, v});
    table = {entries, hashes, true};
  }
};

// Built on the first call and shared by the tests that follow, so they must not change it. The
// file /secret.txt lies outside /assets, so a path that climbed out of that folder would return
// its key instead of the page's.
TestTable& site() {
  static TestTable t({{"/index.html", "<!doctype html>page"},
                      {"/about.html", "<p>about</p>"},
                      {"/docs/index.html", "<p>docs</p>"},
                      {"/assets/app.js", "console.log(1)"},
                      {"/assets/a b.js", "spaced"},
                      {"/assets/app.mjs", "m"},
                      {"/assets/style.css", "body{}"},
                      {"/assets/font.woff2", "wOF2....."},
                      {"/assets/disguised.js", kPng},
                      {"/secret.txt", "not for traversal"},
                      {"/data.json", "{}"},
                      {"/icon.svg", "<svg/>"},
                      {"/favicon.ico", "ico"},
                      {"/LICENSE", "text"},
                      {"/assets/blob.wasm", "<script>alert(1)</script>"}});
  return t;
}

// The expected keys spell out the fallbacks: /about is answered by /about.html, /docs by
// /docs/index.html, and a path that matches nothing by /index.html instead of an error.
TEST(ServeAsset, AnswersEachRequestFromTheTable) {
  // The requested path, the table key that must answer it, and the content type that must come
  // with it. The key shows which fallback was taken, which the type alone could not.
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // Names and contents are paired on purpose: blob.wasm holds markup but must not be typed as a
  // page, and LICENSE has no extension, so both end up as application/octet-stream.
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.mjs", "/assets/app.mjs", "text/javascript"},
      {"/assets/a%20b.js", "/assets/a b.js", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/assets/font.woff2", "/assets/font.woff2", "application/font-woff"},
      {"/assets/disguised.js", "/assets/disguised.js", "image/png"},
      {"/data.json", "/data.json", "application/json"},
      {"/icon.svg", "/icon.svg", "image/svg+xml"},
      {"/secret.txt", "/secret.txt", "text/plain"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/LICENSE", "/LICENSE", "application/octet-stream"},
      {"/assets/blob.wasm", "/assets/blob.wasm", "application/octet-stream"},
      // Unknown paths, single-page routes and anything trying to climb out get the page.
      {"/assets/missing-123.js", "/index.html", "text/html"},
      {"/hosts/web-1/files", "/index.html", "text/html"},
      {"/assets/../secret.txt", "/index.html", "text/html"},
      {"/assets/%2e%2e/secret.txt", "/index.html", "text/html"},
      {"/..%2f..%2f..%2fetc%2fpasswd", "/index.html", "text/html"},
      {"/../../../../etc/passwd", "/index.html", "text/html"},
      {"/%00", "/index.html", "text/html"},
      {"/%zz%", "/index.html", "text/html"},
      {"//", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = tv::serve_asset(site().table, c.path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.content_type, c.type);
    // Every answer carries the policy, pages and files alike.
    EXPECT_EQ(r.csp, tv::content_security_policy(site().table.script_hashes));
  }
  // The body must be the plain text given to the table, which shows that the stored bytes were
  // decompressed on the way out.
  EXPECT_EQ(tv::serve_asset(site().table, "/").body, "<!doctype html>page");
  EXPECT_EQ(tv::serve_asset(site().table, "/assets/disguised.js").body, kPng);
}

// Looks for single directives inside the policy, so other directives may be added or reordered
// without breaking this test. The hash must appear in single quotes, the form the policy syntax
// requires.
TEST(ServeAsset, PolicyOfHtmlAnswersCarriesTheScriptHashes) {
  auto r = tv::serve_asset(site().table, "/");
  ASSERT_FALSE(r.csp.empty());
  EXPECT_NE(r.csp.find("script-src 'self' 'sha256-abc='"), std::string::npos) << r.csp;
  EXPECT_NE(r.csp.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_NE(r.csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(r.csp.find("font-src 'self' data:"), std::string::npos);
  EXPECT_NE(r.csp.find("img-src 'self' data:"), std::string::npos);
  EXPECT_NE(r.csp.find("frame-src 'none'"), std::string::npos);
  EXPECT_EQ(r.csp.find("unsafe-eval"), std::string::npos);
}

// With no /index.html in the table the last fallback is gone and a miss becomes an error. The
// message shows the path decoded and without its outer slashes: "/nothing%20here/" becomes
// "nothing here".
TEST(ServeAsset, WithoutAnIndexUnknownPathsFailWithTheirPath) {
  TestTable t(std::vector<std::pair<std::string, std::string>>{{"/assets/app.js", "x"}});
  auto r = tv::serve_asset(t.table, "/nothing%20here/");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "asset not found: nothing here");
  EXPECT_TRUE(tv::serve_asset(t.table, "/assets/app.js").ok);
}

// The error names the damaged key, and the page in the same table is still served, so one bad
// entry does not spoil the rest.
TEST(ServeAsset, ADamagedEntryIsAnErrorNotACrash) {
  TestTable t({{"/index.html", "x"}, {"/assets/bad.js", "y"}}, true);
  auto r = tv::serve_asset(t.table, "/assets/bad.js");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("/assets/bad.js"), std::string::npos);
  EXPECT_TRUE(tv::serve_asset(t.table, "/").ok);
}

// An escape needs two hex digits after the percent sign; "%zz", "%4" and a lone "%" at the end
// stay as written. The last case joins three escapes into the three UTF-8 bytes of one character,
// the euro sign.
TEST(ServeAsset, PercentDecodingLeavesBrokenEscapesAlone) {
  EXPECT_EQ(tv::percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(tv::percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(tv::percent_decode("100%"), "100%");
  EXPECT_EQ(tv::percent_decode("%e2%82%ac"), "\xe2\x82\xac");
}

// The refused addresses are near misses. A plain prefix comparison would accept app.evil and
// app:8080, and a search anywhere in the text would accept the data: address.
TEST(AppOrigin, OnlyOurSchemeAndHost) {
  EXPECT_TRUE(tv::is_app_origin_uri("tessivar://app/index.html"));
  EXPECT_TRUE(tv::is_app_origin_uri("tessivar://app"));
  EXPECT_FALSE(tv::is_app_origin_uri("tessivar://app.evil/index.html"));
  EXPECT_FALSE(tv::is_app_origin_uri("tessivar://app:8080/"));
  EXPECT_FALSE(tv::is_app_origin_uri("tessivar://other/"));
  EXPECT_FALSE(tv::is_app_origin_uri("data:text/html,tessivar://app/"));
  EXPECT_FALSE(tv::is_app_origin_uri("about:blank"));
}

// The table this build embeds: a page always exists, and the policy's hashes are those of the
// page's own inline scripts, so the pre-paint script is never refused.
TEST(EmbeddedAssets, HashesMatchTheInlineScriptsOfThePage) {
  // libsodium must be initialised before the hashing below. It returns 0 the first time, 1 when
  // another test has already done it, and a negative number on failure.
  ASSERT_GE(sodium_init(), 0);
  const auto& table = tv::embedded_assets();
  auto page = tv::serve_asset(table, "/");
  ASSERT_TRUE(page.ok) << page.error;
  ASSERT_EQ(page.key, "/index.html");
  std::vector<std::string> expected;
  // Visits each script tag in page order. For "<script>ab</script>", pos is 0, end is 7 and close
  // is 10, so the text is the 2 bytes from position 8.
  for (std::size_t pos = 0; (pos = page.body.find("<script", pos)) != std::string::npos;) {
    const auto end = page.body.find('>', pos);
    const auto close = page.body.find("</script>", end);
    const std::string attrs = page.body.substr(pos, end - pos);
    // Only inline scripts are hashed; a tag with a src attribute loads a file, which 'self' in the
    // policy covers.
    if (attrs.find(" src=") == std::string::npos) {
      // The text is taken byte for byte, whitespace included, because a browser hashes exactly
      // what stands between the tags.
      const std::string text = page.body.substr(end + 1, close - end - 1);
      unsigned char d[crypto_hash_sha256_BYTES];
      crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(text.data()), text.size());
      // A 32-byte digest gives 44 base64 characters and a terminating zero, which fits in 64. The
      // variant is the standard alphabet with padding.
      char b64[64];
      sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
      expected.push_back(std::string("sha256-") + b64);
    }
    // Resuming at the closing tag is enough to move on, since "</script>" does not contain
    // "<script".
    pos = close;
  }
  std::vector<std::string> got(table.script_hashes.begin(), table.script_hashes.end());
  // Compares the whole lists, so a missing hash, a stale extra one or a different order all fail.
  EXPECT_EQ(got, expected);
  if (table.interface_built) {
    EXPECT_FALSE(expected.empty()) << "the built page has its pre-paint script";
  } else {
    EXPECT_NE(page.body.find("The interface was not built"), std::string::npos);
  }
  for (const auto& h : expected) EXPECT_NE(page.csp.find("'" + h + "'"), std::string::npos);
}

}  // namespace

// Each side is limited on its own. On a 1093 x 614 area the configured 1280 x 800 shrinks to 1093
// x 614 while the 960 x 600 minimum still fits; on 640 x 1200 only the width and its minimum drop
// to 640. An area of 0 x 0 leaves the configured sizes alone.
TEST(FitWindow, TheWindowAndItsMinimumNeverExceedTheWorkArea) {
  struct Case {
    int area_w, area_h;
    tv::WindowFit want;
  };
  const Case cases[] = {
      {1920, 1080, {1280, 800, 960, 600}},  // room to spare: as configured
      {1280, 800, {1280, 800, 960, 600}},
      {1093, 614, {1093, 614, 960, 600}},  // a 1366 x 768 laptop at 125 %
      {800, 600, {800, 600, 800, 600}},
      {640, 1200, {640, 800, 640, 600}},  // a portrait screen: each side on its own
      {0, 0, {1280, 800, 960, 600}},      // no monitor known
  };
  for (const Case& c : cases) {
    const tv::WindowFit got = tv::fit_window(tv::kMainWindow, c.area_w, c.area_h);
    SCOPED_TRACE(std::to_string(c.area_w) + "x" + std::to_string(c.area_h));
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_EQ(got.min_width, c.want.min_width);
    EXPECT_EQ(got.min_height, c.want.min_height);
  }
}
