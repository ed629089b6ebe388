/*
 * Turns the bytes of a JSON5 text into a tree of values, or into nothing at the first error.
 * Json5Reader::parse() first brings the input to valid UTF-8, which the parser relies on when it
 * decodes characters without bounds checks. Parser then descends recursively with one cursor, p_:
 * value() picks a routine by the first byte, and array() and object() call back into it. Finished
 * items wait on two stacks shared by the open containers until a closing bracket collects them.
 * The arena that the tree draws on is handed over with it in the Json5Document.
 */
#include "Json5Reader.h"

#include <QChar>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace nerio {

namespace {

using uchar = unsigned char;

// Checks each sequence by its lead byte, which fixes the length and the range of the second byte;
// any further bytes need only be continuation bytes. The narrowed second-byte ranges are what keep
// out overlong forms, surrogates and values past U+10FFFF.
bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const uchar*>(text.data());
    const auto* const end = p + text.size();
    while (p != end) {
        // Settings files are nearly all ASCII: step over it eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            // memcpy allows the read at any alignment. The mask tests the top bit of every byte,
            // so byte order does not matter.
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const uchar c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        uchar low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0; // overlong
            else if (c == 0xED)
                high = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90; // overlong
            else if (c == 0xF4)
                high = 0x8F; // beyond U+10FFFF
        } else {
            return false; // stray continuation byte, overlong lead, or out of range
        }
        // The length test must come first: it is what makes reading p[1], and the later bytes in
        // the loop, stay within the text.
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high)
            return false;
        for (std::size_t i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        p += length;
    }
    return true;
}

// Writes the shortest form and does not check `cp`, so callers must not pass a surrogate. U+20AC,
// for example, takes the three-byte branch and becomes E2 82 AC.
template <typename String> void appendUtf8(String& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 with a byte order mark, re-encoded as UTF-8; nothing when a surrogate is unpaired or a
// byte is left over.
std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    // Only a first guess: a single unit from U+0800 up takes three bytes in UTF-8, so the string
    // may still grow.
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> char32_t {
        const uchar a = p[2 * i], b = p[2 * i + 1];
        return bigEndian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
    };
    for (std::size_t i = 0; i < units; ++i) {
        char32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 == units)
                return std::nullopt;
            const char32_t low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600, and the extra ++i steps over the second half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        appendUtf8(out, cp);
    }
    return out;
}

// Decodes one code point of text already known to be valid UTF-8.
char32_t decodeUtf8(const char* p, std::size_t& length) {
    // The lead byte alone decides how many bytes are read, with no end pointer to stop at. E2 82
    // AC gives 2 << 12 | 2 << 6 | 0x2C = 0x20AC.
    const auto c = static_cast<uchar>(p[0]);
    auto cont = [&](int i) { return char32_t(static_cast<uchar>(p[i]) & 0x3F); };
    if (c < 0x80) {
        length = 1;
        return c;
    }
    if (c < 0xE0) {
        length = 2;
        return char32_t(c & 0x1F) << 6 | cont(1);
    }
    if (c < 0xF0) {
        length = 3;
        return char32_t(c & 0x0F) << 12 | cont(1) << 6 | cont(2);
    }
    length = 4;
    return char32_t(c & 0x07) << 18 | cont(1) << 12 | cont(2) << 6 | cont(3);
}

bool isSpace(char32_t cp) {
    switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0xA0:
    case 0x2028:
    case 0x2029:
    // Counting U+FEFF as white space also lets skip() pass a UTF-8 byte order mark at the start of
    // the text.
    case 0xFEFF:
        return true;
    default:
        return cp > 0x7F && QChar::category(cp) == QChar::Separator_Space;
    }
}

bool isIdentifierStart(char32_t cp) {
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '$' || cp == '_';
    switch (QChar::category(cp)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_Letter:
        return true;
    default:
        return false;
    }
}

bool isIdentifierPart(char32_t cp) {
    if (isIdentifierStart(cp) || (cp >= '0' && cp <= '9'))
        return true;
    if (cp < 0x80)
        return false;
    // The zero-width non-joiner and joiner are format characters, so the categories below would
    // not let them in.
    if (cp == 0x200C || cp == 0x200D)
        return true;
    switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Number_DecimalDigit:
    case QChar::Punctuation_Connector:
        return true;
    default:
        return false;
    }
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

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr char32_t kReplacement = 0xFFFD;

// Bytes that end a plain run inside a string.
constexpr std::array<bool, 256> kStringStop = [] {
    // Both quotes stop a run whichever one opened the string; string() then decides whether the
    // quote closes it. All the stop bytes are ASCII, so none can turn up inside a multi-byte
    // character.
    std::array<bool, 256> table{};
    table[static_cast<uchar>('"')] = true;
    table[static_cast<uchar>('\'')] = true;
    table[static_cast<uchar>('\\')] = true;
    table[static_cast<uchar>('\n')] = true;
    table[static_cast<uchar>('\r')] = true;
    return table;
}();

class Parser {
public:
    Parser(const char* begin, const char* end, std::pmr::memory_resource* memory)
        : p_(begin)
        , end_(end)
        , memory_(memory) {}

    bool document(Json5Value& out) {
        // value() reads *p_ at once, so the end is ruled out first; empty text or nothing but
        // comments is therefore refused. After the value only white space and comments may remain.
        if (!skip() || p_ == end_ || !value(out, 0) || !skip())
            return false;
        return p_ == end_;
    }

private:
    bool atEnd() const { return p_ == end_; }
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

    bool lookingAt(std::string_view word) const {
        return left() >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0;
    }

    bool consume(std::string_view word) {
        if (!lookingAt(word))
            return false;
        p_ += word.size();
        return true;
    }

    // Skips white space and comments; false only for a comment that never ends.
    bool skip() {
        while (p_ != end_) {
            const char c = *p_;
            if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f') {
                ++p_;
            } else if (c == '/' && left() >= 2 && p_[1] == '/') {
                p_ += 2;
                // Stops in front of the line terminator, which the outer loop then skips as white
                // space.
                while (p_ != end_ && *p_ != '\n' && *p_ != '\r' && !lookingAt("\u2028") &&
                       !lookingAt("\u2029"))
                    ++p_;
            } else if (c == '/' && left() >= 2 && p_[1] == '*') {
                p_ += 2;
                for (;;) {
                    const auto* star = static_cast<const char*>(std::memchr(p_, '*', left()));
                    if (star == nullptr || star + 1 == end_)
                        return false;
                    p_ = star + 1;
                    if (*p_ == '/') {
                        ++p_;
                        break;
                    }
                }
            } else if (static_cast<uchar>(c) >= 0x80) {
                std::size_t length;
                if (!isSpace(decodeUtf8(p_, length)))
                    return true;
                p_ += length;
            } else {
                // A lone '/' also ends up here and is left for the caller, which finds no use for
                // it and fails.
                return true;
            }
        }
        return true;
    }

    // Needs p_ to be on a byte of the text, after any white space. `out` may already be changed
    // when this fails, which does no harm because parse() then drops the whole tree.
    bool value(Json5Value& out, int depth) {
        switch (*p_) {
        case '{':
            return object(out, depth + 1);
        case '[':
            return array(out, depth + 1);
        case '"':
        case '\'':
            return string(out.setString(memory_));
        case 't':
            out.setBoolean(true);
            // What follows the word is not looked at here: in "truex" the 'x' is refused by
            // itemEnd() or, at the top level, by document().
            return consume("true");
        case 'f':
            out.setBoolean(false);
            return consume("false");
        case 'n':
            out.setNull();
            return consume("null");
        default:
            // Any other byte lands here, including ones that start no value; decimal() refuses
            // those because it finds no digits.
            return number(out);
        }
    }

    // After an item comes a comma, which may trail, or the closing bracket.
    bool itemEnd(char close) {
        if (!skip() || atEnd())
            return false;
        // The closing bracket is checked but not consumed, since the caller's loop condition looks
        // at it again. After a comma the same condition accepts "[1,]", while "[1,,2]" fails
        // because value() is asked to read a comma.
        if (*p_ != ',')
            return *p_ == close;
        ++p_;
        return skip() && !atEnd();
    }

    // Items gather on a stack shared by all open containers, and each container is built at its
    // closing bracket with one exact allocation from the arena.
    bool array(Json5Value& out, int depth) {
        // The top-level container has depth 1, so exactly maxDepth levels are allowed. The limit
        // bounds the recursion through value().
        if (depth > Json5Reader::maxDepth)
            return false;
        ++p_;
        // Everything above `base` belongs to this array. In "[1,[2,3]]" the inner array starts at
        // base 1, collects 2 and 3, and leaves the outer 1 in place.
        const std::size_t base = values_.size();
        if (!skip() || atEnd())
            return false;
        while (*p_ != ']') {
            // Parsed into a local, not into a slot on the stack: a nested array pushes to the same
            // vector and may reallocate it, which would leave a reference to the slot dangling.
            Json5Value item;
            if (!value(item, depth))
                return false;
            values_.push_back(std::move(item));
            if (!itemEnd(']'))
                return false;
        }
        ++p_;
        out.setArray(takeFromStack(values_, base));
        return true;
    }

    bool object(Json5Value& out, int depth) {
        if (depth > Json5Reader::maxDepth)
            return false;
        ++p_;
        const std::size_t base = members_.size();
        if (!skip() || atEnd())
            return false;
        while (*p_ != '}') {
            // The name allocates from the arena too, so its characters live as long as the
            // finished tree.
            Json5Member member{std::pmr::string(memory_), Json5Value()};
            if (*p_ == '"' || *p_ == '\'') {
                // A quoted name may be any string, even an empty one; an unquoted name needs at
                // least one identifier character.
                if (!string(member.name))
                    return false;
            } else if (!identifier(member.name)) {
                return false;
            }
            if (!skip() || atEnd() || *p_ != ':')
                return false;
            ++p_;
            if (!skip() || atEnd() || !value(member.value, depth))
                return false;
            members_.push_back(std::move(member));
            if (!itemEnd('}'))
                return false;
        }
        ++p_;
        // Repeated names are settled here, in one pass with a hash index for large objects.
        out.setObject(takeFromStack(members_, base));
        return true;
    }

    // A container that fills the whole stack and is large takes the stack's storage as it is,
    // sparing a copy of a big block; smaller ones get an exact block from the arena.
    static constexpr std::size_t kHandOver = 1024;

    template <typename T>
    std::pmr::vector<T> takeFromStack(std::pmr::vector<T>& stack, std::size_t base) {
        // Base 0 means that no enclosing container has items on this stack yet, so nothing of
        // theirs is taken along. Moving from the vector leaves it empty, which is just what the
        // enclosing containers expect. The moved vector keeps its own allocator and so stays
        // outside the arena.
        if (base == 0 && stack.size() >= kHandOver)
            return std::pmr::vector<T>(std::move(stack));
        std::pmr::vector<T> items(memory_);
        const auto first = stack.begin() + static_cast<std::ptrdiff_t>(base);
        // Reserving the exact count first matters because the arena does not reuse blocks that a
        // growing vector gives up.
        items.reserve(stack.size() - base);
        items.insert(items.end(), std::make_move_iterator(first),
                     std::make_move_iterator(stack.end()));
        // Erasing drops the moved-from items but keeps the capacity for the containers that
        // follow.
        stack.erase(first, stack.end());
        return items;
    }

    bool identifier(std::pmr::string& out) {
        bool first = true;
        while (!atEnd()) {
            char32_t cp;
            if (*p_ == '\\') {
                // An escape must stand for a character that would be allowed in its place.
                if (left() < 6 || p_[1] != 'u' || !hex4(p_ + 2, cp))
                    return false;
                if (!(first ? isIdentifierStart(cp) : isIdentifierPart(cp)))
                    return false;
                appendUtf8(out, cp);
                p_ += 6;
            } else {
                std::size_t length;
                cp = decodeUtf8(p_, length);
                // The first character that does not fit ends the name and stays unread, for
                // object() to check for the colon.
                if (!(first ? isIdentifierStart(cp) : isIdentifierPart(cp)))
                    break;
                out.append(p_, length);
                p_ += length;
            }
            first = false;
        }
        return !first;
    }

    // The caller makes sure that four bytes can be read. On failure `cp` holds a partial value and
    // must not be used.
    static bool hex4(const char* p, char32_t& cp) {
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(p[i]);
            if (d < 0)
                return false;
            cp = cp << 4 | char32_t(d);
        }
        return true;
    }

    bool string(std::pmr::string& out) {
        const char quote = *p_++;
        for (;;) {
            const char* run = p_;
            // Copies whole runs at a time instead of single bytes. U+2028 and U+2029 are not in
            // the table, so they may stand unescaped in a string.
            while (p_ != end_ && !kStringStop[static_cast<uchar>(*p_)])
                ++p_;
            out.append(run, p_);
            if (atEnd())
                return false;
            const char c = *p_++;
            if (c == quote)
                return true;
            // The kind of quote that did not open the string is ordinary text, as in "it's".
            if (c == '"' || c == '\'') {
                out.push_back(c);
                continue;
            }
            if (c != '\\')
                return false; // a raw line break
            if (atEnd() || !escape(out))
                return false;
        }
    }

    bool escape(std::pmr::string& out) {
        // The backslash is already consumed and string() has checked that a byte follows it.
        const char c = *p_++;
        switch (c) {
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'v':
            out.push_back('\v');
            return true;
        case '0':
            // "\0" must stand alone: a digit after it would look like an octal escape, so "\01" is
            // refused.
            if (!atEnd() && isDigit(*p_))
                return false;
            out.push_back('\0');
            return true;
        case 'x': {
            if (left() < 2)
                return false;
            const int hi = hexDigit(p_[0]), lo = hexDigit(p_[1]);
            if (hi < 0 || lo < 0)
                return false;
            // The two digits name a code point, not a raw byte: "\xE9" is stored as the UTF-8
            // bytes C3 A9.
            appendUtf8(out, char32_t(hi << 4 | lo));
            p_ += 2;
            return true;
        }
        case 'u': {
            char32_t cp;
            if (left() < 4 || !hex4(p_, cp))
                return false;
            p_ += 4;
            // An unpaired surrogate escape is grammatical but names no character: it reads as
            // U+FFFD, so one odd string does not cost the whole file.
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = kReplacement;
            } else if (cp >= 0xD800 && cp <= 0xDBFF) {
                char32_t low;
                if (left() >= 6 && p_[0] == '\\' && p_[1] == 'u' && hex4(p_ + 2, low) &&
                    low >= 0xDC00 && low <= 0xDFFF) {
                    p_ += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    cp = kReplacement;
                }
            }
            appendUtf8(out, cp);
            return true;
        }
        case '\n':
            return true;
        case '\r':
            // A carriage return and newline together are one line break, so the backslash has to
            // swallow both; otherwise the newline would be refused as a raw line break.
            if (!atEnd() && *p_ == '\n')
                ++p_;
            return true;
        default:
            if (c >= '1' && c <= '9')
                return false;
            // An escaped character without a meaning of its own stands for itself, which is also
            // how "\\", "\"" and "\/" are read.
            if (static_cast<uchar>(c) < 0x80) {
                out.push_back(c);
                return true;
            }
            std::size_t length;
            // The switch has already stepped past the first byte, so decoding goes back by one and
            // the cursor moves on by length - 1.
            const char32_t cp = decodeUtf8(p_ - 1, length);
            // A backslash before a line or paragraph separator continues the line.
            if (cp != 0x2028 && cp != 0x2029)
                out.append(p_ - 1, length);
            p_ += length - 1;
            return true;
        }
    }

    bool number(Json5Value& out) {
        bool negative = false;
        if (*p_ == '+' || *p_ == '-') {
            negative = *p_ == '-';
            ++p_;
            if (atEnd())
                return false;
        }
        // The sign is kept apart because from_chars() accepts no leading plus. Multiplying by it
        // also gives "-0" its negative zero.
        const double sign = negative ? -1.0 : 1.0;
        if (consume("Infinity")) {
            out.setNumber(sign * std::numeric_limits<double>::infinity());
            return true;
        }
        if (consume("NaN")) {
            out.setNumber(std::numeric_limits<double>::quiet_NaN());
            return true;
        }
        if (lookingAt("0x") || lookingAt("0X")) {
            p_ += 2;
            const char* digits = p_;
            while (!atEnd() && hexDigit(*p_) >= 0)
                ++p_;
            if (p_ == digits)
                return false;
            double value = 0;
            // The hex format of from_chars() takes no "0x" prefix, hence the digits start after
            // it. Digits beyond the precision of a double are rounded, and since these are whole
            // numbers, out of range can only mean too large.
            const auto result = std::from_chars(digits, p_, value, std::chars_format::hex);
            if (result.ec == std::errc::result_out_of_range)
                value = std::numeric_limits<double>::infinity();
            out.setNumber(sign * value);
            return true;
        }
        return decimal(out, sign);
    }

    bool decimal(Json5Value& out, double sign) {
        const char* start = p_;
        const char* integer = p_;
        while (!atEnd() && isDigit(*p_))
            ++p_;
        const auto integerDigits = p_ - integer;
        // A lone "0" passes, as does "0.5", but "00" and "01" do not.
        if (integerDigits > 1 && *integer == '0')
            return false; // no octal, no leading zeros
        std::ptrdiff_t fractionDigits = 0;
        if (!atEnd() && *p_ == '.') {
            const char* fraction = ++p_;
            while (!atEnd() && isDigit(*p_))
                ++p_;
            fractionDigits = p_ - fraction;
        }
        // One side of the point may be empty, so ".5" and "5." are numbers, while "." is not.
        if (integerDigits + fractionDigits == 0)
            return false;
        if (!atEnd() && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (!atEnd() && (*p_ == '+' || *p_ == '-'))
                ++p_;
            const char* exponent = p_;
            while (!atEnd() && isDigit(*p_))
                ++p_;
            // An exponent needs a digit, so "1e" and "1e+" are refused. overflows() counts on this
            // when it reads past the 'e'.
            if (p_ == exponent)
                return false;
        }
        double value = 0;
        const auto result = std::from_chars(start, p_, value);
        // from_chars() reports too large and too small with the same error and leaves `value`
        // alone, so the text itself must tell which one it was.
        if (result.ec == std::errc::result_out_of_range)
            value = overflows(start, p_) ? std::numeric_limits<double>::infinity() : 0.0;
        else if (result.ptr != p_)
            return false;
        out.setNumber(sign * value);
        return true;
    }

    // For a number too large or too small for a double: whether it is too large. The decimal
    // exponent is worked out with saturation, so a thousand-digit exponent is harmless.
    static bool overflows(const char* begin, const char* end) {
        constexpr long long cap = 1'000'000'000;
        // Ends up as the power of ten just above the digits without their exponent: "123.4" gives
        // 3 and "0.001" gives -2.
        long long magnitude = 0;
        bool seenNonZero = false, afterPoint = false;
        const char* p = begin;
        for (; p != end && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') {
                afterPoint = true;
            } else if (!seenNonZero && *p == '0') {
                if (afterPoint)
                    --magnitude;
            } else {
                seenNonZero = true;
                if (!afterPoint && magnitude < cap)
                    ++magnitude;
            }
        }
        long long exponent = 0;
        if (p != end) {
            ++p;
            const bool negative = *p == '-';
            if (*p == '+' || *p == '-')
                ++p;
            // Saturating at each step keeps the product near ten times the cap at most, well
            // within a long long.
            for (; p != end; ++p)
                exponent = std::min(cap, exponent * 10 + (*p - '0'));
            if (negative)
                exponent = -exponent;
        }
        // "0.001e400" gives -2 + 400 = 398, too large; "1e-400" gives 1 - 400 = -399, too small.
        // Numbers that reach this point lie far from 1, so the sign of the sum settles it.
        return magnitude + exponent > 0;
    }

    const char* p_;
    const char* end_;
    // Not owned; parse() keeps the arena alive while the parser runs.
    std::pmr::memory_resource* memory_;
    // The stacks use the ordinary heap because they grow by reallocating, and a monotonic arena
    // would hold on to every outgrown block.
    std::pmr::vector<Json5Value> values_{std::pmr::new_delete_resource()};
    std::pmr::vector<Json5Member> members_{std::pmr::new_delete_resource()};
};

} // namespace

std::optional<Json5Document> Json5Reader::parse(std::string_view bytes) {
    std::optional<std::string> converted;
    if (bytes.size() >= 2) {
        const auto first = static_cast<uchar>(bytes[0]), second = static_cast<uchar>(bytes[1]);
        // Neither FF nor FE can occur in valid UTF-8, so these marks cannot be mistaken for the
        // start of a UTF-8 text.
        if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) {
            converted = utf16ToUtf8(bytes.substr(2), first == 0xFE);
            if (!converted)
                return std::nullopt;
            // From here `bytes` points into `converted`, which is declared outside this block so
            // that it lives until parsing is done. The tree copies its strings and keeps no view
            // of the text.
            bytes = *converted;
        }
    }
    // Converted text skips the check because utf16ToUtf8() writes only well-formed sequences.
    if (!converted && !isValidUtf8(bytes))
        return std::nullopt;

    // Plain JSON trees take a few times the size of their text; start near that and grow.
    auto arena = std::make_unique<std::pmr::monotonic_buffer_resource>(4 * bytes.size() + 1024);
    // Declared after the arena so that on a failed parse the tree is destroyed first, while its
    // memory still exists.
    Json5Value root;
    Parser parser(bytes.data(), bytes.data() + bytes.size(), arena.get());
    if (!parser.document(root))
        return std::nullopt;
    // Moving the unique_ptr leaves the resource at its address, so the pointers to it inside the
    // tree stay valid.
    return Json5Document(std::move(arena), std::move(root));
}

} // namespace nerio
