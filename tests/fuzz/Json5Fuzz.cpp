// The JSON5 reader on any bytes: no crash, and whatever it reads, printed as JSON and read
// again, gives the same tree.
#include "Json5Reader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using nerio::Json5Value;

// Writes a JSON string. Quotes, backslashes and control characters are escaped; other bytes, UTF-8
// sequences among them, pass through unchanged.
void printString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
        // character in the test below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

// Appends the value as compact text, calling itself for items and members, so the stack grows with
// the nesting of the tree.
void print(std::string& out, const Json5Value& value) {
    switch (value.type()) {
    case Json5Value::Type::Null:
        out += "null";
        return;
    case Json5Value::Type::Boolean:
        out += *value.boolean() ? "true" : "false";
        return;
    case Json5Value::Type::Number: {
        const double d = *value.number();
        // JSON has no words for these numbers but JSON5 does, and the text only has to suit the
        // JSON5 reader.
        if (std::isnan(d)) {
            out += "NaN";
        } else if (std::isinf(d)) {
            out += d < 0 ? "-Infinity" : "Infinity";
        } else {
            char text[32];
            // 17 significant digits bring any finite double back exactly, and a negative zero
            // keeps its sign as "-0". The longest results have 24 characters, so 32 bytes hold
            // them.
            std::snprintf(text, sizeof text, "%.17g", d);
            out += text;
        }
        return;
    }
    case Json5Value::Type::String:
        printString(out, *value.string());
        return;
    case Json5Value::Type::Array: {
        out += '[';
        const char* separator = "";
        for (const Json5Value& item : *value.array()) {
            out += separator;
            print(out, item);
            separator = ",";
        }
        out += ']';
        return;
    }
    case Json5Value::Type::Object: {
        out += '{';
        const char* separator = "";
        for (const auto& member : value.object()->members()) {
            out += separator;
            printString(out, member.name);
            out += ':';
            print(out, member.value);
            separator = ",";
        }
        out += '}';
        return;
    }
    }
}

// Equal trees, a NaN equal to any NaN and the sign of zero kept.
bool same(const Json5Value& a, const Json5Value& b) {
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json5Value::Type::Null:
        return true;
    case Json5Value::Type::Boolean:
        return *a.boolean() == *b.boolean();
    case Json5Value::Type::Number: {
        const double x = *a.number(), y = *b.number();
        // NaN never equals itself and 0.0 == -0.0 is true, so both cases need a test of their own.
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case Json5Value::Type::String:
        return *a.string() == *b.string();
    case Json5Value::Type::Array: {
        const auto& x = *a.array();
        const auto& y = *b.array();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!same(x[i], y[i]))
                return false;
        return true;
    }
    case Json5Value::Type::Object: {
        const auto& x = a.object()->members();
        const auto& y = b.object()->members();
        if (x.size() != y.size())
            return false;
        // Members are compared by position, so the same names in another order count as a
        // different tree.
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i].name != y[i].name || !same(x[i].value, y[i].value))
                return false;
        return true;
    }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fuzzer's bytes have no closing zero, so the size has to be passed along.
    const auto document =
        nerio::Json5Reader::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    // Refused input is a normal result; only text that was read has to survive the round trip.
    if (!document)
        return 0;
    std::string printed;
    print(printed, document->root());
    const auto again = nerio::Json5Reader::parse(printed);
    if (!again || !same(document->root(), again->root())) {
        std::fprintf(stderr, "printed as %s, which reads back %s\n", printed.c_str(),
                     again ? "as another tree" : "as nothing");
        // The abort is what makes the fuzzer record this input as a failure.
        std::abort();
    }
    return 0;
}
