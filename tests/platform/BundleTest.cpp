/*
 * Checks how Bundle finds its root folder from a program's path and what it reads from
 * Contents/Info.plist. The path tests need no files on disk, while the others let writeInfo build
 * a small bundle in a test folder and then open it. Together they fix the fallbacks: the program's
 * own folder when there is no bundle around it, "dev" when there is no version string, and no
 * value for a missing or unusable entry.
 */
#include "Bundle.h"

#include "TestFiles.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <plist/plist.h>

namespace nerio {
namespace {

using test::testFolder;

enum class Format { Xml, Binary };

// Writes B/Contents/Info.plist with the given string entries, plus one number entry.
void writeInfo(const std::filesystem::path& bundle, Format format,
               const std::vector<std::pair<const char*, const char*>>& strings,
               const char* numberKey = nullptr) {
    plist_t dict = plist_new_dict();
    // The dict takes ownership of each node set into it, so the one plist_free below releases them
    // all.
    for (const auto& [key, value] : strings)
        plist_dict_set_item(dict, key, plist_new_string(value));
    if (numberKey != nullptr)
        plist_dict_set_item(dict, numberKey, plist_new_uint(2));
    char* data = nullptr;
    uint32_t length = 0;
    if (format == Format::Xml)
        plist_to_xml(dict, &data, &length);
    else
        plist_to_bin(dict, &data, &length);
    plist_free(dict);

    std::filesystem::create_directories(bundle / "Contents");
    // Written by length, because a binary plist can contain zero bytes.
    std::ofstream(bundle / "Contents" / "Info.plist", std::ios::binary)
        .write(data, static_cast<std::streamsize>(length));
    // malloc'd: libplist's own ways to free it differ between its releases.
    std::free(data);
}

TEST(BundleTest, ContainingFindsTheBundleAboveContentsMacOS) {
    // In the first case two bundles are nested, and the inner L.app is the answer, not Main.app.
    // In the others the folders above the program are not both Contents and MacOS in that order,
    // so its own folder is the root.
    const std::pair<std::filesystem::path, std::filesystem::path> cases[] = {
        {"/Apps/Main.app/Contents/Library/LoginItems/L.app/Contents/MacOS/nerio-admin-launcher",
         "/Apps/Main.app/Contents/Library/LoginItems/L.app"},
        {"/home/u/build/src/app/nerio-admin-launcher", "/home/u/build/src/app"},
        {"/opt/MacOS/nerio-admin-launcher", "/opt/MacOS"}, // no Contents above
        {"/opt/Contents/bin/nerio-admin-launcher", "/opt/Contents/bin"},
    };
    for (const auto& [executable, root] : cases)
        EXPECT_EQ(Bundle::containing(executable).root, root) << executable;
}

TEST(BundleTest, CurrentIsTheFolderOfThisProgramOutsideABundle) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(Bundle::current().root, self.parent_path());
}

TEST(BundleTest, ReadsStringsFromXmlAndBinaryInfo) {
    for (const Format format : {Format::Xml, Format::Binary}) {
        const auto bundle = testFolder() / (format == Format::Xml ? "Xml.app" : "Bin.app");
        writeInfo(bundle, format,
                  {{"CFBundleShortVersionString", "1.4.2"},
                   {"CFBundleExecutable", "nerio-admin"},
                   {"CFBundleIdentifier", "com.nerio.admin"}},
                  "CFBundleVersion");
        const Bundle b{bundle};
        EXPECT_EQ(b.version(), "1.4.2");
        EXPECT_EQ(b.infoString("CFBundleIdentifier"), "com.nerio.admin");
        EXPECT_EQ(b.infoString("CFBundleVersion"), std::nullopt); // a number is no string
        EXPECT_EQ(b.infoString("Missing"), std::nullopt);
        // writeInfo creates no MacOS folder, so this path is built from the name alone and the
        // program need not exist.
        EXPECT_EQ(b.executable(), bundle / "Contents" / "MacOS" / "nerio-admin");
    }
}

TEST(BundleTest, VersionIsDevWithoutAStringUnderTheKey) {
    const auto base = testFolder();

    // One bundle for each way to have no version string: a number under the key, no such key, XML
    // that breaks off, an empty file and a folder in the file's place. None.app is never created,
    // which covers a missing bundle.
    writeInfo(base / "Number.app", Format::Xml, {}, "CFBundleShortVersionString");
    writeInfo(base / "Missing.app", Format::Binary, {{"CFBundleExecutable", "x"}});
    std::filesystem::create_directories(base / "Garbage.app" / "Contents");
    std::ofstream(base / "Garbage.app" / "Contents" / "Info.plist") << "<plist><dict><key>";
    std::filesystem::create_directories(base / "Empty.app" / "Contents");
    std::ofstream(base / "Empty.app" / "Contents" / "Info.plist");
    std::filesystem::create_directories(base / "Folder.app" / "Contents" / "Info.plist");

    for (const char* name :
         {"Number.app", "Missing.app", "Garbage.app", "Empty.app", "Folder.app", "None.app"}) {
        const Bundle b{base / name};
        EXPECT_EQ(b.version(), "dev") << name;
        EXPECT_EQ(b.infoString("CFBundleShortVersionString"), std::nullopt) << name;
    }
    EXPECT_EQ(Bundle{base / "Garbage.app"}.executable(), std::nullopt);
}

TEST(BundleTest, ExecutableNameMustStayInsideTheBundle) {
    const auto base = testFolder();
    // From Contents/MacOS, the first name climbs through Contents and Odd.app to end at bin/sh
    // beside the bundle. Joining an absolute name such as /bin/sh to a path drops everything
    // before it, and ".." would name Contents itself.
    for (const char* name : {"../../../bin/sh", "/bin/sh", "..", ""}) {
        writeInfo(base / "Odd.app", Format::Xml, {{"CFBundleExecutable", name}});
        EXPECT_EQ(Bundle{base / "Odd.app"}.executable(), std::nullopt) << name;
    }
}

} // namespace
} // namespace nerio
