#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nerio {

// Where the body of an HTTP/1.1 response ends, so that the connection can carry the next
// request once it has gone by. A response whose end cannot be told (HTTP/1.0, "Connection:
// close", no length, an interim 1xx, a malformed or oversized body) leaves the connection
// unusable, and it is closed rather than reused.
class ResponseFraming {
public:
    // More body than this is not worth reading through to save a connect.
    static constexpr std::uint64_t bodyLimit = 1024 * 1024;

    // `head` is a whole response head, up to and including its empty line.
    explicit ResponseFraming(std::string_view head);

    // Takes bytes that followed the head on the connection; false once the connection can no
    // longer be reused (bad framing, too much body, or bytes beyond the end of the body).
    bool consume(std::string_view bytes);

    // The body has gone by and the connection may carry the next request.
    bool complete() const { return state_ == State::complete; }
    bool reusable() const { return state_ != State::unusable; }

private:
    enum class State { unusable, fixed, chunkSize, chunkData, chunkDataEnd, trailer, complete };

    bool lineByte(char c);
    bool sizeLineDone();

    State state_ = State::unusable;
    std::uint64_t left_ = 0; // bytes of the fixed body or of the current chunk
    std::uint64_t seen_ = 0; // all body bytes so far, framing included
    // The chunk-size or trailer line read so far; only its first bytes matter.
    char line_[32] = {};
    std::size_t lineLength_ = 0;
    bool lineOverlong_ = false;
};

} // namespace nerio
