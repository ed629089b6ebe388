/*
 * Feeds JSON5 text to Json5Reader and checks both sides of its contract: the exact tree of values
 * for valid input and an empty result for the rest. Input goes through the local parse(), so a
 * test first asserts that a value came back and then asks it for one type, where a null pointer
 * means the value is of another type. Tables of numbers, strings and failures drive the
 * parameterized tests. The tests after them cover structure, size, nesting depth, encodings and
 * cut-short text, and the last one walks a folder of sample files.
 */
#include "Json5Reader.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <string>

namespace nerio {
namespace {

using namespace std::string_literals;

// The top-level value alone, copied out of its document.
std::optional<Json5Value> parse(std::string_view text) {
    const auto document = Json5Reader::parse(text);
    // A refused text becomes an empty optional, which differs from a parsed `null`: that is a
    // value whose type is Null.
    if (!document)
        return std::nullopt;
    // The document is a local and dies on return, so the caller needs a value of its own, not a
    // pointer into the tree.
    return document->root();
}

// A text and the double it must give. The comparison is exact, with no tolerance, so `expected`
// has to be the very double the text rounds to.
struct NumberCase {
    std::string text;
    double expected;
};

class Json5Numbers : public testing::TestWithParam<NumberCase> {};

// Runs once for each NumberCase. The ASSERT lines guard the dereferences after them: an empty
// optional or a value that is not a number ends the case there, with the text in the message.
TEST_P(Json5Numbers, ReadsTheValue) {
    const auto& [text, expected] = GetParam();
    const auto value = parse(text);
    ASSERT_TRUE(value) << text;
    ASSERT_NE(value->number(), nullptr) << text;
    EXPECT_EQ(*value->number(), expected) << text;
    // -0.0 == 0.0 holds, so the line above cannot tell them apart. Only this check makes "-0" and
    // "-0x0" differ from "0".
    EXPECT_EQ(std::signbit(*value->number()), std::signbit(expected)) << text;
}

// Expected both for the word Infinity and for decimal numbers too large for a double, such as
// 1e400, since a double ends near 1.8e308.
constexpr double inf = std::numeric_limits<double>::infinity();

// Overflow and underflow are values here, not errors: 1e400 gives infinity and 1e-400 gives zero.
// Hex digits must not wrap at 64 bits either: 0x10000000000000001 is 2^64 + 1, which rounds to
// 2^64, while 0x1fffffffffffff is 2^53 - 1 and must stay exact. An exponent of twenty digits
// checks that the exponent itself may exceed an integer's range. NaN cannot join this table,
// because it never equals itself.
INSTANTIATE_TEST_SUITE_P(
    Json5Reader, Json5Numbers,
    testing::Values(NumberCase{"0", 0.0}, NumberCase{"-0", -0.0}, NumberCase{"+0", 0.0},
                    NumberCase{"42", 42}, NumberCase{"-42", -42}, NumberCase{"+42", 42},
                    NumberCase{"3.25", 3.25}, NumberCase{".5", 0.5}, NumberCase{"5.", 5.0},
                    NumberCase{"-.5", -0.5}, NumberCase{"+5.", 5.0}, NumberCase{"5.e2", 500},
                    NumberCase{".5e1", 5}, NumberCase{"1e3", 1000}, NumberCase{"1E+3", 1000},
                    NumberCase{"25e-2", 0.25}, NumberCase{"0e7", 0}, NumberCase{"0.0", 0},
                    NumberCase{"0x1F", 31}, NumberCase{"0Xff", 255}, NumberCase{"-0x10", -16},
                    NumberCase{"+0xA", 10}, NumberCase{"-0x0", -0.0},
                    NumberCase{"0x1fffffffffffff", 9007199254740991.0},
                    NumberCase{"0x10000000000000001", 18446744073709551616.0},
                    NumberCase{"Infinity", inf}, NumberCase{"+Infinity", inf},
                    NumberCase{"-Infinity", -inf}, NumberCase{"1e400", inf},
                    NumberCase{"-1e400", -inf}, NumberCase{"1e-400", 0.0},
                    NumberCase{"0.000001e99999999999999999999", inf},
                    NumberCase{"123456789012345678901234567890", 1.2345678901234568e29},
                    NumberCase{"0.1", 0.1}, NumberCase{"  7  ", 7}, NumberCase{"/*a*/7//b", 7}));

// Apart from the number table because NaN needs isnan() in place of ==. The sign of a NaN is
// accepted but not checked.
TEST(Json5Reader, ReadsNaNWithEitherSign) {
    for (const char* text : {"NaN", "+NaN", "-NaN", "[NaN]"}) {
        const auto value = parse(text);
        ASSERT_TRUE(value) << text;
        // "[NaN]" parses to an array, so the number is taken from its first item; the other texts
        // are the number themselves.
        const double* number =
            value->array() != nullptr ? value->array()->front().number() : value->number();
        ASSERT_NE(number, nullptr) << text;
        EXPECT_TRUE(std::isnan(*number)) << text;
    }
}

// Both members are std::string and not char pointers, because some cases hold NUL characters that
// would end a C string early.
struct StringCase {
    std::string text;
    std::string expected;
};

class Json5Strings : public testing::TestWithParam<StringCase> {};

// Compares the decoded text by length and bytes, so "a\0b" has to come back as three characters
// and not stop at the NUL.
TEST_P(Json5Strings, ReadsTheText) {
    const auto& [text, expected] = GetParam();
    const auto value = parse(text);
    ASSERT_TRUE(value) << text;
    ASSERT_NE(value->string(), nullptr) << text;
    EXPECT_EQ(std::string_view(*value->string()), expected) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Json5Reader, Json5Strings,
    testing::Values(
        StringCase{R"("plain")", "plain"}, StringCase{R"('single')", "single"},
        StringCase{R"('')", ""}, StringCase{R"("it's")", "it's"},
        StringCase{R"('say "hi"')", R"(say "hi")"}, StringCase{R"('\'\"\\\/')", R"('"\/)"},
        StringCase{R"("\b\f\n\r\t\v")", "\b\f\n\r\t\v"}, StringCase{R"("a\0b")", "a\0b"s},
        StringCase{R"("\0")", "\0"s}, StringCase{R"("\x41\x7e\xE9")", "A~\u00e9"},
        StringCase{R"("\u0041\u00e9\u20AC")", "A\u00e9\u20ac"},
        StringCase{R"("\uD83D\uDE00")", "\U0001F600"}, StringCase{R"("\u0000")", "\0"s},
        // an unpaired surrogate escape stands for the replacement character
        StringCase{R"("\uD800")", "\uFFFD"}, StringCase{R"("\uDC00")", "\uFFFD"},
        StringCase{R"("\uD800\u0041")", "\uFFFDA"}, StringCase{R"("\uD800x")", "\uFFFDx"},
        StringCase{R"("\uDE00\uD83D")", "\uFFFD\uFFFD"},
        StringCase{R"("\uD800\uD83D\uDE00")", "\uFFFD\U0001F600"},
        StringCase{R"("\uDBFF\\uDC00")", "\uFFFD\\uDC00"}, StringCase{R"("a\uD800")", "a\uFFFD"},
        StringCase{R"("\a\c\q\ \é")", "acq \u00e9"},
        StringCase{"'line\\\ncontinued'", "linecontinued"},
        StringCase{"'line\\\rcontinued'", "linecontinued"},
        StringCase{"'line\\\r\ncontinued'", "linecontinued"},
        StringCase{"'line\\\u2028continued'", "linecontinued"},
        StringCase{"'line\\\u2029continued'", "linecontinued"},
        StringCase{"'raw\u2028and\u2029'", "raw\u2028and\u2029"},
        StringCase{"'tab\there'", "tab\there"}, StringCase{"\"\U0001F600\"", "\U0001F600"}));

// `why` names the broken rule for the failure message only; the reader's own reason for refusing
// is not compared.
struct FailureCase {
    std::string text;
    const char* why;
};

class Json5Failures : public testing::TestWithParam<FailureCase> {};

// Passes only if the whole text is refused. A value that was read before the error must not be
// handed out, as in "1 2" or "{} x".
TEST_P(Json5Failures, GiveNothing) {
    const auto& [text, why] = GetParam();
    EXPECT_FALSE(parse(text)) << why << ": " << text;
}

// Bad UTF-8 is refused inside strings and also after a complete value, as in "1\xC3". The UTF-16
// cases need the s suffix, since their NUL bytes would otherwise end the text. Their literals are
// split because a hex escape takes every hex digit that follows: "\xFE" and "1" written together
// would read as one escape, \xFE1. The odd-length case is a byte order mark, one whole unit and
// then a single byte left over.
INSTANTIATE_TEST_SUITE_P(
    Json5Reader, Json5Failures,
    testing::Values(
        FailureCase{"", "empty"}, FailureCase{" \n// only a comment\n", "no value"},
        FailureCase{"/* open", "unterminated comment"}, FailureCase{"/ 1", "lone slash"},
        FailureCase{"1 2", "two values"}, FailureCase{"{} x", "trailing text"},
        FailureCase{"[1,,]", "double comma"}, FailureCase{"[,]", "lone comma"},
        FailureCase{"[,1]", "leading comma"}, FailureCase{"{,}", "lone comma in object"},
        FailureCase{"[1 2]", "missing comma"}, FailureCase{"{a:1 b:2}", "missing comma"},
        FailureCase{"[1", "unclosed array"}, FailureCase{"{a:1", "unclosed object"},
        FailureCase{"{a 1}", "missing colon"}, FailureCase{"{a:}", "missing value"},
        FailureCase{"{1:2}", "number as name"}, FailureCase{"{-a:1}", "symbol in name"},
        FailureCase{"{a-b:1}", "symbol inside name"},
        FailureCase{"{\\u0030a:1}", "escaped digit first"},
        FailureCase{"{a\\u002d:1}", "escaped symbol"},
        FailureCase{"{a\\x41:1}", "hex escape in name"},
        FailureCase{"{\\uD835\\uDC00:1}", "surrogate escape in name"},
        FailureCase{"tru", "short literal"}, FailureCase{"nul", "short literal"},
        FailureCase{"True", "capital literal"}, FailureCase{"undefined", "identifier value"},
        FailureCase{"Infinityx", "trailing letters"}, FailureCase{"infinity", "lower-case"},
        FailureCase{"nan", "lower-case"}, FailureCase{"--1", "two signs"},
        FailureCase{"+", "sign alone"}, FailureCase{"-", "sign alone"},
        FailureCase{".", "point alone"}, FailureCase{"0x", "empty hex"},
        FailureCase{"0xg", "bad hex"}, FailureCase{"0x1.8", "hex fraction"},
        FailureCase{"0x1p3", "hex exponent"}, FailureCase{"01", "leading zero"},
        FailureCase{"-01", "leading zero"}, FailureCase{"00", "leading zero"},
        FailureCase{"0o7", "octal"}, FailureCase{"1e", "empty exponent"},
        FailureCase{"1e+", "empty exponent"}, FailureCase{"1e1.5", "fractional exponent"},
        FailureCase{"1ex", "bad exponent"}, FailureCase{".e1", "no digits"},
        FailureCase{"1_000", "separator"}, FailureCase{"'open", "unterminated string"},
        FailureCase{"\"a'", "mismatched quote"}, FailureCase{"\"a\nb\"", "raw line feed"},
        FailureCase{"\"a\rb\"", "raw carriage return"}, FailureCase{R"("\1")", "digit escape"},
        FailureCase{R"("\9")", "digit escape"}, FailureCase{R"("\01")", "zero then digit"},
        FailureCase{R"("\x4")", "short hex escape"}, FailureCase{R"("\xZZ")", "bad hex escape"},
        FailureCase{R"("\u12")", "short unicode escape"}, FailureCase{R"("\u12G4")", "bad escape"},
        FailureCase{"\"\\", "escape at end"}, FailureCase{"\u00851", "NEL is not white space"},
        FailureCase{"\u200B1", "zero-width space is not white space"},
        FailureCase{"\"\xC0\x80\"", "overlong"}, FailureCase{"\"\xE0\x80\x80\"", "overlong"},
        FailureCase{"\"\xF0\x80\x80\x80\"", "overlong"},
        FailureCase{"\"\xED\xA0\x80\"", "encoded surrogate"},
        FailureCase{"\"\xF4\x90\x80\x80\"", "beyond U+10FFFF"},
        FailureCase{"\"\xF5\x80\x80\x80\"", "bad lead"}, FailureCase{"\"\xE2\x82\"", "truncated"},
        FailureCase{"\"\xE2\x82", "truncated at end"},
        FailureCase{"\"\x80\"", "stray continuation"}, FailureCase{"\"\xFF\"", "invalid byte"},
        FailureCase{"1\xC3", "truncated after value"},
        FailureCase{"\xFF\xFE"
                    "1\x00"
                    "2"s,
                    "odd UTF-16 length"},
        FailureCase{"\xFF\xFE"
                    "\x00\xD8"
                    "1\x00"s,
                    "unpaired UTF-16 surrogate"},
        FailureCase{"\xFE\xFF"
                    "\xDC\x00"s,
                    "lone UTF-16 low surrogate"}));

// Member i carries the number i + 1, so name, value and position are checked together. When adding
// a name, extend the text and the list in the same order and keep the numbers running.
TEST(Json5Reader, ReadsEveryKindOfMemberName) {
    const auto value = parse(R"({
        $_a1: 1, ümlåût: 2, sig\u03A3ma: 3, while: 4, a‌b: 5, 'single': 6, "double": 7,
        null: 8, \u0061b: 9, ǅ_ʰ٣: 10, Ⅻ: 11, "": 12, 'has space': 13,
        𐴀຺: 14, ກ\u0EBA: 15,
    })");
    ASSERT_TRUE(value);
    const Json5Object* object = value->object();
    ASSERT_NE(object, nullptr);
    const std::vector<std::string> names = {"$_a1", "ümlåût", "sigΣma", "while", "a\u200Cb",
                                            "single", "double", "null", "ab", "ǅ_ʰ٣", "Ⅻ", "",
                                            "has space",
                                            // letters and marks added in Unicode 11 and 12
                                            "\U00010D00\u0EBA", "\u0E81\u0EBA"};
    // Has to stop the test on a mismatch, because the loop indexes members() by the length of
    // `names`.
    ASSERT_EQ(object->size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(std::string_view(object->members()[i].name), names[i]);
        ASSERT_NE(object->members()[i].value.number(), nullptr);
        EXPECT_EQ(*object->members()[i].value.number(), double(i + 1));
    }
}

// Builds the expected tree by hand and compares it whole, so a comment or trailing comma that
// produced an extra item would show up as a difference.
TEST(Json5Reader, ReadsNestedValuesWithCommentsAndTrailingCommas) {
    const auto value = parse(R"(// leading
        /* block ** with stars */ {
          list: [1, 'two', true, false, null, [], {}, ], // trailing comma
          inner: { deep: [ { x: -1, }, ], },
        } /* after */ )");
    ASSERT_TRUE(value);
    // The tree is built from the inside out: each finished part is moved into its parent and must
    // not be used again after that.
    Json5Object inner;
    inner.insert("x").setNumber(-1);
    Json5Value::Array deep;
    deep.emplace_back(std::move(inner));
    Json5Object innerObject;
    innerObject.insert("deep").setArray() = std::move(deep);
    Json5Value::Array list;
    list.emplace_back(1.0);
    list.emplace_back("two"s);
    list.emplace_back(true);
    list.emplace_back(false);
    // A value built without arguments is null, matching the fifth item of the list.
    list.emplace_back();
    list.emplace_back(Json5Value::Array{});
    list.emplace_back(Json5Object{});
    Json5Object top;
    top.insert("list").setArray() = std::move(list);
    top.insert("inner").setObject() = std::move(innerObject);
    EXPECT_EQ(*value, Json5Value(std::move(top)));
}

// Line feed, carriage return, U+2028 and U+2029 each end a // comment, so the 2 on the next line
// is still read as an item.
TEST(Json5Reader, EndsLineCommentsAtEveryLineTerminator) {
    for (const char* text :
         {"[1, // c\n2]", "[1, // c\r2]", "[1, // c\u20282]", "[1, // c\u20292]"}) {
        const auto value = parse(text);
        ASSERT_TRUE(value) << text;
        ASSERT_NE(value->array(), nullptr);
        EXPECT_EQ(value->array()->size(), 2U) << text;
    }
    // The counter-example: with no line end the comment runs to the end of the text and takes the
    // "2]" with it, leaving the array unclosed.
    EXPECT_FALSE(parse("[1, // c 2]"));
}

TEST(Json5Reader, SkipsEveryKindOfWhiteSpace) {
    // U+FEFF stands last, well inside the text, so it is tested as white space and not as a byte
    // order mark.
    const std::string spaces = "\t\n\v\f\r \u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F"
                               "\u205F\u3000\uFEFF";
    // Puts the whole run in each place where white space may stand: before and after both brackets
    // and around the item.
    const auto value = parse(spaces + "[" + spaces + "1" + spaces + "]" + spaces);
    ASSERT_TRUE(value);
    ASSERT_NE(value->array(), nullptr);
    ASSERT_EQ(value->array()->size(), 1U);
}

// A document need not be an object or an array; a scalar may stand alone. Numbers at the top level
// are covered by the Json5Numbers table.
TEST(Json5Reader, ReadsAnyTopLevelValue) {
    EXPECT_EQ(parse("null")->type(), Json5Value::Type::Null);
    EXPECT_EQ(*parse("true"), Json5Value(true));
    EXPECT_EQ(*parse("false"), Json5Value(false));
    EXPECT_EQ(*parse("'x'"), Json5Value("x"s));
    EXPECT_EQ(*parse("[]"), Json5Value(Json5Value::Array{}));
    EXPECT_EQ(*parse("{}"), Json5Value(Json5Object{}));
}

// The first occurrence fixes the position and the last one fixes the value, even of another type.
// Here `a` stays at index 0 but turns from 1 into an object, and `b` stays at index 1 with 'last'.
TEST(Json5Reader, LaterDuplicateReplacesTheValueInItsFirstPlace) {
    const auto value = parse("{a: 1, b: 2, a: {x: 1}, c: 3, b: 'last'}");
    ASSERT_TRUE(value);
    const auto& members = value->object()->members();
    ASSERT_EQ(members.size(), 3U);
    EXPECT_EQ(members[0].name, "a");
    EXPECT_NE(members[0].value.object(), nullptr);
    EXPECT_EQ(members[1].name, "b");
    EXPECT_EQ(std::string_view(*members[1].value.string()), "last");
    EXPECT_EQ(members[2].name, "c");
}

// Checks order, lookup and replacement at a size where a faulty index over the members would show.
TEST(Json5Reader, LargeObjectsKeepOrderFindMembersAndReplaceDuplicates) {
    constexpr int count = 5000;
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += "k" + std::to_string(i) + ":" + std::to_string(i) + ",";
    // Writes k0, k2 and so on again, this time in quotes, so a quoted name must match the same
    // name without quotes. The object keeps 5000 members, not 7500; even ones end as -1 and odd
    // ones keep their own number.
    for (int i = 0; i < count; i += 2) // every even member written again
        text += "'k" + std::to_string(i) + "':-1,";
    text += "}";
    const auto value = parse(text);
    ASSERT_TRUE(value);
    const Json5Object& object = *value->object();
    ASSERT_EQ(object.size(), std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const std::string name = "k" + std::to_string(i);
        ASSERT_EQ(std::string_view(object.members()[std::size_t(i)].name), name);
        const Json5Value* found = object.find(name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(*found->number(), i % 2 == 0 ? -1.0 : double(i)) << name;
    }
    // The first name past the end, so it has to change along with `count`. The "k" below begins
    // every name in the object, which shows that a lookup needs the full name.
    EXPECT_EQ(object.find("k5000"), nullptr);
    EXPECT_EQ(object.find("k"), nullptr);
}

// Item i is [i, {n: i}], so an item that is lost, moved or mixed up with a neighbour shows at its
// index, also one level down.
TEST(Json5Reader, LargeArraysKeepEveryItemInOrder) {
    std::string text = "[";
    for (int i = 0; i < 3000; ++i)
        text += "[" + std::to_string(i) + ", {n: " + std::to_string(i) + "}],";
    text += "]";
    const auto value = parse(text);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->array()->size(), 3000U);
    for (std::size_t i = 0; i < 3000; ++i) {
        const auto& pair = *(*value->array())[i].array();
        ASSERT_EQ(pair.size(), 2U);
        EXPECT_EQ(*pair[0].number(), double(i));
        EXPECT_EQ(*pair[1].object()->find("n")->number(), double(i));
    }
}

// Pins the limit from both sides, for arrays and for objects: maxDepth nested containers parse,
// one more fails.
TEST(Json5Reader, LimitsNestingDepth) {
    // Wraps `inner` in `depth` containers. An object level is written as "{a:", so for objects
    // `inner` must be a value, while for arrays it may be empty.
    auto nested = [](std::size_t depth, char open, char close, const std::string& inner) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += open == '{' ? "{a:" : "[";
        text += inner;
        text.append(depth, close);
        return text;
    };
    const auto depth = std::size_t(Json5Reader::maxDepth);
    EXPECT_TRUE(parse(nested(depth, '[', ']', "")));
    // The innermost {} counts as a level too: depth - 1 wrappers plus this one make exactly
    // maxDepth.
    EXPECT_TRUE(parse(nested(depth - 1, '{', '}', "{}")));
    EXPECT_FALSE(parse(nested(depth + 1, '[', ']', "")));
    EXPECT_FALSE(parse(nested(depth, '{', '}', "{}")));
    // Far past the limit the reader stops at once instead of running out of stack.
    EXPECT_FALSE(parse(std::string(1'000'000, '[')));
    // Every brace is closed here, so only the depth can be the reason for refusal; the run of '['
    // above is unclosed as well.
    EXPECT_FALSE(parse(nested(200'000, '{', '}', "1")));
}

TEST(Json5Reader, ReadsUtf8AndUtf16WithByteOrderMarks) {
    const std::u16string text = u"{'κλειδί': \"\U0001F600 ok\", n: [1]}";
    // Writes the byte order mark and then each unit in the same byte order. The letter κ, U+03BA,
    // becomes 03 BA in big endian and BA 03 in little endian. The emoji takes two units, so
    // surrogate pairs are covered too.
    auto encode16 = [&](bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t unit : text) {
            const char high = char(unit >> 8), low = char(unit & 0xFF);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return bytes;
    };
    const auto expected = parse("{'κλειδί': \"\U0001F600 ok\", n: [1]}");
    // Without this the comparisons below could pass on nothing, since two empty optionals are
    // equal.
    ASSERT_TRUE(expected);
    EXPECT_EQ(parse("\xEF\xBB\xBF{'κλειδί': \"\U0001F600 ok\", n: [1]}"), expected);
    EXPECT_EQ(parse(encode16(false)), expected);
    EXPECT_EQ(parse(encode16(true)), expected);
}

// Works because the last character closes the outermost object, so every shorter prefix is
// incomplete. A bare number would not do: 12 is a valid start of 123.
TEST(Json5Reader, EveryCutShortDocumentFails) {
    const std::string text = R"({a: [1, 2.5e3, 'x\u0041'], "b": {c: null, d: -Infinity}, e: 0x1F})";
    ASSERT_TRUE(parse(text));
    for (std::size_t length = 0; length < text.size(); ++length)
        EXPECT_FALSE(parse(std::string_view(text).substr(0, length))) << text.substr(0, length);
}

// The shared JSON5 test suite: .json and .json5 files must parse, .js and .txt files must not.
TEST(Json5Reader, MatchesTheConformanceCorpus) {
    // The path is a macro that the build has to define as a string.
    const std::filesystem::path corpus = NERIO_JSON5_CORPUS;
    if (!std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "JSON5 conformance corpus not found at " << corpus;
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        const auto extension = entry.path().extension();
        // The extension alone decides the expected result; files with other extensions, such as a
        // readme, are passed over and not counted.
        const bool valid = extension == ".json" || extension == ".json5";
        if (!valid && extension != ".js" && extension != ".txt")
            continue;
        // Binary mode hands the line ends to the reader as they are stored, which matters because
        // CR, LF and CR LF are part of what is tested.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(parse(bytes).has_value(), valid) << entry.path();
        ++checked;
    }
    // An empty or partly filled folder would let the loop pass without testing much, so a minimum
    // number of files is required.
    EXPECT_GT(checked, 100);
}

} // namespace
} // namespace nerio
