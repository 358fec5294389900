/*
 * Runs submitted calls on detached threads, at most limit_() at once, in the order they came;
 * running_ and waiting_ are shared under mutex_. Each thread ends its turn through end_turn, which
 * frees the slot and starts the next waiting calls.
 */
#include "transfer_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace pv {

void TransferQueue::submit(Call call) {
    std::unique_lock lock(mutex_);
    waiting_.push_back(std::move(call));
    start_turns(lock);
}

std::size_t TransferQueue::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::size_t TransferQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

// Entered and left with the lock held; it is released while drop and the thread starts run, so no
// callback runs under mutex_.
void TransferQueue::start_turns(std::unique_lock<std::mutex>& lock) {
    // Calls whose page has gone leave the line wherever they stand.
    std::vector<Call> gone;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->wanted()) {
            ++it;
        } else {
            gone.push_back(std::move(*it));
            it = waiting_.erase(it);
        }
    }
    // Asked on each pass; a limit of 0 still lets one call run.
    const std::size_t limit = std::max<std::size_t>(1, limit_());
    std::vector<Call> starting;
    while (running_ < limit && !waiting_.empty()) {
        starting.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
        ++running_;
    }
    lock.unlock();
    for (Call& call : gone) call.drop();
    for (Call& call : starting) {
        try {
            // running_ already counts this call; the Handover's end_turn takes it back off.
            std::thread([this, run = std::move(call.run)] { run(shell::Handover([this] { end_turn(); })); }).detach();
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "pintrel-venly: bh_fetch: cannot start a transfer thread: %s\n", e.what());
            std::abort();
        }
    }
    lock.lock();
}

void TransferQueue::end_turn() {
    std::unique_lock lock(mutex_);
    --running_;
    start_turns(lock);
}

} // namespace pv
