#include "bridge_session.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace shell {

namespace {

constexpr guint kIdleCheckSeconds = 5;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Gives the memory of the whole pages within [from, to) back to the system.
// Those bytes are never read again: the rest of the text stays as it is.
void let_go(std::string& text, std::size_t from, std::size_t to) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t begin = (base + from + page - 1) & ~(page - 1);
    const std::uintptr_t end = (base + to) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

} // namespace

BridgeSession::~BridgeSession() {
    if (idle_check_) g_source_remove(idle_check_);
}

void BridgeSession::page_changed() {
    page_->fetch_add(1);
    parked_.clear(); // each handover fires as its answer goes
}

BridgeSession::Parcel BridgeSession::park(std::string text, Handover handover) {
    const std::uint64_t id = next_id_++;
    Waiting& w = parked_[id];
    w.cuts = cuts_of(text, kPieceBytes);
    w.text = std::move(text);
    w.touched = g_get_monotonic_time();
    w.handover = std::move(handover);
    if (!idle_check_) {
        idle_check_ = g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, kIdleCheckSeconds, on_idle_check, new std::weak_ptr<BridgeSession>(weak_from_this()),
            [](gpointer p) { delete static_cast<std::weak_ptr<BridgeSession>*>(p); });
    }
    return Parcel{id, w.cuts.size() - 1};
}

std::optional<std::string> BridgeSession::take(std::uint64_t id) {
    auto it = parked_.find(id);
    if (it == parked_.end()) return std::nullopt;
    Waiting& w = it->second;
    const std::size_t from = w.cuts[w.next], to = w.cuts[w.next + 1];
    std::string piece = w.text.substr(from, to - from);
    w.touched = g_get_monotonic_time();
    if (++w.next + 1 == w.cuts.size()) {
        parked_.erase(it); // the last piece: the text goes now
    } else {
        // The engine holds a copy of what was taken until it collects its
        // garbage; the parcel lets go of its own meanwhile.
        let_go(w.text, 0, to);
    }
    return piece;
}

std::vector<std::size_t> BridgeSession::cuts_of(const std::string& text, std::size_t piece) {
    std::vector<std::size_t> cuts{0};
    std::size_t at = 0;
    while (text.size() - at > piece) {
        // Never inside a character: back to the start of the one cut through,
        // or past its end if it is longer than a piece.
        std::size_t end = at + piece;
        while (end > at && is_continuation_byte(text[end])) --end;
        if (end == at)
            for (end = at + piece; end < text.size() && is_continuation_byte(text[end]);) ++end;
        cuts.push_back(end);
        at = end;
    }
    cuts.push_back(text.size());
    return cuts;
}

gboolean BridgeSession::on_idle_check(gpointer weak_self) {
    auto self = static_cast<std::weak_ptr<BridgeSession>*>(weak_self)->lock();
    if (!self) return G_SOURCE_REMOVE;
    self->drop_idle();
    if (!self->parked_.empty()) return G_SOURCE_CONTINUE;
    self->idle_check_ = 0;
    return G_SOURCE_REMOVE;
}

void BridgeSession::drop_idle() {
    const gint64 now = g_get_monotonic_time();
    std::erase_if(parked_, [&](const auto& entry) { return now - entry.second.touched > kIdleUs; });
}

} // namespace shell
