/*
 * Checks how ServerSettings gets from the environment to the URL a client on this machine connects
 * to. The path runs from the data folder to its appsettings.json, from there to a list of
 * configured addresses, then to one chosen address that is rewritten to a loopback URL, with a
 * fixed default when a step gives nothing. The address rewriting and the address list are tested
 * on plain text through tables. Tests that depend on the environment or on files first make a
 * TempHome of their own, so no settings file carries over between them.
 */
#include "ServerSettings.h"

#include "TempHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nerio {
namespace {

using namespace std::string_literals;

// Writes appsettings.json into the home's server data folder.
void writeSettings(const TempHome& home, const std::string& bytes) {
    // Truncating lets a test call this repeatedly, each call replacing the whole file. The folder
    // is not created here, so it must exist already.
    std::ofstream out(home.dataDir() / "appsettings.json", std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushing brings a write error out while it can still be reported; the stream's destructor
    // would swallow it and the test would go on with a damaged file.
    if (!out.flush())
        throw std::runtime_error("cannot write appsettings.json");
}

TEST(ServerSettings, DefaultURLIsLocalhost5010WithTrailingSlash) {
    const QUrl& url = ServerSettings::defaultURL().url;
    EXPECT_EQ(url.toString(), "http://localhost:5010/");
    EXPECT_EQ(ServerSettings::defaultURL().text, "http://localhost:5010/");
    EXPECT_EQ(url.scheme(), "http");
    EXPECT_EQ(url.host(), "localhost");
    EXPECT_EQ(url.port(), 5010);
    EXPECT_EQ(url.path(), "/");
    // Two calls must give the same object, so a reference such as `url` stays good across later
    // calls.
    EXPECT_EQ(&ServerSettings::defaultURL().url, &url);
}

// Shows that the variable's value is taken literally, apart from being made absolute.
TEST(ServerSettings, DataDirectoryFollowsTheEnvironment) {
    TempHome home(TempHome::Folders::Made);
    // Relative values are expected below this folder, so it is read once before the cases run.
    const auto cwd = std::filesystem::current_path();
    const auto fallback = home.dataHome() / "nerio-admin";
    // An unset variable and one set to the empty text are separate cases, though both must lead to
    // the fallback folder.
    struct Case {
        std::optional<std::string> variable;
        std::filesystem::path expected;
    };
    // Nothing is trimmed, expanded or tidied: a single space names a folder, ~ is an ordinary
    // name, and ".." stays in place. Paths compare part by part as text, so "rel/../x/./"
    // shortened to "x" would not match. The final empty part stands for the trailing slash.
    const Case cases[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {"/srv/nerio data", "/srv/nerio data"},
        {" ", cwd / " "},
        {"~/nerio", cwd / "~" / "nerio"},
        {"rel/../x/./", cwd / "rel" / ".." / "x" / "." / ""},
    };
    for (const auto& [variable, expected] : cases) {
        home.setEnv("NERIO_ADMIN_DATA_DIR", variable);
        EXPECT_EQ(ServerSettings::dataDirectory(), expected) << variable.value_or("(unset)");
    }
    EXPECT_FALSE(std::filesystem::exists(fallback)) << "reading the folder must not create it";
}

// The input is UTF-16 so that it can hold digits outside ASCII, such as U+FF15, which must not
// pass as a port.
struct LoopbackCase {
    const char16_t* input;
    const char* expected; // nullptr: nothing
};

class LoopbackURL : public testing::TestWithParam<LoopbackCase> {};

// A result has two forms, a text and a QUrl, and both must name the same address.
TEST_P(LoopbackURL, RewritesTheListenAddress) {
    const auto& [input, expected] = GetParam();
    const auto url = ServerSettings::loopbackURL(QString::fromUtf16(input));
    if (expected == nullptr) {
        // The streamed url->text is evaluated only when the expectation fails, and that is exactly
        // when `url` holds a value.
        EXPECT_FALSE(url) << QString::fromUtf16(input).toStdString() << " gave "
                          << url->text.toStdString();
    } else {
        ASSERT_TRUE(url) << QString::fromUtf16(input).toStdString();
        // The text is compared on its own because it keeps what QUrl normalizes: QUrl lower-cases
        // a host, while the text for LocalHost must keep its capitals.
        EXPECT_EQ(url->text.toStdString(), expected);
        EXPECT_EQ(url->url, QUrl(QString::fromLatin1(expected))) << "the URL connected to";
        EXPECT_FALSE(url->url.isRelative());
    }
}

// Wildcard and empty hosts become localhost and other hosts stay. A missing port becomes 443 for
// https and 80 for http and ws, and whatever follows the "/" is dropped. The last colon splits off
// the port: "::1:5010" gives host ::1, which then gets its brackets, and port 5010. By the same
// rule "fe80::1" loses its 1 as a port, and the remaining "fe80:" is no address, so nothing comes
// back. Schemes are not judged here, so even ftp is rewritten; picking http or https is left to
// serverURL().
INSTANTIATE_TEST_SUITE_P(
    ServerSettings, LoopbackURL,
    testing::Values(
        LoopbackCase{u"http://*:5010", "http://localhost:5010/"},
        LoopbackCase{u"http://+:5000", "http://localhost:5000/"},
        LoopbackCase{u"https://0.0.0.0:7001", "https://localhost:7001/"},
        LoopbackCase{u"http://[::]:5010", "http://localhost:5010/"},
        LoopbackCase{u"http://[::]", "http://localhost:80/"},
        LoopbackCase{u"http://:5010", "http://localhost:5010/"},
        LoopbackCase{u"http://*", "http://localhost:80/"},
        LoopbackCase{u"http://[::1]:5010", "http://[::1]:5010/"},
        LoopbackCase{u"http://[::1]", "http://[::1]:80/"},
        LoopbackCase{u"http://::1:5010", "http://[::1]:5010/"},
        LoopbackCase{u"https://127.0.0.1", "https://127.0.0.1:443/"},
        LoopbackCase{u"http://localhost:5010/admin/", "http://localhost:5010/"},
        LoopbackCase{u"HTTP://*:8080", "http://localhost:8080/"},
        LoopbackCase{u"http://*:05010", "http://localhost:5010/"},
        LoopbackCase{u"ftp://*:21", "ftp://localhost:21/"},
        LoopbackCase{u"localhost:5010", nullptr}, LoopbackCase{u"://localhost:5010", nullptr},
        // beyond the table
        LoopbackCase{u"HTTPS://*", "https://localhost:443/"},
        LoopbackCase{u"https://[::1]:5001/path?q=1#top", "https://[::1]:5001/"},
        LoopbackCase{u"http://host:81/?q", "http://host:81/"},
        LoopbackCase{u"http://", "http://localhost:80/"},
        LoopbackCase{u"http://:", "http://localhost:80/"},
        LoopbackCase{u"http://:::", "http://localhost:80/"},
        LoopbackCase{u"http://[[::]]:9", "http://localhost:9/"},
        LoopbackCase{u"http://[::1", "http://localhost:1/"},
        LoopbackCase{u"ws://*", "ws://localhost:80/"},
        LoopbackCase{u"http://*:0", "http://localhost:0/"},
        LoopbackCase{u"http://*:65535", "http://localhost:65535/"},
        LoopbackCase{u"http://192.168.1.5:5010", "http://192.168.1.5:5010/"},
        LoopbackCase{u"http://LocalHost:5010", "http://LocalHost:5010/"},
        LoopbackCase{u"http://fe80::1:5010", "http://[fe80::1]:5010/"},
        // only "/" ends the authority, and an unbracketed address loses its last group as a port
        LoopbackCase{u"http://host:81?q", nullptr}, LoopbackCase{u"http://fe80::1", nullptr},
        // a port text that is not a port stays in the host, which then cannot be bracketed
        LoopbackCase{u"http://*:+5010", nullptr}, LoopbackCase{u"http://*:-1", nullptr},
        LoopbackCase{u"http://*:50a", nullptr}, LoopbackCase{u"http://*:\uFF15\uFF10", nullptr},
        LoopbackCase{u"http://*:\u0665", nullptr}, LoopbackCase{u"http://*:", nullptr},
        LoopbackCase{u"http://localhost:99999999999999999999", nullptr},
        // a port that fits but that no URL can carry
        LoopbackCase{u"http://*:65536", nullptr},
        LoopbackCase{u"http://*:9223372036854775807", nullptr},
        // the host keeps "?", "#" or "@", which would turn the port into a query, a fragment or
        // part of the host after user info
        LoopbackCase{u"http://localhost?x:5000", nullptr},
        LoopbackCase{u"http://localhost#frag:5000", nullptr},
        LoopbackCase{u"http://user@localhost:5000", nullptr},
        LoopbackCase{u"http://localhost?x", nullptr}, LoopbackCase{u"http://a@*:5000", nullptr},
        LoopbackCase{u"http://exa mple:80", nullptr}, LoopbackCase{u"1http://*:80", nullptr},
        LoopbackCase{u"ht tp://*:80", nullptr}, LoopbackCase{u"http:/*:80", nullptr},
        LoopbackCase{u"", nullptr}));

// `file` holds the content of a settings file, not a path, and `name` only labels a failure. Order
// and repeats in `expected` both count.
struct ConfiguredCase {
    const char* name;
    std::string file;
    QStringList expected;
};

class ConfiguredURLs : public testing::TestWithParam<ConfiguredCase> {};

// Passes the bytes straight in, so no home or file is needed. The conversion keeps NUL bytes,
// which the UTF-16 case depends on.
TEST_P(ConfiguredURLs, ListsEndpointsThenUrls) {
    const auto& [name, file, expected] = GetParam();
    EXPECT_EQ(ServerSettings::configuredURLs(QByteArray::fromStdString(file)), expected) << name;
}

// Puts `httpExtra` inside the Http endpoint right after its Url, so it must be empty or begin with
// a comma. The four closing braces end Http, Endpoints, Kestrel and the whole object. Https is
// written first on purpose for the order check: the result must list Http before it. The redirect
// cases show that only true or a number equal to 1 drops the endpoint; the text "true", 2 and null
// keep it.
std::string twoEndpoints(const std::string& httpExtra) {
    return R"({"Kestrel": {"Endpoints": {
        "Https": {"Url": "https://*:5001"},
        "Http": {"Url": "http://*:5000")" +
           httpExtra + "}}}}";
}

// Names match in any case. Of names that differ only in case the first wins, but of exact
// duplicates the last. Endpoints sort by code point after composition: e with U+0301 becomes
// U+00E9 and lands after f, and U+FF21 precedes U+1F600, which UTF-16 units would reverse, as D83D
// is below FF21. Urls is split at semicolons, loses spaces and tabs around each piece and drops
// empty pieces, but keeps line breaks. An endpoint's Url is kept verbatim, even when empty. A file
// that does not parse gives an empty list.
INSTANTIATE_TEST_SUITE_P(
    ServerSettings, ConfiguredURLs,
    testing::Values(
        ConfiguredCase{
            "endpoints in name order", twoEndpoints(""), {"http://*:5000", "https://*:5001"}},
        ConfiguredCase{
            "redirect true", twoEndpoints(R"(, "RedirectToHttps": true)"), {"https://*:5001"}},
        ConfiguredCase{
            "redirect one", twoEndpoints(R"(, "RedirectToHttps": 1)"), {"https://*:5001"}},
        ConfiguredCase{"redirect one point zero",
                       twoEndpoints(R"(, "RedirectToHttps": 1.0)"),
                       {"https://*:5001"}},
        ConfiguredCase{"redirect false",
                       twoEndpoints(R"(, "RedirectToHttps": false)"),
                       {"http://*:5000", "https://*:5001"}},
        ConfiguredCase{"redirect null",
                       twoEndpoints(R"(, "RedirectToHttps": null)"),
                       {"http://*:5000", "https://*:5001"}},
        ConfiguredCase{"redirect text",
                       twoEndpoints(R"(, "RedirectToHttps": "true")"),
                       {"http://*:5000", "https://*:5001"}},
        ConfiguredCase{"redirect two",
                       twoEndpoints(R"(, "RedirectToHttps": 2)"),
                       {"http://*:5000", "https://*:5001"}},
        ConfiguredCase{"redirect zero",
                       twoEndpoints(R"(, "RedirectToHttps": 0)"),
                       {"http://*:5000", "https://*:5001"}},
        ConfiguredCase{"names in any case",
                       R"({kestrel: {ENDPOINTS: {a: {url: 'http://a'}, b: {url: 'http://b',
                          redirecttohttps: true}}}, urls: 'http://c'})",
                       {"http://a", "http://c"}},
        ConfiguredCase{
            "Kelvin sign folds to k", "{\"\u212Aestrel\": {Endpoints: {a: {Url: 'x'}}}}", {"x"}},
        ConfiguredCase{"first of names differing in case",
                       R"({"Urls": "http://a", "URLS": "http://b"})",
                       {"http://a"}},
        ConfiguredCase{
            "later duplicate wins", R"({"Urls": "http://a", "Urls": "http://b"})", {"http://b"}},
        ConfiguredCase{"urls split and trimmed",
                       R"({"Urls": " http://*:5000 ; ;https://*:5001;"})",
                       {"http://*:5000", "https://*:5001"}},
        ConfiguredCase{"line breaks are not trimmed",
                       "{\"Urls\": \"http://a;\\nhttp://b\\r\"}",
                       {"http://a", "\nhttp://b\r"}},
        ConfiguredCase{"tab and space separators trimmed",
                       "{\"Urls\": \"\\t\u3000http://a\u00A0;\u2003http://b\u202F\\t;\u205F\"}",
                       {"http://a", "http://b"}},
        ConfiguredCase{
            "zero-width space is kept", "{\"Urls\": \"\u200Bhttp://a\"}", {"\u200Bhttp://a"}},
        ConfiguredCase{"endpoints before urls, duplicates kept",
                       R"({"Urls": "http://*:5000;http://*:5000",
                           "Kestrel": {"Endpoints": {"E": {"Url": "http://*:5000"}}}})",
                       {"http://*:5000", "http://*:5000", "http://*:5000"}},
        ConfiguredCase{"byte order of names",
                       R"({Kestrel: {Endpoints: {
                          http: {Url: '5'}, b: {Url: '4'}, Https: {Url: '3'}, Http: {Url: '2'},
                          B: {Url: '1'}}}})",
                       {"1", "2", "3", "4", "5"}},
        ConfiguredCase{"names compared after composition",
                       "{Kestrel: {Endpoints: {'e\u0301': {Url: 'composed'}, f: {Url: 'f'},"
                       " e: {Url: 'e'}}}}",
                       {"e", "f", "composed"}},
        ConfiguredCase{"names compared by code point",
                       "{Kestrel: {Endpoints: {'\U0001F600': {Url: 'astral'},"
                       " '\uFF21': {Url: 'fullwidth'}}}}",
                       {"fullwidth", "astral"}},
        ConfiguredCase{"urls kept verbatim",
                       R"({Kestrel: {Endpoints: {a: {Url: ''}, b: {Url: ' http://x '}}}})",
                       {"", " http://x "}},
        ConfiguredCase{"wrong types count as absent",
                       R"({Kestrel: {Endpoints: {
                          a: 'http://a', b: {Url: 5}, c: {Url: null}, d: [], e: {}, f: {Url: 'f'}}},
                          Urls: ['http://u']})",
                       {"f"}},
        ConfiguredCase{"kestrel not an object", R"({Kestrel: [], Urls: 'http://u'})", {"http://u"}},
        ConfiguredCase{"endpoints not an object",
                       R"({Kestrel: {Endpoints: 'http://e'}, Urls: 'http://u'})",
                       {"http://u"}},
        ConfiguredCase{"json5 file",
                       R"(// comment
                          {Kestrel: {Endpoints: {Http: {Url: 'http://*:5000',},},},
                           /* block */ Urls: "https://*:5001",})",
                       {"http://*:5000", "https://*:5001"}},
        ConfiguredCase{"top-level array", R"([{"Urls": "http://a"}])", {}},
        ConfiguredCase{"bare string", R"("http://a")", {}}, ConfiguredCase{"empty file", "", {}},
        ConfiguredCase{"not json", "Urls=http://a", {}},
        ConfiguredCase{"broken json", R"({"Urls": "http://a")", {}},
        ConfiguredCase{"invalid UTF-8", "{\"Urls\": \"http://a\xC0\x80\"}", {}},
        ConfiguredCase{
            "UTF-16 file", "\xFF\xFE{\0U\0r\0l\0s\0:\0'\0h\0:\0/\0/\0a\0'\0}\0"s, {"h://a"}}));

// A missing file and an empty one are different cases, hence the optional; both must end at the
// default URL.
struct ServerURLCase {
    const char* name;
    std::optional<std::string> file; // nothing: no settings file
    const char* expected;
};

class ServerURL : public testing::TestWithParam<ServerURLCase> {};

// Each case gets a new home, so a case without a file cannot pick up the settings of the one
// before.
TEST_P(ServerURL, ChoosesPlainHttpAndFallsBack) {
    const auto& [name, file, expected] = GetParam();
    TempHome home(TempHome::Folders::Made);
    if (file)
        writeSettings(home, *file);
    EXPECT_EQ(ServerSettings::serverURL().text.toStdString(), expected) << name;
}

INSTANTIATE_TEST_SUITE_P(
    ServerSettings, ServerURL,
    testing::Values(ServerURLCase{"no file", std::nullopt, "http://localhost:5010/"},
                    ServerURLCase{"empty file", "", "http://localhost:5010/"},
                    ServerURLCase{"not json", "<xml/>", "http://localhost:5010/"},
                    ServerURLCase{"top-level array", "[]", "http://localhost:5010/"},
                    ServerURLCase{"no candidates", "{}", "http://localhost:5010/"},
                    ServerURLCase{"http preferred", R"({"Urls": "https://*:5001;http://*:5000"})",
                                  "http://localhost:5000/"},
                    ServerURLCase{"http endpoint after https endpoint", R"({Kestrel: {Endpoints: {
                         A: {Url: 'https://*:5001'}, B: {Url: 'http://+:5002'}}}})",
                                  "http://localhost:5002/"},
                    ServerURLCase{"only https", R"({"Urls": "https://0.0.0.0:7001"})",
                                  "https://localhost:7001/"},
                    ServerURLCase{"upper-case scheme", R"({"Urls": "HTTP://*:8080"})",
                                  "http://localhost:8080/"},
                    ServerURLCase{"mixed-case https", R"({"Urls": "hTTpS://[::1]:7002"})",
                                  "https://[::1]:7002/"},
                    ServerURLCase{"other schemes and leading space", R"({"Kestrel": {"Endpoints": {
                         "A": {"Url": " http://*:5000"}, "B": {"Url": "ftp://*:21"},
                         "C": {"Url": "httpx://*:1"}}}, "Urls": "ws://*:80"})",
                                  "http://localhost:5010/"},
                    ServerURLCase{"chosen candidate yields nothing",
                                  R"({"Urls": "http://*:99999;http://*:5000"})",
                                  "http://localhost:5010/"},
                    ServerURLCase{"query in the host part",
                                  R"({"Urls": "http://localhost?x:5000;http://*:5000"})",
                                  "http://localhost:5010/"},
                    ServerURLCase{"first http wins over later http",
                                  R"({"Urls": "http://*:6001;http://*:6002"})",
                                  "http://localhost:6001/"},
                    ServerURLCase{"redirected http endpoint",
                                  R"({Kestrel: {Endpoints: {Http: {Url: 'http://*:5000',
                         RedirectToHttps: true}, Https: {Url: 'https://*:5001'}}}})",
                                  "https://localhost:5001/"}));

// Goes through the ways in which reading can fail, one after the other, in the same home. Each
// step clears away what the step before put in the file's place.
TEST(ServerSettings, ServerURLFallsBackWhenTheFileCannotBeRead) {
    TempHome home(TempHome::Folders::Made);
    const auto settings = home.dataDir() / "appsettings.json";

    // A folder with the file's name: it exists and its path can be found, but it has no content to
    // read as a file.
    std::filesystem::create_directory(settings);
    EXPECT_EQ(ServerSettings::serverURL(), ServerSettings::defaultURL()) << "a folder";
    // mkfifo() fails if the name is already taken, so the folder has to go first.
    std::filesystem::remove(settings);

    // A named pipe in the file's place must neither block nor be read.
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    // Nothing ever writes to this pipe, so an ordinary open for reading would wait forever and
    // hang the test run here.
    EXPECT_EQ(ServerSettings::serverURL(), ServerSettings::defaultURL()) << "a named pipe";
    // The pipe must be gone before writeSettings() runs below, as opening a pipe for writing waits
    // for a reader.
    std::filesystem::remove(settings);

    // This folder is never created, so the lookup fails at the folder and not at the file.
    home.setEnv("NERIO_ADMIN_DATA_DIR", (home.root() / "missing").string());
    EXPECT_EQ(ServerSettings::serverURL(), ServerSettings::defaultURL()) << "no data folder";

    // Points the variable back to the folder that writeSettings() uses; it writes to
    // home.dataDir() whatever the variable says.
    home.setEnv("NERIO_ADMIN_DATA_DIR", home.dataDir().string());
    writeSettings(home, R"({"Urls": "http://*:5555"})");
    // The content is valid and names port 5555, so getting the default URL can only come from the
    // missing permission.
    std::filesystem::permissions(settings, std::filesystem::perms::none);
    if (::access(settings.c_str(), R_OK) != 0) { // root reads it all the same
        EXPECT_EQ(ServerSettings::serverURL(), ServerSettings::defaultURL()) << "unreadable";
    }
    // Proves the point of the step above: the same file, made readable and otherwise unchanged,
    // now gives its own port.
    std::filesystem::permissions(settings, std::filesystem::perms::owner_read);
    EXPECT_EQ(ServerSettings::serverURL().text, "http://localhost:5555/");
}

// No result may be kept between calls. The file is created, replaced and removed, and each call
// must follow: 5010 without a file, then 6000, 6001 and 5010 again.
TEST(ServerSettings, ServerURLReadsTheFileAfreshOnEveryCall) {
    TempHome home(TempHome::Folders::Made);
    EXPECT_EQ(ServerSettings::serverURL().text, "http://localhost:5010/");
    writeSettings(home, R"({"Urls": "http://*:6000"})");
    EXPECT_EQ(ServerSettings::serverURL().text, "http://localhost:6000/");
    writeSettings(home, R"({"Urls": "http://*:6001"})");
    EXPECT_EQ(ServerSettings::serverURL().text, "http://localhost:6001/");
    std::filesystem::remove(home.dataDir() / "appsettings.json");
    EXPECT_EQ(ServerSettings::serverURL().text, "http://localhost:5010/");
}

// Two settings files exist with different ports, so the port in the result tells which folder was
// read.
TEST(ServerSettings, ServerURLLooksInTheXdgDataFolderWithoutTheVariable) {
    TempHome home(TempHome::Folders::Made);
    // The decoy: 6000 in the result would mean that the home's own data folder was still used.
    writeSettings(home, R"({"Urls": "http://*:6000"})");
    // An empty value counts as no value, so the lookup moves to the folder below the XDG data
    // home.
    home.setEnv("NERIO_ADMIN_DATA_DIR", "");
    const auto folder = home.dataHome() / "nerio-admin";
    // This folder is not among those TempHome makes, and a stream cannot create it, so without
    // this line the write below would fail unnoticed.
    std::filesystem::create_directories(folder);
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before serverURL() reads it.
    std::ofstream(folder / "appsettings.json") << R"({"Urls": "http://*:7000"})";
    EXPECT_EQ(ServerSettings::serverURL().text, "http://localhost:7000/");
}

} // namespace
} // namespace nerio
