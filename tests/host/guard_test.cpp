/*
 * Tests the navigation guard on addresses read by shell::parse_url. decide_navigation gives a
 * verdict for each address against the link scope kScope, and document_allowed, the engine-side
 * filter, must let through exactly the addresses judged Allow. decide_new_window judges addresses
 * that asked for a new window, and outside_address gives the text handed to the system. The last
 * tests cover what parse_url refuses and how it lowers the case of scheme and host.
 */
#include <gtest/gtest.h>

#include "guard.h"

namespace {

using pv::NavDecision;

// Glob patterns for addresses that may go to the system. sms is not among them, which is why
// "sms:" addresses below are refused rather than opened outside.
const std::vector<std::string> kScope = {"mailto:*", "tel:*", "http://*", "https://*"};

TEST(NavigationGuard, DecisionTable) {
    struct Case {
        const char* address;
        NavDecision want;
    } cases[] = {
        {"app://localhost/", NavDecision::Allow},
        {"app://localhost/pintrel-venly/index.html", NavDecision::Allow},
        {"app://localhost/search?q=100%", NavDecision::Allow},
        {"about:blank", NavDecision::Refuse},
        {"data:text/html,hi", NavDecision::Refuse},
        {"blob:app://localhost/1234", NavDecision::Refuse},
        // Local servers are web pages like any other: they go to the browser.
        {"http://localhost/", NavDecision::OpenOutside},
        {"https://localhost:8443/x", NavDecision::OpenOutside},
        {"http://pintrel.localhost:5173/a?b#c", NavDecision::OpenOutside},
        {"HTTP://PinTrel.LocalHost/", NavDecision::OpenOutside},
        {"http://a.b.localhost/", NavDecision::OpenOutside},
        {"http://user:pw@localhost:1/", NavDecision::OpenOutside},
        {"http://127.0.0.1/", NavDecision::OpenOutside},
        {"http://127.0.0.1:8080/x", NavDecision::OpenOutside},
        {"http://127.255.255.254/", NavDecision::OpenOutside},
        {"http://0.0.0.0:3000/", NavDecision::OpenOutside},
        {"http://[::1]:8080/", NavDecision::OpenOutside},
        {"http://[::]/", NavDecision::OpenOutside},
        {"http://[::ffff:127.0.0.1]/", NavDecision::OpenOutside},
        {"http://[0:0:0:0:0:0:0:1]/", NavDecision::OpenOutside},
        // Spellings the engine turns into the above before the guard sees them.
        {"http://127.1/", NavDecision::OpenOutside},
        {"http://0x7f.1/", NavDecision::OpenOutside},
        {"http://2130706433/", NavDecision::OpenOutside},
        {"http://0/", NavDecision::OpenOutside},
        {"https://example.com/path?q=1#frag", NavDecision::OpenOutside},
        {"HTTPS://Example.COM/", NavDecision::OpenOutside},
        {"http://localhost./", NavDecision::OpenOutside},
        {"http://xlocalhost/", NavDecision::OpenOutside},
        {"http://user@example.org:8080/", NavDecision::OpenOutside},
        // A '%' that starts no escape is kept by the engine; the address is still outside.
        {"https://outside.example/search?q=100%", NavDecision::OpenOutside},
        {"https://outside.example/%zz/%", NavDecision::OpenOutside},
        {"https://outside.example/#%", NavDecision::OpenOutside},
        {"https://a%zz@outside.example/", NavDecision::OpenOutside},
        {"https://outside.example:8443/%%41", NavDecision::OpenOutside},
        // Other hosts of the page scheme are other sites (a protocol-relative link).
        {"app://host.example/path", NavDecision::OpenOutside},
        {"app://localhost:8080/", NavDecision::Refuse},
        {"app://%6c%6f%63%61%6c%68%6f%73%74/", NavDecision::OpenOutside}, // escapes stay in this host
        {"app://u:%@localhost/x", NavDecision::Allow},
        {"app://LocalHost/", NavDecision::Refuse},
        {"app:/pintrel-venly/index.html", NavDecision::Refuse},
        {"blob:https://example.com/1234", NavDecision::Refuse},
        {"blob:app://host.example/1234", NavDecision::Refuse},
        {"mailto:someone@example.com", NavDecision::OpenOutside},
        {"tel:+49301234", NavDecision::OpenOutside},
        {"file:///etc/hosts", NavDecision::Refuse},
        {"file://server/share", NavDecision::Refuse},
        {"ftp://example.com/file", NavDecision::Refuse},
        {"ws://example.com/", NavDecision::Refuse},
        {"sms:+49301234", NavDecision::Refuse},
        {"javascript:alert(1)", NavDecision::Refuse},
    };
    // Every address in the table must parse. An address that failed to parse would stop its row at
    // the ASSERT and never reach the guard.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto url = shell::parse_url(c.address);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(pv::decide_navigation(*url, kScope), c.want);
        // The engine module stops, before any request, exactly what the guard does not allow.
        EXPECT_EQ(shell::document_allowed(pv::window_web_hosts(), *url), c.want == NavDecision::Allow);
    }
}

// A page or a frame asking for a new window: never a window; web addresses go
// to the system, nothing else goes anywhere.
TEST(NavigationGuard, NewWindows) {
    // Allow never appears here: a new window is never opened. The program's own page is refused,
    // and so are mailto and tel, even though a plain navigation to them goes outside.
    struct Case {
        const char* address;
        NavDecision want;
    } cases[] = {
        {"https://maps.example/maps?q=52.5,13.4", NavDecision::OpenOutside},
        {"HTTP://Outside.EXAMPLE/", NavDecision::OpenOutside},
        {"http://localhost:8080/", NavDecision::OpenOutside},
        {"http://page.localhost/", NavDecision::OpenOutside},
        {"http://127.0.0.1/", NavDecision::OpenOutside},
        {"http://[::1]/", NavDecision::OpenOutside},
        {"app://host.example/x", NavDecision::OpenOutside}, // a protocol-relative link of the program's page
        {"app://localhost/pintrel-venly/index.html", NavDecision::Refuse},
        {"about:blank", NavDecision::Refuse},
        {"data:text/html,hi", NavDecision::Refuse},
        {"blob:https://example.com/1234", NavDecision::Refuse},
        {"mailto:crew@example.org", NavDecision::Refuse},
        {"tel:+49301234", NavDecision::Refuse},
        {"file:///etc/hosts", NavDecision::Refuse},
        {"javascript:alert(1)", NavDecision::Refuse},
        {"ftp://example.com/file", NavDecision::Refuse},
    };
    // Same loop as the navigation table, but it asks decide_new_window, which takes no link scope.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto url = shell::parse_url(c.address);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(pv::decide_new_window(*url), c.want);
    }
}

TEST(NavigationGuard, OutsideAddresses) {
    struct Case {
        const char* address;
        const char* opened;
    } cases[] = {
        {"HTTPS://Example.COM/Path", "HTTPS://Example.COM/Path"}, // the engine hands it over in lower case
        {"https://outside.example/search?q=100%", "https://outside.example/search?q=100%"},
        {"app://host.example/path?q#f", "https://host.example/path?q#f"},
        {"mailto:crew@example.org", "mailto:crew@example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto url = shell::parse_url(c.address);
        ASSERT_TRUE(url);
        EXPECT_EQ(pv::outside_address(*url), c.opened);
    }
}

TEST(NavigationGuard, UnreadableAddressesAreNotParsed) {
    for (const char* text : {"", "no scheme here", "/relative/path", "http:no-host", "https:///x", "://x"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(shell::parse_url(text).has_value());
    }
}

// Scheme and host come back in lower case and the port as a number, so later host comparisons need
// no case folding.
TEST(NavigationGuard, HostsAreCompared_InLowerCase) {
    auto url = shell::parse_url("HTTPS://Example.COM:8443/Path");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, 8443);
}

} // namespace
