// Printing: the sheet a host asks for, the file name proposed for printing a
// page to a file, from the page's title or the page's print call, and the
// refusals of that call.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/print.h"
#include "shell/shell.h"

// page_setup_new turns a PageSetup of paper name, side flag and margin in mm into a GtkPageSetup.
// The second field set to true gives landscape. Sizes are read with orientation applied, so letter
// on its side reports 279.4 wide and 215.9 high.
TEST(PrintSheet, PaperOrientationAndMarginsAsTheHostAsks) {
    struct Case {
        const char* what;
        shell::Context::PageSetup page;
        double width_mm, height_mm; // as laid out, orientation applied
        GtkPageOrientation orientation;
    } cases[] = {
        {"A4 upright without margins (the report)", {"iso_a4", false, 0}, 210, 297, GTK_PAGE_ORIENTATION_PORTRAIT},
        {"letter on its side with margins", {"na_letter", true, 12.7}, 279.4, 215.9, GTK_PAGE_ORIENTATION_LANDSCAPE},
        {"A5 upright with margins", {"iso_a5", false, 5}, 148, 210, GTK_PAGE_ORIENTATION_PORTRAIT},
    };
    for (const auto& c : cases) {
        // The test owns the returned setup and releases it with g_object_unref once its checks are
        // done.
        GtkPageSetup* setup = shell::page_setup_new(c.page);
        EXPECT_STREQ(gtk_paper_size_get_name(gtk_page_setup_get_paper_size(setup)), c.page.paper.c_str()) << c.what;
        EXPECT_EQ(gtk_page_setup_get_orientation(setup), c.orientation) << c.what;
        EXPECT_NEAR(gtk_page_setup_get_paper_width(setup, GTK_UNIT_MM), c.width_mm, 0.1) << c.what;
        EXPECT_NEAR(gtk_page_setup_get_paper_height(setup, GTK_UNIT_MM), c.height_mm, 0.1) << c.what;
        // One margin value is expected on all four sides, checked to within 0.01 mm.
        for (auto margin : {gtk_page_setup_get_top_margin, gtk_page_setup_get_bottom_margin,
                            gtk_page_setup_get_left_margin, gtk_page_setup_get_right_margin})
            EXPECT_NEAR(margin(setup, GTK_UNIT_MM), c.page.margin_mm, 0.01) << c.what;
        g_object_unref(setup);
    }
}

// print_file_name keeps letters beyond ASCII and turns slashes and backslashes into dashes. Runs
// of white space become one blank, trimmed at both ends, and control characters are dropped.
// Leading dots are stripped, and the result is cut to at most 200 bytes. An empty, dots-only,
// blank-only or invalid UTF-8 title gives "".
TEST(PrintFileName, FromThePageTitle) {
    const std::string long_title = "Location Scouting - " + std::string(300, 'x');
    std::string many_u;
    // 150 two-byte characters make 300 bytes. Because 200 is even, the cut at 200 bytes falls on a
    // character boundary and keeps exactly 100 characters.
    for (int i = 0; i < 150; ++i) many_u += "\xC3\xBC"; // "ü", two bytes each
    struct Case {
        const char* what;
        std::string title;
        // In the last case, 199 'a' plus ". b" is cut at 200 bytes, leaving the 199 letters and a
        // dot. The dot is then dropped, so the name cannot end in one.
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

namespace {

// Records the answer to a page call.
struct RecordedReply : shell::Reply {
    // Both fields stay empty until the call answers, so the tests can check which way it answered
    // and that it answered only once.
    std::optional<std::string> resolved, rejected;
    void resolve_json(std::string json_text, shell::Handover = {}) override { resolved = std::move(json_text); }
    void reject(std::string message) override { rejected = std::move(message); }
};

} // namespace

// Each case starts a fresh window with the given printing flag. A refusal must carry the exact
// message, must not resolve, and must leave the flag as it was. So a refused second print does not
// end the print already under way.
TEST(PrintCommand, RefusesWhatGivesNoFileNameAndASecondPrint) {
    struct Case {
        const char* what;
        shell::Json args;
        bool printing;
        std::string refusal;
    } cases[] = {
        {"no name", shell::Json::object(), false, "invalid args `name` for command `webview.print`: expected a string"},
        {"a name that is no text", {{"name", 5}}, false,
         "invalid args `name` for command `webview.print`: expected a string"},
        {"arguments that are no object", shell::Json::array({"x"}), false,
         "invalid args `name` for command `webview.print`: expected a string"},
        {"a name of dots and blanks", {{"name", " .. \n"}}, false,
         "invalid args `name` for command `webview.print`: no usable file name"},
        {"a name that is no UTF-8", {{"name", std::string("Kunde \xC3\x28")}}, false,
         "invalid args `name` for command `webview.print`: no usable file name"},
        {"a print under way", {{"name", "Location Scouting - 1.2.2026"}}, true, "a print of this window is under way"},
    };
    for (const auto& c : cases) {
        shell::WebWindow window;
        window.printing = c.printing;
        auto reply = std::make_shared<RecordedReply>();
        // print_command answers through the shared reply; the test keeps its own pointer to read
        // the outcome.
        shell::print_command(window, c.args, reply);
        EXPECT_EQ(reply->rejected, c.refusal) << c.what;
        EXPECT_FALSE(reply->resolved) << c.what;
        EXPECT_EQ(window.printing, c.printing) << c.what;
    }
}

// With no print under way, print_done resolves at once with the JSON text "null". While one is
// under way, the reply is neither resolved nor rejected but kept in print_waiters.
TEST(PrintCommand, DoneAnswersAtOnceOnlyWhenNoPrintIsUnderWay) {
    shell::WebWindow idle;
    auto now = std::make_shared<RecordedReply>();
    shell::print_done_command(idle, now);
    EXPECT_EQ(now->resolved, "null");

    shell::WebWindow busy;
    busy.printing = true;
    auto later = std::make_shared<RecordedReply>();
    shell::print_done_command(busy, later);
    EXPECT_FALSE(later->resolved || later->rejected);
    ASSERT_EQ(busy.print_waiters.size(), 1u);
}
