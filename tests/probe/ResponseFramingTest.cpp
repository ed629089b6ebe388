/*
 * Checks how ResponseFraming judges an HTTP/1 response from its head and the bytes after it:
 * whether the body has ended, and whether the connection may carry another request. One table
 * holds the inputs with both expected answers, and one loop runs each row twice, with the bytes
 * after the head in one piece and then singly. A parser that loses its place between calls can
 * pass the first run but not the second.
 */
#include "ResponseFraming.h"

#include <gtest/gtest.h>
#include <string>

namespace nerio {
namespace {

// The two outcomes are separate: a body cut short, such as 3 of 5 bytes, is not complete but still
// reusable, since nothing seen so far rules reuse out. Framing errors and surplus bytes make both
// false.
struct FramingCase {
    const char* name;
    std::string head;
    std::string after; // what followed the head on the connection
    bool complete;
    bool reusable;
};

// Fed at once and byte by byte, as the network may hand it over, the outcome is the same.
TEST(ResponseFraming, FindsTheEndOfTheBodyHoweverItArrives) {
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string lengthHead = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    // Chunk sizes are hexadecimal: A announces the ten bytes 0123456789, and 200000 announces
    // 2097152, which is refused on the size line alone.
    const FramingCase cases[] = {
        {"length, whole", lengthHead, "hello", true, true},
        {"length, short", lengthHead, "hel", false, true},
        {"length, too much", lengthHead, "hello!", false, false},
        {"no body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", true, true},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\n", "ok", true, true},
        {"chunked", chunkedHead, "3\r\nabc\r\n0\r\n\r\n", true, true},
        {"chunked, upper-case size and extension", chunkedHead,
         "A ; x=\"y\"\r\n0123456789\r\n0\r\n\r\n", true, true},
        {"chunked, trailers", chunkedHead, "1\r\nx\r\n0\r\nA: b\r\nC: d\r\n\r\n", true, true},
        {"chunked, bare line feeds", chunkedHead, "1\nx\n0\n\n", true, true},
        {"chunked, last chunk missing", chunkedHead, "3\r\nabc\r\n", false, true},
        {"chunked, data longer than its size", chunkedHead, "1\r\nxy\r\n0\r\n\r\n", false, false},
        {"chunked, no size", chunkedHead, "\r\n", false, false},
        {"chunked, size not hex", chunkedHead, "1g\r\n", false, false},
        {"chunked, beyond the limit", chunkedHead, "200000\r\n", false, false},
        {"chunked, then more", chunkedHead, "0\r\n\r\nHTTP/1.1", false, false},
        {"no length", "HTTP/1.1 200 OK\r\n\r\n", "", false, false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", "", false, false},
        {"HTTP/2 in an HTTP/1 head", "HTTP/2 200 OK\r\nContent-Length: 0\r\n\r\n", "", false,
         false},
        {"close among options",
         "HTTP/1.1 200 OK\r\nConnection: Upgrade,close\r\n"
         "Content-Length: 0\r\n\r\n",
         "", false, false},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", "", false, false},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", "hello", false,
         false},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "", false, false},
        {"same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n",
         "x", true, true},
        {"folded header", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n x\r\n\r\n", "", false, false},
        {"space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 0\r\n\r\n", "", false,
         false},
        {"no content, whatever follows", "HTTP/1.1 204 No Content\r\n\r\n", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResponseFraming whole(c.head);
        whole.consume(c.after);
        EXPECT_EQ(whole.complete(), c.complete);
        EXPECT_EQ(whole.reusable(), c.reusable);

        // Only the state after the last byte counts: in "length, too much" the fifth byte ends the
        // body and the sixth must take that back. Rows with nothing after the head never reach
        // consume() here, so the head alone has to settle them.
        ResponseFraming piecemeal(c.head);
        for (const char byte : c.after)
            piecemeal.consume(std::string_view(&byte, 1));
        EXPECT_EQ(piecemeal.complete(), c.complete);
        EXPECT_EQ(piecemeal.reusable(), c.reusable);
    }
}

} // namespace
} // namespace nerio
