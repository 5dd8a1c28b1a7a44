// The vlt scheme handler over a fixture asset table and a fixture bundle
// directory: path rules, routing, content types, byte ranges, headers in
// order, cache rules and the content security policy.
#include "ota/scheme.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  // Binary mode writes the bytes unchanged. The temporary stream is flushed and closed at the end
  // of this statement, so the file is complete when put returns.
  std::ofstream(p, std::ios::binary) << data;
}

const std::string kIndex = "<!doctype html><title>embedded</title>";
// Every character equals its own offset, so the body expected for a range can be read off its
// bounds: bytes 2-5 are "2345".
const std::string kDigits = "0123456789";

// Shares one temporary tree and one packed table among the tests of the suite, which only read
// them after setup. The pointers are static for that reason, while session_ is an ordinary member:
// gtest builds a new fixture object for each test, so a change to it does not leak into the next.
class Scheme : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vlt-scheme-XXXXXX";
    root_ = new fs::path(::mkdtemp(tmpl));
    const fs::path www = *root_ / "www";
    put(www / "index.html", kIndex);
    put(www / "core.js", "/*embedded core*/");
    put(www / "page.html", "<p>page</p>");
    put(www / "dir/index.html", "<p>dir</p>");
    put(www / "splash/still.jpg", "JPEGDATA");
    put(www / "a b.png", "PNG");
    put(www / "sounds/ding.mp3", "ID3 same bytes");
    put(www / "share/ding.mp3", "ID3 same bytes");
    put(www / "digits.txt", kDigits);
    // The bundle reuses index.html and core.js with other content, so the body of a reply shows
    // which of the two sources answered.
    const fs::path b = *root_ / "bundle";
    put(b / "index.html", "<p>downloaded</p>");
    put(b / "core.js", "/*downloaded core*/");
    put(b / "digits.txt", kDigits);
    put(b / "three.bin", "abc");
    put(b / "empty.css", "");
    put(b / "a/b.js", "b()");
    put(b / "a b.png", "PNG-DL");
    put(b / "a+b.txt", "plus");
    put(b / "data.JSON", "{}");
    put(b / "noext", "raw");
    // A directory literally named %2e%2e. A request reaches it only if its path is decoded exactly
    // once: /%25%32e%25%32e/x becomes /%2e%2e/x, and a second decoding would turn that into a
    // parent step.
    put(b / "%2e%2e/x", "literal escape name");
    put(b / "€.txt", "euro");
    // Exists but is a directory with nothing in it, for the cases that expect 404 when a request
    // names a directory of the bundle.
    fs::create_directories(b / "assets");
    // Packing has to come after the www files are written. The bundle tree is not packed; the
    // handler is given its path instead.
    packed_ = new assets::Packed(assets::pack_directory(www, 5));
  }
  static void TearDownTestSuite() {
    // The tree is removed while root_ still points to its path; the delete calls have to follow.
    fs::remove_all(*root_);
    delete packed_;
    delete root_;
  }

  // Sends one GET through the handler with a context built for this call. The bundle flag decides
  // what the directory callback returns: the fixture bundle's path, or nullopt, in which case the
  // embedded table answers. The session callback reads session_ when it is called, so a test can
  // change the flag between two requests.
  SchemeResponse get(std::string_view uri, const HeaderList& headers = {}, bool bundle = false,
                     std::string_view window = "main") {
    const assets::Table table = packed_->table();
    SchemeContext ctx{table,
                      [bundle] { return bundle ? std::optional<fs::path>(*root_ / "bundle") : std::nullopt; },
                      [this] { return session_; }, [] { return std::string("ee"); }};
    return serve_scheme_request(ctx, window, {"GET", uri, headers});
  }

  static fs::path* root_;
  static assets::Packed* packed_;
  bool session_ = false;
};
fs::path* Scheme::root_ = nullptr;
assets::Packed* Scheme::packed_ = nullptr;

// One request and its expected answer. For statuses other than 200 the body field is not compared;
// the loops check error bodies separately.
struct PathCase {
  std::string uri;
  int status;
  std::string body;  // checked when status is 200
};

// Two outcomes must stay apart: a path that breaks the rules gets 400, while a well-formed path
// with no asset gets the index page with 200. The query is cut off before escapes are checked, so
// BTC%zz after the question mark does no harm but /x%zz.js is refused. A parent step is refused
// only as a whole segment, even where it would stay inside the root: /a/../index.html is 400,
// /a..b/c.d.. is an ordinary name. In the double-escaped case %2520 becomes %20 and then a space.
TEST_F(Scheme, PathRulesOverTheEmbeddedTable) {
  const std::vector<PathCase> cases = {
      {"vlt://localhost/", 200, kIndex},
      {"vlt://localhost", 200, kIndex},
      {"vlt://localhost/index.html?chart=1&sym=BTC%zz", 200, kIndex},
      {"/index.html#frag", 200, kIndex},
      {"/", 200, kIndex},
      {"", 200, kIndex},
      {"/core.js", 200, "/*embedded core*/"},
      {"/a%20b.png", 200, "PNG"},
      {"/missing.js", 200, kIndex},
      {"/page", 200, "<p>page</p>"},
      {"/dir/", 200, "<p>dir</p>"},
      {"/dir", 200, "<p>dir</p>"},
      // decoded once here and once more by the table's resolver
      {"/a%2520b.png", 200, "PNG"},
      {"/a/../index.html", 400, ""},
      {"/a/..", 400, ""},
      {"/..", 400, ""},
      {"/%2e%2e/x", 400, ""},
      {"/a/%2E%2E/b", 400, ""},
      {"/a%5Cb", 400, ""},
      {"/a\\b", 400, ""},
      {"/a%00b", 400, ""},
      {"/x%zz.js", 400, ""},
      {"/x%4", 400, ""},
      {"/x%", 400, ""},
      {"/%ff", 400, ""},
      {"/%c0%af", 400, ""},      // overlong "/"
      {"/%ed%a0%80", 400, ""},   // a UTF-16 surrogate
      {"/%e2%82", 400, ""},      // cut short
      {"/a..b/c.d..", 200, kIndex},
      {"/.../x", 200, kIndex},
  };
  for (const auto& c : cases) {
    // Adds the request to each failure message. With EXPECT checks the loop goes on, so one run
    // reports all failing rows.
    SCOPED_TRACE(c.uri);
    const auto r = get(c.uri);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body);
    }
    // A refused path is answered with an empty body and a type without a charset, unlike the 404
    // of a chosen bundle.
    if (c.status == 400) {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.header("Content-Type"), "text/plain");
      EXPECT_EQ(r.reason, "Bad Request");
    }
  }
}

// With a directory chosen, lookup is stricter than in the embedded table: no index page for
// unknown names and no .html added, so /page is 404. Empty and single-dot segments are skipped,
// which makes /a//b.js and /a/./b.js the same file, and a plus sign stays a plus sign instead of
// becoming a space. The parent step is still refused with 400, although core.js exists.
TEST_F(Scheme, ChosenBundleDirectory) {
  const std::vector<PathCase> cases = {
      {"vlt://localhost/", 200, "<p>downloaded</p>"},
      {"/index.html?chart=1", 200, "<p>downloaded</p>"},
      {"/a/./b.js", 200, "b()"},
      {"/a//b.js", 200, "b()"},
      {"//a/b.js", 200, "b()"},
      {"/a%20b.png", 200, "PNG-DL"},
      {"/a+b.txt", 200, "plus"},
      {"/%25%32e%25%32e/x", 200, "literal escape name"},
      {"/%E2%82%AC.txt", 200, "euro"},
      {"/empty.css", 200, ""},
      // the launch picture always comes from the program
      {"/splash/still.jpg", 200, "JPEGDATA"},
      // no fallback to the embedded assets for a chosen directory
      {"/missing.js", 404, ""},
      {"/page", 404, ""},
      {"/assets", 404, ""},
      {"/assets/", 404, ""},
      {"/a/../core.js", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto r = get(c.uri, {}, true);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body);
    }
    // The 404 body is fixed text, so the empty body fields of those rows are placeholders and not
    // expectations.
    if (c.status == 404) {
      EXPECT_EQ(r.body, "not found");
      EXPECT_EQ(r.reason, "Not Found");
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    }
  }
}

// The extension is what follows the last dot of the last segment, in either case: /a.tar.gz goes
// by gz, which has no type here, and the dot in /a.b/c belongs to a directory. A name without a
// usable extension gets the octet-stream default. This suite has its own name because gtest does
// not allow TEST and TEST_F in one suite.
TEST(SchemeContentType, ByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a.js", "text/javascript; charset=utf-8"},
      {"/a.mjs", "text/javascript; charset=utf-8"},
      {"/a.html", "text/html; charset=utf-8"},
      {"/a.htm", "text/html; charset=utf-8"},
      {"/a.css", "text/css; charset=utf-8"},
      {"/a.txt", "text/plain; charset=utf-8"},
      {"/a.json", "application/json"},
      {"/a.map", "application/json"},
      {"/a.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/a.jpg", "image/jpeg"},
      {"/a.jpeg", "image/jpeg"},
      {"/a.gif", "image/gif"},
      {"/a.webp", "image/webp"},
      {"/a.ico", "image/x-icon"},
      {"/a.woff", "font/woff"},
      {"/a.woff2", "font/woff2"},
      {"/a.ttf", "font/ttf"},
      {"/a.otf", "font/otf"},
      {"/a.mp3", "audio/mpeg"},
      {"/a.wav", "audio/wav"},
      {"/a.ogg", "audio/ogg"},
      {"/a.mp4", "video/mp4"},
      {"/a.xml", "application/xml"},
      {"/a.wasm", "application/wasm"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/data.JSON", "application/json"},
      {"/INDEX.HTML", "text/html; charset=utf-8"},
      {"/noext", "application/octet-stream"},
      {"/a.tar.gz", "application/octet-stream"},
      {"/a.b/c", "application/octet-stream"},
      {"/a.", "application/octet-stream"},
      {"/js", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(scheme::content_type(path), type) << path;
}

TEST_F(Scheme, ContentTypeFollowsTheRequestedPath) {
  // A missing embedded script answers the index page's bytes as a script.
  auto r = get("/missing.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kIndex);
  EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(get("/data.JSON", {}, true).header("Content-Type"), "application/json");
  EXPECT_EQ(get("/noext", {}, true).header("Content-Type"), "application/octet-stream");
  // The bare root has no extension to go by and is still answered as HTML, not as an octet stream.
  EXPECT_EQ(get("/", {}, true).header("Content-Type"), "text/html; charset=utf-8");
}

// One range request against a bundle file. An empty content_range means that the reply must not
// carry the header, which includes the 416 replies.
struct RangeCase {
  std::string file;
  std::string range;  // "" = no header
  int status;
  std::string body;
  std::string content_range;  // "" = none
};

// The end is clamped to the file: 5-10 over ten bytes gives 5-9. A suffix counts from the end, so
// -3 starts at 10 - 3 = 7, and one longer than the file gives all of it, still as 206. A number
// that cannot be read, or is too large, counts as absent: in x-1 only the 1 is left, which makes
// it the last byte, and 99999999999999999999- has neither side left, so it means the whole file. A
// start at or past the size, or after the end, gives 416.
TEST_F(Scheme, ByteRanges) {
  const std::vector<RangeCase> cases = {
      {"/digits.txt", "", 200, kDigits, ""},
      {"/digits.txt", "bytes=0-0", 206, "0", "bytes 0-0/10"},
      {"/digits.txt", "bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"/digits.txt", "bytes=5-", 206, "56789", "bytes 5-9/10"},
      {"/digits.txt", "bytes=5-9", 206, "56789", "bytes 5-9/10"},
      {"/digits.txt", "bytes=5-10", 206, "56789", "bytes 5-9/10"},
      {"/digits.txt", "bytes=5-99999999999999999999999", 206, "56789", "bytes 5-9/10"},
      {"/digits.txt", "bytes=9-9", 206, "9", "bytes 9-9/10"},
      {"/digits.txt", "bytes=-3", 206, "789", "bytes 7-9/10"},
      {"/digits.txt", "bytes=-10", 206, kDigits, "bytes 0-9/10"},
      {"/digits.txt", "bytes=-11", 206, kDigits, "bytes 0-9/10"},
      {"/digits.txt", "bytes=-", 206, kDigits, "bytes 0-9/10"},
      {"/digits.txt", "bytes=-0", 416, "", ""},
      {"/digits.txt", "bytes=10-", 416, "", ""},
      {"/digits.txt", "bytes=10-12", 416, "", ""},
      {"/digits.txt", "bytes=5-2", 416, "", ""},
      // only the first range; "1,5-6" is not a number
      {"/digits.txt", "bytes=0-1,5-6", 206, kDigits, "bytes 0-9/10"},
      // the first side not a number: the suffix form
      {"/digits.txt", "bytes=x-1", 206, "9", "bytes 9-9/10"},
      {"/digits.txt", "bytes=+1-2", 206, "89", "bytes 8-9/10"},
      {"/digits.txt", "bytes=\t0-1", 206, "9", "bytes 9-9/10"},
      {"/digits.txt", "bytes=99999999999999999999-", 206, kDigits, "bytes 0-9/10"},
      // ignored headers: the whole file
      {"/digits.txt", "Bytes=0-1", 200, kDigits, ""},
      {"/digits.txt", "BYTES=0-1", 200, kDigits, ""},
      {"/digits.txt", "bytes=", 200, kDigits, ""},
      {"/digits.txt", "bytes=12", 200, kDigits, ""},
      {"/digits.txt", "bytes", 200, kDigits, ""},
      {"/digits.txt", "items=0-1", 200, kDigits, ""},
      {"/digits.txt", std::string("bytes=0-1\x01", 10), 200, kDigits, ""},
      {"/digits.txt", "bytes=0-1\xc3\xa9", 200, kDigits, ""},
      // short and empty files
      {"/three.bin", "bytes=-5", 206, "abc", "bytes 0-2/3"},
      {"/three.bin", "bytes=5-", 416, "", ""},
      {"/three.bin", "bytes=2-", 206, "c", "bytes 2-2/3"},
      {"/empty.css", "bytes=0-", 416, "", ""},
      {"/empty.css", "bytes=-1", 416, "", ""},
      {"/empty.css", "bytes=0-0", 416, "", ""},
      {"/empty.css", "", 200, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " [" + c.range + "]");
    HeaderList h;
    // An empty string in the table sends no header at all, not a header with an empty value.
    if (!c.range.empty()) h.emplace_back("Range", c.range);
    const auto r = get(c.file, h, true);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // An absent header is turned into an empty string, to match the way the table writes it.
    EXPECT_EQ(r.header("Content-Range").value_or(""), c.content_range);
  }
}

TEST_F(Scheme, RangeHeaderNameIgnoresCaseAndWorksOnEmbeddedAssets) {
  for (const char* name : {"range", "RANGE", "Range"}) {
    // Accept comes first, so the handler has to look past the first header. The two bytes expected
    // are offsets 1 and 2 of the embedded digits.
    auto r = get("/digits.txt", {{"Accept", "*/*"}, {name, "bytes=1-2"}});
    EXPECT_EQ(r.status, 206) << name;
    EXPECT_EQ(r.body, "12");
  }
  // "/__desk.js" has no range handling
  auto d = get("/__desk.js", {{"range", "bytes=0-0"}});
  EXPECT_EQ(d.status, 200);
  // Had the range been applied, 0-0 would have left a single byte.
  EXPECT_GT(d.body.size(), 1u);
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Compares the whole header list, so an added, dropped or reordered header fails. HTML, scripts
// and JSON are sent with no-store, the other types with no-cache. The policy goes only with HTML
// that is delivered, in full or in part; an HTML 416 has no policy and falls back to no-cache,
// whereas a script's 416 keeps no-store. In 0-3/17 the total is the length of the downloaded index
// page.
TEST_F(Scheme, HeadersInOrderWithCacheRulesAndPolicy) {
  const std::string csp = scheme::content_security_policy();
  struct Case {
    std::string uri;
    std::string range;
    int status;
    std::string reason;
    Headers headers;
  };
  // The four headers that all replies in the table share, in the order in which they are sent.
  const auto base = [](std::string type, std::string cache) {
    return Headers{{"Content-Type", type}, {"X-Content-Type-Options", "nosniff"},
                   {"Accept-Ranges", "bytes"}, {"Cache-Control", cache}};
  };
  // Appends at the end, because the policy and Content-Range have to come after the shared
  // headers, in that order.
  auto plus = [](Headers h, Headers more) {
    h.insert(h.end(), more.begin(), more.end());
    return h;
  };
  const std::string html = "text/html; charset=utf-8";
  const std::vector<Case> cases = {
      {"/index.html", "", 200, "OK", plus(base(html, "no-store"), {{"Content-Security-Policy", csp}})},
      {"/index.html", "bytes=0-3", 206, "Partial Content",
       plus(base(html, "no-store"),
            {{"Content-Security-Policy", csp}, {"Content-Range", "bytes 0-3/17"}})},
      {"/index.html", "bytes=100-", 416, "Range Not Satisfiable", base(html, "no-cache")},
      {"/a/b.js", "", 200, "OK", base("text/javascript; charset=utf-8", "no-store")},
      {"/a/b.js", "bytes=9-", 416, "Range Not Satisfiable", base("text/javascript; charset=utf-8", "no-store")},
      {"/data.JSON", "", 200, "OK", base("application/json", "no-store")},
      {"/digits.txt", "", 200, "OK", base("text/plain; charset=utf-8", "no-cache")},
      {"/digits.txt", "bytes=1-1", 206, "Partial Content",
       plus(base("text/plain; charset=utf-8", "no-cache"), {{"Content-Range", "bytes 1-1/10"}})},
      {"/a%20b.png", "", 200, "OK", base("image/png", "no-cache")},
      {"/empty.css", "", 200, "OK", base("text/css; charset=utf-8", "no-cache")},
      {"/__desk.js", "", 200, "OK", base("text/javascript; charset=utf-8", "no-store")},
      {"/missing.html", "", 404, "Not Found", base("text/plain; charset=utf-8", "no-cache")},
      {"/bad%zz.html", "", 400, "Bad Request", base("text/plain", "no-cache")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri + " [" + c.range + "]");
    HeaderList h;
    // Written in lower case here, which the handler must accept like any other spelling.
    if (!c.range.empty()) h.emplace_back("range", c.range);
    const auto r = get(c.uri, h, true);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.headers, c.headers);
  }
}

// The full text is spelled out, so a changed source has to be changed here as well. The shared
// list s opens every directive that loads content; object-src, base-uri and form-action do not use
// it.
TEST(SchemePolicy, ExactText) {
  const std::string s = "'self' vlt: http://vlt.localhost https://vlt.localhost";
  const std::string want =
      "default-src " + s + "; script-src " + s +
      " 'unsafe-inline' https://challenges.cloudflare.com; style-src " + s +
      " 'unsafe-inline'; font-src " + s + " data:; img-src " + s + " data: blob: https:; media-src " + s +
      " data: blob:; connect-src " + s +
      " ipc: http://ipc.localhost data: blob: https://veltra.ee https://*.veltra.ee wss://*.veltra.ee; "
      "frame-src " + s +
      " blob: https://challenges.cloudflare.com https://verify.kyc-provider.example; worker-src " + s +
      " blob:; object-src 'none'; base-uri 'self'; form-action 'self'";
  EXPECT_EQ(scheme::content_security_policy(), want);
}

TEST_F(Scheme, DeskScriptNamesTheWindowAndFollowsTheSession) {
  auto r = get("/__desk.js", {}, false, "chart-7");
  // The exact text pins the order of the keys, which is alphabetical, along with the window label
  // passed in the call.
  EXPECT_EQ(r.body,
            "window.__VLT_DESK__={\"extraHosts\":[],\"hasSession\":false,\"os\":\"linux\","
            "\"testOrigin\":null,\"tld\":\"ee\",\"tlds\":[\"ee\"],\"version\":\"0.1.1\","
            "\"window\":\"chart-7\"};");
  // The same fixture now answers differently, which shows that the session is asked for on each
  // request and not remembered.
  session_ = true;
  EXPECT_NE(get("/__desk.js?x=1").body.find("\"hasSession\":true"), std::string::npos);
  // The script is produced by the handler even when a bundle is chosen: the bundle has no file of
  // that name, and any other path like it would be 404.
  EXPECT_NE(get("/__desk.js", {}, true).body.find("\"window\":\"main\""), std::string::npos);
  session_ = false;
  EXPECT_NE(get("/__desk.js").body.find("\"hasSession\":false"), std::string::npos);
  // a label that is not text is written with replacement characters
  EXPECT_NE(get("/__desk.js", {}, false, "bad\xff").body.find("bad\xEF\xBF\xBD"), std::string::npos);
}

TEST(SchemeAssets, SharedBlocksAndFallbacks) {
  char tmpl[] = "/tmp/vlt-assets-XXXXXX";
  const fs::path www = ::mkdtemp(tmpl);
  put(www / "index.html", kIndex);
  put(www / "sounds/ding.mp3", "same");
  put(www / "share/ding.mp3", "same");
  put(www / "share/other.mp3", "other");
  put(www / "page.html", "page");
  put(www / "docs/index.html", "docs");
  fs::create_directories(www / "emptydir");
  const assets::Packed p = assets::pack_directory(www, 5);
  const assets::Table t = p.table();
  EXPECT_EQ(t.key_count(), 6u);
  // Six files make six keys, but the two ding.mp3 files have equal content and share a block,
  // which leaves five. The empty directory adds neither a key nor a block.
  EXPECT_EQ(t.block_count(), 5u);
  EXPECT_EQ(t.get("/sounds/ding.mp3"), "same");
  EXPECT_EQ(t.get("/share/ding.mp3"), "same");
  EXPECT_EQ(t.get("/share/other.mp3"), "other");
  EXPECT_EQ(t.get("/sounds/ding.mp3"), t.get("/share/ding.mp3"));
  // exact lookup has no fallback
  EXPECT_FALSE(t.get("/page").has_value());
  // Keys begin with a slash and get does not add one, whereas resolve below accepts "page".
  EXPECT_FALSE(t.get("index.html").has_value());
  // Here resolve tries more than the exact key: /page finds page.html, /docs finds
  // docs/index.html, and a trailing slash makes no difference. Escapes are decoded, so %61 reads
  // as a. What finds nothing, such as the empty directory or a path ending in a stray percent
  // sign, gets the root index page.
  const std::vector<std::pair<std::string, std::string>> resolves = {
      {"/", kIndex},         {"", kIndex},          {"/index.html", kIndex}, {"/nope.js", kIndex},
      {"/page", "page"},     {"/page/", "page"},    {"/docs", "docs"},       {"/docs/", "docs"},
      {"page", "page"},      {"/emptydir", kIndex}, {"/sh%61re/ding.mp3", "same"},
      {"/share/ding.mp3%", kIndex},
  };
  for (const auto& [path, want] : resolves) EXPECT_EQ(t.resolve(path), want) << path;
  // the blob is shared: damage shows up as missing, not as wrong bytes
  assets::Block broken = p.blocks[0];
  // One more than the length of the whole blob, so the block runs past the end whatever its offset
  // is.
  broken.size = p.blob.size() + 1;
  const std::vector<assets::Block> bad = {broken};
  const std::vector<assets::Entry> one = {{"/index.html", 0}};
  EXPECT_FALSE(assets::Table(p.blob, bad, one).get("/index.html").has_value());
  // Reached even when checks fail, because this test uses only EXPECT; a failing ASSERT would
  // return early and leave the directory behind.
  fs::remove_all(www);
}

// The index page is the last fallback, so a table without one has nothing to give and the handler
// must answer 404 instead of an empty 200.
TEST(SchemeAssets, TableWithoutIndexAnswers404) {
  const assets::Table empty({}, {}, {});
  EXPECT_FALSE(empty.resolve("/").has_value());
  SchemeContext ctx{empty, [] { return std::optional<fs::path>(); }, [] { return false; },
                    [] { return std::string("ee"); }};
  const auto r = serve_scheme_request(ctx, "main", {"GET", "vlt://localhost/", {}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "not found");
}

}  // namespace
