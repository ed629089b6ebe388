#include "ServerURLSource.h"

#include "ServerSettings.h"
#include "TempHome.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace nerio {
namespace {

using namespace std::chrono_literals;

void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.flush()) << path;
}

std::string urlsSetting(int port) {
    return R"({"Urls": "http://*:)" + std::to_string(port) + R"("})";
}

// Lets the clock pass the file's last change by more than the source's settling time, so that
// what it reads next is kept and the call after that must not read.
void letSettle(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return;
    const auto changed = std::chrono::seconds(info.st_ctim.tv_sec) +
                         std::chrono::nanoseconds(info.st_ctim.tv_nsec) +
                         ServerURLSource::settleTime + 2ms;
    while (std::chrono::system_clock::now().time_since_epoch() < changed)
        std::this_thread::sleep_for(1ms);
}

struct Step {
    const char* name;
    std::function<void(const std::filesystem::path& file)> change;
    std::function<std::string()> expected;
    bool reads; // whether the file has to be read to see this change
};

// Each kind of change shows at the next call; the call after it, with nothing changed, gives
// the same URL without opening the file.
TEST(ServerURLSource, SeesEveryChangeAtTheNextCallAndReadsOnlyThen) {
    TempHome home(TempHome::Folders::Made);
    const auto file = home.dataDir() / "appsettings.json";
    const auto fallback = [] { return std::string("http://localhost:5010/"); };
    const auto port = [](int number) {
        return [number] { return "http://localhost:" + std::to_string(number) + "/"; };
    };
    const Step steps[] = {
        {"no file yet", [](const auto&) {}, fallback, false},
        {"written", [](const auto& f) { write(f, urlsSetting(6000)); }, port(6000), true},
        {"edited in place, same size, modification time put back",
         [](const auto& f) {
             struct stat before {};
             ASSERT_EQ(::stat(f.c_str(), &before), 0);
             write(f, urlsSetting(6001));
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
         },
         port(6001), true},
        {"replaced by a rename",
         [](const auto& f) {
             const auto temporary = f.parent_path() / ".appsettings.json.new";
             write(temporary, urlsSetting(6002));
             std::filesystem::rename(temporary, f);
         },
         port(6002), true},
        {"truncated", [](const auto& f) { std::filesystem::resize_file(f, 0); }, fallback, true},
        {"written again", [](const auto& f) { write(f, urlsSetting(6003)); }, port(6003), true},
        {"made unreadable",
         [](const auto& f) { std::filesystem::permissions(f, std::filesystem::perms::none); },
         // root reads it all the same
         [&file] {
             return ::access(file.c_str(), R_OK) == 0 ? "http://localhost:6003/"
                                                      : "http://localhost:5010/";
         },
         true},
        {"made readable",
         [](const auto& f) {
             std::filesystem::permissions(f, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_write);
         },
         port(6003), true},
        {"deleted", [](const auto& f) { std::filesystem::remove(f); }, fallback, false},
        {"created again", [](const auto& f) { write(f, urlsSetting(6004)); }, port(6004), true},
        {"a folder in its place",
         [](const auto& f) {
             std::filesystem::remove(f);
             std::filesystem::create_directory(f);
         },
         fallback, false},
    };

    ServerURLSource source;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(file);
        letSettle(file);
        const auto readsBefore = source.reads();
        EXPECT_EQ(source.serverURL().text.toStdString(), step.expected());
        EXPECT_EQ(source.reads(), readsBefore + (step.reads ? 1 : 0));
        EXPECT_EQ(source.serverURL().text.toStdString(), step.expected());
        EXPECT_EQ(source.reads(), readsBefore + (step.reads ? 1 : 0)) << "read although unchanged";
    }
}

// A file changed within the same timestamp as its reading may change again unseen: it is read
// until it has settled.
TEST(ServerURLSource, ReadsAFreshlyChangedFileAgain) {
    TempHome home(TempHome::Folders::Made);
    const auto file = home.dataDir() / "appsettings.json";
    ServerURLSource source;
    write(file, urlsSetting(6000));
    EXPECT_EQ(source.serverURL().text, "http://localhost:6000/");
    // Same size, and most likely the same times on a coarse clock.
    write(file, urlsSetting(6001));
    EXPECT_EQ(source.serverURL().text, "http://localhost:6001/");
}

TEST(ServerURLSource, FollowsTheDataFolderVariable) {
    TempHome home(TempHome::Folders::Made);
    const auto other = home.root() / "other";
    std::filesystem::create_directories(other);
    write(home.dataDir() / "appsettings.json", urlsSetting(6000));
    write(other / "appsettings.json", urlsSetting(7000));

    ServerURLSource source;
    EXPECT_EQ(source.serverURL().text, "http://localhost:6000/");
    home.setEnv("NERIO_ADMIN_DATA_DIR", other.string());
    EXPECT_EQ(source.serverURL().text, "http://localhost:7000/");
    home.setEnv("NERIO_ADMIN_DATA_DIR", std::nullopt);
    EXPECT_EQ(source.serverURL(), ServerSettings::defaultURL()) << "nothing in the XDG folder";
}

// A settings file of many megabytes would cost memory and seconds at every change: it is not
// read, and the default stands. Valid JSON padded with spaces would give its URL if it were.
TEST(ServerURLSource, LeavesAnOversizedFileUnreadAndSaysSoOnce) {
    TempHome home(TempHome::Folders::Made);
    const auto file = home.dataDir() / "appsettings.json";
    std::string padded = urlsSetting(6000);
    padded.resize(static_cast<std::size_t>(ServerSettings::settingsSizeLimit) + 1, ' ');
    write(file, padded);

    ServerURLSource source;
    testing::internal::CaptureStderr();
    EXPECT_EQ(source.serverURL(), ServerSettings::defaultURL());
    EXPECT_EQ(source.serverURL(), ServerSettings::defaultURL());
    write(file, padded + "  "); // still too large, changed
    EXPECT_EQ(source.serverURL(), ServerSettings::defaultURL());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(source.reads(), 0u);
    EXPECT_NE(said.find("appsettings.json is larger than 4 MiB"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "said more than once: " << said;
    EXPECT_EQ(ServerSettings::serverURL(), ServerSettings::defaultURL()) << "the fresh reading";

    // Exactly at the limit it is still a settings file.
    padded.resize(static_cast<std::size_t>(ServerSettings::settingsSizeLimit));
    write(file, padded);
    EXPECT_EQ(source.serverURL().text, "http://localhost:6000/");
    EXPECT_EQ(ServerSettings::serverURL().text, "http://localhost:6000/");

    // A sparse file costs no disk, and is refused on its size alone.
    ASSERT_EQ(::truncate(file.c_str(), 100 * ServerSettings::settingsSizeLimit), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(source.serverURL(), ServerSettings::defaultURL());
    EXPECT_NE(testing::internal::GetCapturedStderr(), "") << "a new oversized file is told again";
}

} // namespace
} // namespace nerio
