/*
 * Checks how serve_asset turns a request path into a file, a status and a content type, with a map
 * as the asset source. It also checks the page bundle built into the program: its records, its
 * exact path lookup and its refusal of data that does not decompress. sample() fills a MapAssets
 * with one file per case, and its /index.html is also the fallback that every unmatched path gets.
 */
#include <map>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bundle.h"
#include "shell/shell.h"

namespace {

class MapAssets : public shell::Assets {
public:
    // std::less<> lets find look up the string_view path without building a std::string key.
    std::map<std::string, std::string, std::less<>> files;
    std::optional<std::string> get(std::string_view path) const override {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
};

// Binary bytes that are not valid UTF-8, used to show that an image body passes through unchanged
// while an HTML body is repaired.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

MapAssets sample() {
    MapAssets a;
    a.files["/index.html"] = "FORWARDER";
    a.files["/pintrel-venly/index.html"] = "PAGE";
    a.files["/pintrel-venly/manifest.webmanifest"] = "{\"name\":1}";
    a.files["/assets/logo.png"] = kPng;
    a.files["/data.json"] = "{}";
    a.files["/app.js"] = "1";
    a.files["/style.css"] = "a{}";
    a.files["/pic.svg"] = "<svg/>";
    a.files["/fav.ico"] = "ico";
    a.files["/notes.txt"] = "t";
    a.files["/blob.bin"] = "b";
    a.files["/odd.xyz"] = "x";
    // An HTML file holding a byte that is invalid in UTF-8; the case table expects it served with
    // that byte replaced by the UTF-8 replacement character.
    a.files["/bad.html"] = std::string("ok\xff", 3);
    return a;
}

TEST(ServeAsset, PathsFallbacksAndTypes) {
    MapAssets a = sample();
    // The table shows that query and fragment are dropped and %-escapes are decoded. A folder, or
    // its bare name, serves its index.html. Any path with no file, or with a bad escape, gets
    // /index.html as text/html with status 200. Unknown extensions and the manifest are also
    // served as text/html.
    struct Case {
        const char* path;
        const char* body;
        const char* type;
    } cases[] = {
        {"/", "FORWARDER", "text/html"},
        {"", "FORWARDER", "text/html"},
        {"/index.html", "FORWARDER", "text/html"},
        {"/index.html?x=1#frag", "FORWARDER", "text/html"},
        {"/pintrel-venly/index.html", "PAGE", "text/html"},
        {"/pintrel-venly/", "PAGE", "text/html"},
        {"/pintrel-venly", "PAGE", "text/html"},
        {"/pintrel-venly/%69ndex.html", "PAGE", "text/html"},
        {"/pintrel-venly/INDEX.html", "FORWARDER", "text/html"}, // letter case counts
        {"/pintrel-venly/manifest.webmanifest", "{\"name\":1}", "text/html"},
        {"/assets/logo.png", nullptr, "image/png"},
        {"/assets/missing.png", "FORWARDER", "text/html"},
        {"/data.json", "{}", "application/json"},
        {"/app.js", "1", "text/javascript"},
        {"/style.css", "a{}", "text/css"},
        {"/pic.svg", "<svg/>", "image/svg+xml"},
        {"/fav.ico", "ico", "image/vnd.microsoft.icon"},
        {"/notes.txt", "t", "text/plain"},
        {"/blob.bin", "b", "application/octet-stream"},
        {"/odd.xyz", "x", "text/html"},
        {"/bad.html", "ok\xEF\xBF\xBD", "text/html"},
        {"/%ZZ", "FORWARDER", "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        shell::AssetResponse r = shell::serve_asset(a, c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, c.type);
        // A null body in the table stands for kPng.
        EXPECT_EQ(r.body, c.body ? std::string(c.body) : kPng);
    }
}

// With no file at all, not even the fallback, the answer is a 500 with a plain text type.
TEST(ServeAsset, NothingAtAllIsAnError) {
    MapAssets empty;
    shell::AssetResponse r = shell::serve_asset(empty, "/x");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
}

TEST(PageBundle, HoldsThePageFiles) {
    pv::PageBundle b(pv::kPageBundleTable);
    for (const char* p : {"/index.html", "/pintrel-venly/index.html", "/pintrel-venly/manifest.webmanifest",
                          "/assets/appicons/pintrel-venly-512.png", "/assets/appicons/pintrel-venly-180.png",
                          "/assets/logo-mark-white.png"}) {
        SCOPED_TRACE(p);
        auto data = b.get(p);
        ASSERT_TRUE(data.has_value());
        EXPECT_FALSE(data->empty());
    }
    auto fwd = b.get("/index.html");
    // The root file forwards to the page in the subfolder by script.
    EXPECT_NE(fwd->find("location.replace(\"pintrel-venly/index.html\")"), std::string::npos);
    auto manifest = nlohmann::ordered_json::parse(*b.get("/pintrel-venly/manifest.webmanifest"));
    // ordered_json keeps keys in file order, so this checks that "name" is the manifest's first
    // key.
    EXPECT_EQ(manifest.begin().key(), "name");
    EXPECT_EQ(manifest["name"], "Pintrel Venly");
    EXPECT_EQ(manifest["icons"].size(), 2u);
}

TEST(PageBundle, EveryRecordIsFoundUnderItsOwnPathOnly) {
    pv::PageBundle b(pv::kPageBundleTable);
    ASSERT_GT(b.size(), 0u);
    for (size_t i = 0; i < b.size(); ++i) {
        const pv::BundleRecord& r = b.record(i);
        std::string path(reinterpret_cast<const char*>(r.path), r.path_len);
        // find must return the very record being checked, not another record with an equal path.
        EXPECT_EQ(b.find(path), &r) << path;
        EXPECT_EQ(path.front(), '/');
        // The path text is followed directly by its data.
        EXPECT_EQ(r.path + r.path_len, r.data);
    }
    // Lookup is exact: no case folding, no trailing slash, no missing leading slash, and a folder
    // name does not find its index.
    for (const char* absent : {"", "/", "index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "/pintrel-venly"})
        EXPECT_EQ(b.find(absent), nullptr) << absent;
}

TEST(PageBundle, DataThatDoesNotDecompressIsAbsent) {
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
    // Neither bytes that are not a Brotli stream nor an empty input give a value.
    EXPECT_FALSE(pv::brotli_decompress(junk, sizeof junk, 5).has_value());
    EXPECT_FALSE(pv::brotli_decompress(junk, 0, 0).has_value());
}

} // namespace
