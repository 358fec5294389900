#include <gtest/gtest.h>

#include "guard.h"

namespace {

using pv::NavDecision;

TEST(NavigationGuard, DecisionTable) {
    struct Case {
        const char* address;
        NavDecision want;
    } cases[] = {
        {"app://localhost/", NavDecision::Allow},
        {"app://localhost/pintrel-venly/index.html", NavDecision::Allow},
        {"about:blank", NavDecision::Allow},
        {"data:text/html,hi", NavDecision::Allow},
        {"blob:app://localhost/1234", NavDecision::Allow},
        {"http://localhost/", NavDecision::Allow},
        {"https://localhost:8443/x", NavDecision::Allow},
        {"http://pintrel.localhost:5173/a?b#c", NavDecision::Allow},
        {"HTTP://PinTrel.LocalHost/", NavDecision::Allow},
        {"http://a.b.localhost/", NavDecision::Allow},
        {"http://user:pw@localhost:1/", NavDecision::Allow},
        {"https://example.com/path?q=1#frag", NavDecision::OpenOutside},
        {"HTTPS://Example.COM/", NavDecision::OpenOutside},
        {"http://localhost./", NavDecision::OpenOutside},
        {"http://xlocalhost/", NavDecision::OpenOutside},
        {"http://127.0.0.1/", NavDecision::OpenOutside},
        {"http://[::1]:8080/", NavDecision::OpenOutside},
        {"http://user@example.org:8080/", NavDecision::OpenOutside},
        {"mailto:someone@example.com", NavDecision::Allow},
        {"tel:+49301234", NavDecision::Allow},
        {"file:///etc/hosts", NavDecision::Allow},
        {"file://server/share", NavDecision::Allow},
        {"ftp://example.com/file", NavDecision::Allow},
        {"ws://example.com/", NavDecision::Allow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto url = shell::parse_url(c.address);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(pv::decide_navigation(*url), c.want);
    }
}

TEST(NavigationGuard, HostsAreCompared_InLowerCase) {
    auto url = shell::parse_url("HTTPS://Example.COM/Path");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "example.com");
}

} // namespace
