// The file name proposed for printing a page to a file, from the page's title.
#include <gtest/gtest.h>

#include <string>

#include "shell/shell.h"

TEST(PrintFileName, FromThePageTitle) {
    const std::string long_title = "Location Scouting - " + std::string(300, 'x');
    std::string many_u;
    for (int i = 0; i < 150; ++i) many_u += "\xC3\xBC"; // "ü", two bytes each
    struct Case {
        const char* what;
        std::string title;
        std::string want;
    } cases[] = {
        {"a report title as it is", "Location Scouting - Muster GmbH - 18.6.2025",
         "Location Scouting - Muster GmbH - 18.6.2025"},
        {"letters beyond ASCII kept", "Location Scouting - Müller & Söhne - 3.6.2026",
         "Location Scouting - Müller & Söhne - 3.6.2026"},
        {"path separators become dashes", "A/B\\C - 1.2.2026", "A-B-C - 1.2.2026"},
        {"line breaks, tabs and runs of blanks become one blank", "  Kunde\n\tGmbH  \r\n - x  ", "Kunde GmbH - x"},
        {"control characters go", std::string("Kunde\x01\x7f GmbH"), "Kunde GmbH"},
        {"never hidden", "..hidden", "hidden"},
        {"dots only give no name", "..", ""},
        {"empty gives no name", "", ""},
        {"blanks only give no name", " \n ", ""},
        {"invalid UTF-8 gives no name", std::string("Kunde \xC3\x28"), ""},
        {"cut at 200 bytes", long_title, long_title.substr(0, 200)},
        {"cut between characters, not inside one", many_u, many_u.substr(0, 200)},
        {"no trailing dot after the cut", std::string(199, 'a') + ". b", std::string(199, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::print_file_name(c.title), c.want) << c.what;
}
