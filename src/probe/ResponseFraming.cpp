/*
 * Works out from a response head how the body is delimited, then follows the body bytes until its
 * end. The constructor reads the status line and headers and picks the starting state; state_
 * begins as unusable, so returning early is how it turns a response down. After that consume()
 * drives the state machine over whatever pieces arrive, with left_ counting down the current run
 * of data and line_ gathering chunk-size and trailer lines through lineByte(). Once consume() has
 * made the state unusable, it stays so.
 */
#include "ResponseFraming.h"

#include <algorithm>
#include <optional>

namespace nerio {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    // Lines are split at '\n', so a carriage return can be left at the back; at the front it is
    // kept.
    while (!text.empty() && (isSpace(text.back()) || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Calls `each` with every comma-separated element of a header value, trimmed.
template <typename Each> void forEachElement(std::string_view value, Each each) {
    while (true) {
        const auto comma = value.find(',');
        // Empty elements are passed on too: "a,,b" makes three calls and an empty value makes one.
        // Without a comma, find() gives npos and substr() takes the whole remainder.
        each(trimmed(value.substr(0, comma)));
        if (comma == std::string_view::npos)
            return;
        value.remove_prefix(comma + 1);
    }
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    // Eighteen digits reach at most 999999999999999999, which fits in 64 bits, so the loop needs
    // no overflow check.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

ResponseFraming::ResponseFraming(std::string_view head) {
    const auto lineEnd = head.find('\n');
    if (lineEnd == std::string_view::npos)
        return;
    // Only HTTP/1.1 keeps a connection open unless told otherwise.
    const std::string_view status = trimmed(head.substr(0, lineEnd));
    constexpr std::string_view version = "HTTP/1.1 ";
    if (!status.starts_with(version) || status.size() < version.size() + 3)
        return;
    const auto code = decimal(status.substr(version.size(), 3));
    // An interim answer is followed by the real one, which nobody would read.
    if (!code || *code < 200)
        return;

    bool chunked = false;
    bool encoded = false;
    std::optional<std::uint64_t> length;
    std::string_view rest = head.substr(lineEnd + 1);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline empties `rest`, which ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;
        const auto colon = line.find(':');
        // A folded or nameless line: this server's framing is not to be trusted.
        if (isSpace(line.front()) || colon == std::string_view::npos || colon == 0 ||
            isSpace(line[colon - 1]))
            return;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "connection")) {
            bool close = false;
            forEachElement(value, [&](std::string_view option) {
                close = close || equalsIgnoringCase(option, "close");
            });
            if (close)
                return;
        } else if (equalsIgnoringCase(name, "transfer-encoding")) {
            // Kept apart from `chunked`, so that a coding such as "gzip" alone stops
            // Content-Length from being used below.
            encoded = true;
            // Only a body whose last coding is chunked ends before the connection does.
            std::string_view last;
            // Each call overwrites `last`: "gzip, chunked" leaves "chunked", while "chunked, gzip"
            // leaves "gzip".
            forEachElement(value, [&](std::string_view coding) { last = coding; });
            chunked = equalsIgnoringCase(last, "chunked");
        } else if (equalsIgnoringCase(name, "content-length")) {
            const auto parsed = decimal(value);
            // Repeated lengths must agree. A "5" followed by a "6" is refused, and so is the
            // single value "5, 5", which is not a plain number.
            if (!parsed || (length && *length != *parsed))
                return;
            length = parsed;
        }
    }

    // These statuses have no body whatever length or coding the headers announce, so this test
    // comes first.
    if (*code == 204 || *code == 304) {
        state_ = State::complete;
    } else if (encoded) {
        // Both a coding and a length is how responses get smuggled; neither is believed.
        if (chunked && !length)
            state_ = State::chunkSize;
    } else if (length && *length <= bodyLimit) {
        left_ = *length;
        state_ = left_ == 0 ? State::complete : State::fixed;
    }
}

bool ResponseFraming::lineByte(char c) {
    if (c == '\n')
        return true;
    // Bytes past the buffer are counted but not stored, so a long line is still told from an empty
    // one. consume() resets the count after each line.
    if (lineLength_ < sizeof line_)
        line_[lineLength_] = c;
    ++lineLength_;
    return false;
}

bool ResponseFraming::sizeLineDone() {
    const std::size_t kept = std::min(lineLength_, sizeof line_);
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < kept; ++digits) {
        const int digit = hexDigit(line_[digits]);
        if (digit < 0)
            break;
        if (digits == 15)
            return false; // far past the body limit
        size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    if (digits == 0)
        return false;
    // The digits may be followed by an extension, a blank or a carriage return, or by nothing.
    // "1a;x" gives 1 * 16 + 10 = 26, while "1ag" is refused.
    if (digits < kept && line_[digits] != ';' && line_[digits] != '\r' && !isSpace(line_[digits]))
        return false;
    if (size > bodyLimit)
        return false;
    left_ = size;
    // A chunk of size zero is the last one and only trailer lines follow it, so chunkData is
    // entered only with bytes left to count.
    state_ = size == 0 ? State::trailer : State::chunkData;
    return true;
}

bool ResponseFraming::consume(std::string_view bytes) {
    // Counts framing as well as data, so endless trailers or tiny chunks run out too: the ceiling
    // is 1048576 + 131072 = 1179648 bytes.
    seen_ += bytes.size();
    // The framing of a body within the limit takes far less than the body itself.
    if (seen_ > bodyLimit + bodyLimit / 8)
        state_ = State::unusable;
    while (!bytes.empty() && state_ != State::unusable) {
        switch (state_) {
        case State::unusable:
            break;
        case State::complete:
            // More than the response: the connection is out of step with us.
            state_ = State::unusable;
            break;
        case State::fixed:
        case State::chunkData: {
            // The minimum is taken in 64 bits and is no larger than bytes.size(), so narrowing it
            // loses nothing.
            const auto taken =
                static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
            left_ -= taken;
            bytes.remove_prefix(taken);
            if (left_ == 0)
                state_ = state_ == State::fixed ? State::complete : State::chunkDataEnd;
            break;
        }
        case State::chunkSize:
        case State::chunkDataEnd:
        case State::trailer: {
            // Lines are gathered byte by byte because one may be split between two calls; line_
            // and lineLength_ carry the partial line over.
            const char c = bytes.front();
            bytes.remove_prefix(1);
            if (!lineByte(c))
                break;
            // The newline itself is not stored, so an empty line holds either nothing or a lone
            // carriage return.
            const bool empty = lineLength_ == 0 || (lineLength_ == 1 && line_[0] == '\r');
            if (state_ == State::chunkSize) {
                if (!sizeLineDone())
                    state_ = State::unusable;
            } else if (state_ == State::chunkDataEnd) {
                state_ = empty ? State::chunkSize : State::unusable;
            } else if (empty) {
                state_ = State::complete;
            }
            lineLength_ = 0;
            break;
        }
        }
    }
    return state_ != State::unusable;
}

} // namespace nerio
