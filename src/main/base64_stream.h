// Standard base64 (RFC 4648 alphabet, padded with "=") of answer bodies,
// written as the bytes arrive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

namespace pv {

// Standard base64 (RFC 4648 alphabet) padded with "=".
std::string base64_encode(std::string_view bytes);

// Standard padded base64 of a byte stream that arrives in pieces.
class Base64Stream {
public:
    Base64Stream() = default;
    Base64Stream(const Base64Stream&) = delete;
    Base64Stream& operator=(const Base64Stream&) = delete;
    ~Base64Stream();

    // The answer announced `bytes` bytes: take room for their text and `room`
    // more at once. For a large answer a helper thread maps the pages in ahead
    // of the encoder, so that page faults do not hold up the transfer.
    void expect(std::size_t bytes, std::size_t room);
    // The answer will bring at most `bytes` bytes: the same room, as address
    // space only, used as the text reaches it (the text never moves to a
    // larger buffer, which would hold it twice for a while).
    void expect_at_most(std::size_t bytes, std::size_t room);

    void feed(const unsigned char* p, std::size_t n);

    // Bytes fed so far.
    std::size_t bytes() const { return count_; }

    // The whole text; the stream is spent.
    std::string finish();

private:
    void make_room(std::size_t more);
    void reserve(std::size_t capacity, bool prefault);
    void start_prefault();
    void stop_prefault();

    std::string out_; // [0, len_) holds the text so far; size() grows ahead of it
    std::size_t len_ = 0;
    unsigned char carry_[3] = {};
    std::size_t carry_n_ = 0;
    std::size_t count_ = 0;
    std::thread prefault_;
};

} // namespace pv
