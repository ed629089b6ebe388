/*
 * Checks the login item that is kept as a desktop entry in an autostart folder, using real files
 * below a temporary folder. Tests either write an entry by hand and ask a service for its status,
 * or let the service register and read the file back as plain text, so reading and writing are
 * checked apart from each other. Errors are compared with the system's own text for the expected
 * errno. The last test needs no fixture, as it only maps a link's text to a path.
 */
#include "XdgAutostart.h"

#include "Desktop.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace nerio {
namespace fs = std::filesystem;
namespace {

using Status = LoginItemService::Status;

// Keeps the URLs instead of opening them, so that no file manager appears during a test run.
struct RecordingDesktop : Desktop {
    std::vector<QUrl> opened;
    void open(const QUrl& url) override { opened.push_back(url); }
};

class XdgAutostartTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "autostart-XXXXXX").string();
        // mkdtemp replaces the X's in place, so from here on pattern holds the name of the folder
        // it made.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // Only root exists so far. Neither config nor autostart is created here, so a test sees
        // whether the service makes them itself.
        folder = root / "config" / "autostart";
    }
    void TearDown() override { fs::remove_all(root); }

    // Services built here share one folder, so a test can ask about the same entry on behalf of
    // different launchers.
    XdgAutostart service(const fs::path& executable) {
        return XdgAutostart(executable, desktop, folder);
    }

    // Opening the stream empties an existing file, so a loop can write one entry after another.
    void writeEntry(const std::string& text) {
        fs::create_directories(folder);
        std::ofstream(folder / "com.nerio.admin.launcher.desktop") << text;
    }

    // A missing entry reads as an empty text.
    std::string entryText() const {
        std::ifstream in(folder / "com.nerio.admin.launcher.desktop");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The value of the line that starts with `key`, e.g. "Exec=".
    std::string line(const std::string& key) const {
        std::istringstream lines(entryText());
        // The key must stand at the very start of the line, so "Exec=" does not match "TryExec=".
        // The first match wins.
        for (std::string text; std::getline(lines, text);)
            if (text.rfind(key, 0) == 0)
                return text.substr(key.size());
        // Tells a missing key from one with an empty value.
        return "(none)";
    }

    fs::path root;
    fs::path folder;
    RecordingDesktop desktop;
};

// Gives the permission bits without the file type. When stat fails, the test is marked as failed
// and the zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(XdgAutostartTest, RegisterWritesAPrivateEntryThatReadsAsEnabled) {
    auto autostart = service("/opt/nerio/nerio-admin-launcher");
    EXPECT_EQ(autostart.status(), Status::notRegistered);

    const auto result = autostart.registerItem();
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(entryText(), "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Nerio Admin\n"
                           "Exec=/opt/nerio/nerio-admin-launcher\n"
                           "TryExec=/opt/nerio/nerio-admin-launcher\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(autostart.status(), Status::enabled);
    EXPECT_EQ(modeOf(autostart.entryFile()), 0600u);
    // Both folders were missing before the call, so their modes are the service's doing.
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder.parent_path()), 0700u);
    // Nothing but the entry is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Exec is a command line, quoted and escaped twice; TryExec a plain string, only escaped.
TEST_F(XdgAutostartTest, ExecIsQuotedTryExecEscapedAndBothReadBackAsThisLauncher) {
    struct Row {
        const char* path;
        const char* exec; // as they stand in the file
        const char* tryExec;
    };
    // In the fourth row the path holds one backslash. Quoting for Exec makes it two and escaping
    // the string makes it four, while TryExec is only escaped and gets two. Each backtick gains
    // one backslash from quoting, which escaping doubles. A percent sign is doubled in Exec, where
    // it would begin a field code, but does not call for quotes by itself. A space at the end
    // becomes \s in TryExec, which has no quotes to protect it.
    const std::vector<Row> rows = {
        {"/usr/bin/nerio-admin-launcher", "/usr/bin/nerio-admin-launcher",
         "/usr/bin/nerio-admin-launcher"},
        {"/home/ann/My Apps/nerio-admin-launcher", "\"/home/ann/My Apps/nerio-admin-launcher\"",
         "/home/ann/My Apps/nerio-admin-launcher"},
        {"/tmp/say \"hi\"/$HOME/nerio", R"("/tmp/say \\"hi\\"/\\$HOME/nerio")",
         "/tmp/say \"hi\"/$HOME/nerio"},
        {"/tmp/back\\slash/`tick`", R"("/tmp/back\\\\slash/\\`tick\\`")",
         R"(/tmp/back\\slash/`tick`)"},
        {"/tmp/100%/nerio", "/tmp/100%%/nerio", "/tmp/100%/nerio"},
        {"/tmp/50% off/nerio", "\"/tmp/50%% off/nerio\"", "/tmp/50% off/nerio"},
        {"/tmp/tab\there/nerio", R"("/tmp/tab\there/nerio")", R"(/tmp/tab\there/nerio)"},
        {"/tmp/it's/nerio", "\"/tmp/it's/nerio\"", "/tmp/it's/nerio"},
        {"/tmp/ends in a space ", "\"/tmp/ends in a space \"", R"(/tmp/ends in a space\s)"},
    };
    // The rows share one entry file, so each register also has to replace the entry of the row
    // before.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        auto autostart = service(row.path);
        ASSERT_TRUE(autostart.registerItem().ok);
        EXPECT_EQ(line("Exec="), row.exec);
        EXPECT_EQ(line("TryExec="), row.tryExec);
        EXPECT_EQ(autostart.status(), Status::enabled);
        // The same entry names no other launcher.
        EXPECT_EQ(service(std::string(row.path) + "x").status(), Status::notRegistered);
    }
}

TEST_F(XdgAutostartTest, SwitchedOffEntryRequiresApproval) {
    // Either key is enough to switch the entry off. The last row has the other key still on, and
    // spaces around the equals sign.
    const std::vector<std::string> switchedOff = {
        "Hidden=true\n",
        "X-GNOME-Autostart-enabled=false\n",
        "Hidden = true\nX-GNOME-Autostart-enabled=true\n",
    };
    for (const std::string& keys : switchedOff) {
        SCOPED_TRACE(keys);
        writeEntry("[Desktop Entry]\nType=Application\nExec=\"/opt/My Nerio/launcher\"\n" + keys);
        EXPECT_EQ(service("/opt/My Nerio/launcher").status(), Status::requiresApproval);
        // Switched off or not, an entry for another program is not ours.
        EXPECT_EQ(service("/opt/other/launcher").status(), Status::notRegistered);
    }

    // Hidden counts only in the main group: the true value under the action's group must not
    // switch the entry off.
    writeEntry("[Desktop Entry]\nExec=/opt/nerio/launcher\nHidden=false\n"
               "[Desktop Action stop]\nHidden=true\n");
    EXPECT_EQ(service("/opt/nerio/launcher").status(), Status::enabled);
}

TEST_F(XdgAutostartTest, EntryOfAMovedLauncherIsOffAndRegisterRewritesIt) {
    // An entry for another path reads as not registered rather than pending, and registering
    // overwrites it without an unregister first.
    writeEntry("[Desktop Entry]\nType=Application\nExec=/old/place/nerio-admin-launcher\n");
    auto autostart = service("/new/place/nerio-admin-launcher");
    EXPECT_EQ(autostart.status(), Status::notRegistered);

    ASSERT_TRUE(autostart.registerItem().ok);
    EXPECT_EQ(line("Exec="), "/new/place/nerio-admin-launcher");
    EXPECT_EQ(autostart.status(), Status::enabled);
}

// The text of Exec differs from the launcher's path here, so the two match only if the link is
// resolved. That is why a real file and a real link are made.
TEST_F(XdgAutostartTest, ExecThroughALinkToThisLauncherCounts) {
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "launcher") << "#!/bin/sh\n";
    fs::create_symlink(root / "bin" / "launcher", root / "link");
    writeEntry("[Desktop Entry]\nExec=" + (root / "link").string() + "\n");
    EXPECT_EQ(service(root / "bin" / "launcher").status(), Status::enabled);
}

TEST_F(XdgAutostartTest, MalformedEntriesCountAsOff) {
    // An array with its size, because a string built from the bare pointer would end at the zero
    // byte.
    static constexpr char garbage[] = "[Desktop Entry]\n\0\xff\xfe garbage\n=\n[\n";
    // The third row never closes its quote, the fourth has an empty command and the fifth a bare
    // name where a full path is needed.
    const std::vector<std::string> broken = {
        "",
        "Exec=/opt/nerio/launcher\n", // outside any group
        "[Desktop Entry]\nExec=\"/opt/nerio/launcher\n",
        "[Desktop Entry]\nExec=\n",
        "[Desktop Entry]\nExec=nerio-admin-launcher\n",
        std::string(garbage, sizeof garbage - 1),
    };
    for (const std::string& text : broken) {
        SCOPED_TRACE(text);
        writeEntry(text);
        auto autostart = service("/opt/nerio/launcher");
        EXPECT_EQ(autostart.status(), Status::notRegistered);
        // A broken entry must not stand in the way: registering replaces it as a whole.
        ASSERT_TRUE(autostart.registerItem().ok);
        EXPECT_EQ(autostart.status(), Status::enabled);
    }
}

TEST_F(XdgAutostartTest, UnregisterRemovesTheEntryAndAMissingOneIsFine) {
    auto autostart = service("/opt/nerio/launcher");
    ASSERT_TRUE(autostart.registerItem().ok);
    ASSERT_TRUE(autostart.unregisterItem().ok);
    EXPECT_FALSE(fs::exists(autostart.entryFile()));
    EXPECT_EQ(autostart.status(), Status::notRegistered);

    // Removing what is already gone counts as success, so switching off twice does no harm.
    const auto again = autostart.unregisterItem();
    EXPECT_TRUE(again.ok) << again.error;
}

TEST_F(XdgAutostartTest, UnwritableFolderFailsWithTheSystemsText) {
    // A plain file where a parent folder should be makes creation fail for root as well, which
    // taking away write permission would not.
    std::ofstream(root / "plain-file") << "not a folder";
    XdgAutostart autostart("/opt/nerio/launcher", desktop, root / "plain-file" / "autostart");

    const auto result = autostart.registerItem();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, std::strerror(ENOTDIR));
    EXPECT_EQ(autostart.status(), Status::notRegistered);
    EXPECT_TRUE(autostart.unregisterItem().ok); // there is nothing to remove either
}

TEST_F(XdgAutostartTest, UnknownExecutableCannotBeRegistered) {
    // What /proc/self/exe gives when it cannot be read.
    auto autostart = service(fs::path());
    const auto result = autostart.registerItem();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, std::strerror(ENOENT));
    // The call has to fail before it writes an entry that names no program.
    EXPECT_FALSE(fs::exists(autostart.entryFile()));
}

TEST_F(XdgAutostartTest, ReplacingAFolderFailsAndLeavesNoTemporaryFile) {
    // A folder in the entry's place cannot be replaced by a file.
    fs::create_directories(folder / "com.nerio.admin.launcher.desktop" / "keep");

    const auto result = service("/opt/nerio/launcher").registerItem();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, std::strerror(EISDIR));
    EXPECT_TRUE(fs::exists(folder / "com.nerio.admin.launcher.desktop" / "keep"));
    // The one item is that folder itself; a temporary file left beside it would make two.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(XdgAutostartTest, OpenSettingsCreatesAndOpensTheFolder) {
    service("/opt/nerio/launcher").openSettings();
    // The folder did not exist before the call, so openSettings() has to create it for the desktop
    // to have something to open.
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.opened[0], QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

TEST_F(XdgAutostartTest, DefaultsToTheConfigHomeOfTheEnvironment) {
    // Copied into a string, because the text getenv points to may change with the next setenv.
    const std::string before = std::getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
    XdgAutostart autostart("/opt/nerio/launcher", desktop);
    // Put back at once, before any check can end the test. The entry's path is still the one below
    // cfg, so the folder is settled in the constructor.
    setenv("XDG_CONFIG_HOME", before.c_str(), 1);

    EXPECT_EQ(autostart.entryFile(),
              root / "cfg" / "autostart" / "com.nerio.admin.launcher.desktop");
    ASSERT_TRUE(autostart.registerItem().ok);
    EXPECT_TRUE(fs::exists(autostart.entryFile()));
}

} // namespace
} // namespace nerio

namespace nerio {
namespace {

// After an update replaced the running file, the link reads "<path> (deleted)": the entry must
// name the path, which now holds the updated launcher.
TEST(XdgAutostartExecutable, ReplacedFileIsNamedByItsPath) {
    std::string pattern = (std::filesystem::temp_directory_path() / "exe-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    // The spaces in the name show that only the suffix is cut off, not everything after the first
    // space.
    const auto launcher = folder / "nerio admin launcher";
    std::ofstream(launcher) << "#!/bin/sh\n";

    // The suffix is dropped only when a file exists at the path without it. Nothing exists at
    // "gone", so the third link comes back whole.
    const struct {
        std::filesystem::path link;
        std::filesystem::path expected;
    } cases[] = {
        {launcher, launcher},
        {launcher.string() + " (deleted)", launcher},
        {(folder / "gone").string() + " (deleted)", (folder / "gone").string() + " (deleted)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XdgAutostart::executableFromLink(c.link), c.expected) << c.link;
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace nerio
