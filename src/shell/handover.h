// A function that runs once, when the answer it goes with has been handed to
// the page (or dropped because the page can no longer take it): at the latest
// when the last owner of the Handover lets go of it. The host uses it to learn
// when the memory of a large answer is free again.
#pragma once

#include <functional>
#include <utility>

namespace shell {

class Handover {
public:
    Handover() = default;
    explicit Handover(std::function<void()> done) : done_(std::move(done)) {}
    Handover(Handover&& other) noexcept : done_(std::exchange(other.done_, nullptr)) {}
    Handover& operator=(Handover&& other) noexcept {
        if (this != &other) {
            fire();
            done_ = std::exchange(other.done_, nullptr);
        }
        return *this;
    }
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;
    ~Handover() { fire(); }

    // Runs the function now (only the first time).
    void fire() {
        if (auto done = std::exchange(done_, nullptr)) done();
    }

private:
    std::function<void()> done_;
};

} // namespace shell
