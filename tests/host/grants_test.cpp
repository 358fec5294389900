/*
 * Checks the main window's grants: how many commands each module has and that none repeats, which
 * commands pass for which window label and origin, which links are in scope, and the glob matcher.
 * main_grants builds one Grants value from the program's own command list and link scope. Each
 * test then runs a shell function over a table of cases.
 */
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "context.h"

namespace {

// Builds the grants the main window gets, from the same lists the program uses, so these tests
// check the real table.
shell::Grants main_grants() {
    shell::Grants g;
    g.window_label = pv::MAIN_WINDOW;
    g.commands = pv::granted_commands();
    g.link_scope = pv::link_scope();
    return g;
}

TEST(Grants, NinetySixCommandsInTenModules) {
    const auto& all = pv::granted_commands();
    std::map<std::string, int> per_module;
    // The module is the text before the first dot. For a name with no dot, find returns npos and
    // substr(0, npos) keeps the whole name, so such a command counts as a module of its own and
    // breaks the map comparison.
    for (const auto& c : all) per_module[c.substr(0, c.find('.'))]++;
    // The counts add up to 96 (8+4+5+22+8+1+12+6+28+2), the number in the test's name. Adding or
    // removing a grant means changing the count of its module here.
    std::map<std::string, int> want = {{"app", 8},   {"event", 4}, {"image", 5},    {"menu", 22},
                                       {"path", 8},  {"resources", 1}, {"tray", 12}, {"webview", 6},
                                       {"window", 28}, {"opener", 2}};
    EXPECT_EQ(per_module, want);
    // Sorting a copy puts equal names next to each other. adjacent_find returns end only when no
    // two neighbours are equal, so any repeated grant fails the test.
    auto sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "duplicate grant";
}

TEST(Grants, OnlyMainWindowOnOwnOrigin) {
    auto g = main_grants();
    const std::string own = shell::page_origin();
    // A command can be in the list and still be refused. Here that happens for a window label
    // other than "main", for any origin other than page_origin(), for an origin with a port added,
    // and for the literal origin "null".
    struct Case {
        const char* cmd;
        const char* label;
        std::string origin;
        bool want;
    } cases[] = {
        {"window.title", "main", own, true},
        {"window.set_title", "main", own, false},
        {"window.maximize", "main", own, false},
        {"window.internal_toggle_maximize", "main", own, true},
        {"app.version", "main", own, true},
        {"app.exit", "main", own, false},
        {"app.set_theme", "main", own, false},
        {"opener.open_url", "main", own, true},
        {"opener.open_path", "main", own, false},
        {"opener.reveal_item_in_dir", "main", own, true},
        {"webview.print", "main", own, true},
        {"webview.print_done", "main", own, true},
        {"webview.print", "other", own, false},
        {"webview.print", "main", "https://example.com", false},
        {"window.title", "other", own, false},
        {"window.title", "main", "https://example.com", false},
        {"window.title", "main", "app://localhost:1", false},
        {"window.title", "main", "null", false},
    };
    // SCOPED_TRACE adds the command, label and origin to any failure, so the failing row of the
    // table can be found.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.label + " " + c.origin);
        EXPECT_EQ(shell::command_granted(g, c.cmd, c.label, c.origin), c.want);
    }
}

// The scheme match is exact, as the cases show. Upper-case "HTTPS", a leading blank and "https:/"
// with one slash are all out of scope. mailto and tel are in scope, but file, ftp, javascript and
// data are not.
TEST(Grants, LinkScope) {
    struct Case {
        const char* url;
        bool want;
    } cases[] = {
        {"https://example.com/a?b", true},     {"http://example.com", true},
        {"mailto:a@b.c", true},                {"tel:+491", true},
        {"file:///etc/passwd", false},         {"ftp://x/", false},
        {"javascript:alert(1)", false},        {"HTTPS://example.com", false},
        {"https:/x", false},                   {"", false},
        {"data:text/html,x", false},           {" https://example.com", false},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::link_in_scope(pv::link_scope(), c.url), c.want) << c.url;
}

// '*' matches any run of characters, even an empty one, and the pattern must cover the whole text.
// "abcd" fails "a*c" because nothing in the pattern matches the trailing 'd'.
TEST(Grants, GlobMatch) {
    EXPECT_TRUE(shell::glob_match("a*c", "abbbc"));
    EXPECT_TRUE(shell::glob_match("a*c", "ac"));
    EXPECT_TRUE(shell::glob_match("*", ""));
    EXPECT_TRUE(shell::glob_match("http://*", "http://a/b/c"));
    EXPECT_FALSE(shell::glob_match("a*c", "abcd"));
    EXPECT_FALSE(shell::glob_match("abc", "ab"));
}

} // namespace
