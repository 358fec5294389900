// The bridge's long answers: cut into pieces on whole characters, taken in
// order, and let go (with their handover) after the last piece or when the
// page changes.
#include <gtest/gtest.h>

#include "shell/bridge_session.h"

namespace {

using shell::BridgeSession;
using shell::Handover;

// Turns the offsets from cuts_of into the text between each pair of neighbours, so n pieces need
// n+1 offsets running from 0 to the text's end; the first case shows that an empty text still
// gives one empty piece.
std::vector<std::string> pieces_of(const std::string& text, std::size_t piece) {
    const auto cuts = BridgeSession::cuts_of(text, piece);
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) out.push_back(text.substr(cuts[i], cuts[i + 1] - cuts[i]));
    return out;
}

TEST(BridgeSession, PiecesEndOnWholeCharacters) {
    // A two-byte, a three-byte and a four-byte UTF-8 character, in that order.
    const std::string ue = "\xC3\xBC", euro = "\xE2\x82\xAC", clef = "\xF0\x9D\x84\x9E";
    struct Case {
        std::string text;
        std::size_t piece;
        std::vector<std::string> want;
    };
    // With pieces of 4 bytes, "abc" + ue + "def" is cut after "abc", because ue would take bytes 3
    // and 4 and straddle the limit; the next piece is ue + "de", four bytes, which leaves "f".
    const Case cases[] = {
        {"", 4, {""}},
        {"abcd", 4, {"abcd"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"abc" + ue + "def", 4, {"abc", ue + "de", "f"}},
        {"ab" + euro + "cd", 4, {"ab", euro + "c", "d"}},
        {"a" + clef + clef, 4, {"a", clef, clef}},
        {"a" + clef + "b", 2, {"a", clef, "b"}}, // a character longer than a piece stays whole
    };
    // Besides giving the exact pieces, joining them must give back the text, so no byte is lost or
    // doubled at a cut.
    for (const auto& c : cases) {
        const auto got = pieces_of(c.text, c.piece);
        EXPECT_EQ(got, c.want) << c.text;
        std::string joined;
        for (const auto& p : got) joined += p;
        EXPECT_EQ(joined, c.text);
    }
}

TEST(BridgeSession, LongAnswerIsTakenInOrderAndLetGoWithItsLastPiece) {
    auto session = std::make_shared<BridgeSession>();
    std::string text;
    // Digits and commas are one byte each, so a text just past two full pieces plus ten bytes
    // takes three pieces.
    for (int i = 0; text.size() < 2 * BridgeSession::kPieceBytes + 10; ++i) text += std::to_string(i) + ",";
    int handed = 0;
    // park holds the text with its handover and returns the answer's id together with its number
    // of pieces.
    const auto parcel = session->park(text, Handover([&] { ++handed; }));
    ASSERT_EQ(parcel.pieces, 3u);
    std::string joined;
    for (std::size_t i = 0; i < parcel.pieces; ++i) {
        EXPECT_EQ(handed, 0) << "handed over before the last piece";
        // Each take hands out the next piece in order; the handover runs only once the last piece
        // is gone.
        auto piece = session->take(parcel.id);
        ASSERT_TRUE(piece);
        EXPECT_LE(piece->size(), BridgeSession::kPieceBytes);
        joined += *piece;
    }
    EXPECT_EQ(handed, 1);
    EXPECT_EQ(joined, text);
    EXPECT_FALSE(session->take(parcel.id)) << "nothing after the last piece";
    EXPECT_FALSE(session->take(parcel.id + 1)) << "an answer never parked";
}

TEST(BridgeSession, ANewPageDropsTheAnswersOfTheOldOne) {
    auto session = std::make_shared<BridgeSession>();
    const auto page = session->page();
    int handed = 0;
    // One byte over a piece gives each parked answer two pieces; the first has one piece taken and
    // the second none, so both are still held when the page changes.
    const std::string text(BridgeSession::kPieceBytes + 1, 'x');
    const auto first = session->park(text, Handover([&] { ++handed; }));
    const auto second = session->park(text, Handover([&] { ++handed; }));
    ASSERT_TRUE(session->take(first.id));
    // Changing the page lets go of every held answer, runs each handover once and gives a new page
    // value.
    session->page_changed();
    EXPECT_NE(session->page(), page);
    EXPECT_EQ(handed, 2);
    EXPECT_FALSE(session->take(first.id));
    EXPECT_FALSE(session->take(second.id));
}

} // namespace
