// The portal transfers of bh_fetch wait here for their turn. Each may hold an
// answer of up to 64 MiB until the page has taken it, so only a few run at a
// time; the others wait in the order of their calls. A waiting call whose
// page has gone is let go without a transfer.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "shell/handover.h"

namespace pv {

// Transfers at a time: two answers of the largest size and the program itself
// stay within about 400 MB.
inline constexpr std::size_t kMaxTransfers = 2;

class TransferQueue {
public:
    struct Call {
        // Whether anyone still waits for the answer (any thread).
        std::function<bool()> wanted;
        // The transfer and its answer, run on a thread of its own once the
        // call's turn has come. Its turn ends when `turn` fires: once the
        // answer has been handed over, at the latest when `turn` is let go.
        std::function<void(shell::Handover turn)> run;
        // Runs instead of `run` for a call that is no longer wanted.
        std::function<void()> drop;
    };

    // The queue of the program's bh_fetch calls; `limit` gives the transfers at a time.
    explicit TransferQueue(std::function<std::size_t()> limit) : limit_(std::move(limit)) {}
    TransferQueue(const TransferQueue&) = delete;
    TransferQueue& operator=(const TransferQueue&) = delete;

    // Any thread. The call starts at once if a turn is free.
    void submit(Call call);

    // Calls running and waiting (for tests).
    std::size_t running() const;
    std::size_t waiting() const;

private:
    void start_turns(std::unique_lock<std::mutex>& lock);
    void end_turn();

    std::function<std::size_t()> limit_;
    mutable std::mutex mutex_;
    std::deque<Call> waiting_;
    std::size_t running_ = 0;
};

} // namespace pv
