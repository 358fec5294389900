// What the command bridge of one window keeps between calls: which document is
// the window's current one, and the long answers that its page is taking in
// pieces. Main thread only, except the page counter, which answers on their
// way to the page read from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "handover.h"

namespace shell {

class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
public:
    // A long answer goes to the page in pieces of at most this many bytes, so
    // that the engine never holds it whole a second or third time.
    static constexpr std::size_t kPieceBytes = 4u << 20;
    // An answer of which the page has taken no piece for this long is dropped.
    static constexpr gint64 kIdleUs = 30 * G_USEC_PER_SEC;

    using PageCounter = std::shared_ptr<const std::atomic<std::uint64_t>>;

    // A parked answer: its number and the count of its pieces.
    struct Parcel {
        std::uint64_t id;
        std::size_t pieces;
    };

    BridgeSession() = default;
    BridgeSession(const BridgeSession&) = delete;
    BridgeSession& operator=(const BridgeSession&) = delete;
    ~BridgeSession();

    // Counts the window's documents; a call remembers the value it was made under.
    PageCounter page_counter() const { return page_; }
    std::uint64_t page() const { return page_->load(); }

    // A new document in the window, or the end of its engine process: the
    // parked answers of the old page are dropped.
    void page_changed();

    // Keeps `text` for the page to take piece by piece; `handover` fires when
    // the last piece has been taken or the text is dropped.
    Parcel park(std::string text, Handover handover);

    // The next piece of answer `id`, or nothing when there is no such answer
    // (taken already, dropped, or never parked). The answer is let go with
    // its last piece.
    std::optional<std::string> take(std::uint64_t id);

    // Cut points of `text`: pieces of at most `piece` bytes, each ending on a
    // whole UTF-8 character. The first is 0, the last text.size().
    static std::vector<std::size_t> cuts_of(const std::string& text, std::size_t piece);

private:
    struct Waiting {
        std::string text;
        std::vector<std::size_t> cuts;
        std::size_t next = 0; // the piece to take next
        gint64 touched = 0;   // monotonic time of parking or of the last piece taken
        Handover handover;
    };
    static gboolean on_idle_check(gpointer weak_self);
    void drop_idle();

    std::shared_ptr<std::atomic<std::uint64_t>> page_ = std::make_shared<std::atomic<std::uint64_t>>(1);
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Waiting> parked_;
    guint idle_check_ = 0; // runs while anything is parked
};

} // namespace shell
