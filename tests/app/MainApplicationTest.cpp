/*
 * Checks that an application bundle is started through the executable its Info.plist names, and
 * that each way of not finding it gets its own message. The fixture builds the bundle in a
 * temporary home; the tests then add a program or leave it out. The started program is a shell
 * script that reports back through a file, which the test waits for while serving the Qt loop.
 */
#include "MainApplication.h"

#include "ServeUntil.h"
#include "TempHome.h"

#include <QUrl>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace nerio {
namespace {

class MainApplicationTest : public ::testing::Test {
protected:
    // Writes only the folders and Info.plist, never the program itself. A second call replaces the
    // plist, so one test can go from one name to another.
    void writeBundle(const std::string& executableName) {
        std::filesystem::create_directories(bundle / "Contents" / "MacOS");
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<plist version=\"1.0\"><dict>\n"
               "<key>CFBundleExecutable</key><string>"
            << executableName << "</string>\n</dict></plist>\n";
    }

    static std::string readAll(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Must stay the first member: the two paths below are built from its root, and members are
    // initialised in the order of declaration.
    TempHome home{TempHome::Folders::Made};
    std::filesystem::path bundle = home.root() / "Nerio Admin.app";
    std::filesystem::path report = home.root() / "report";
};

TEST_F(MainApplicationTest, StartsTheNamedExecutableInASessionOfItsOwn) {
    writeBundle("Nerio Admin");
    const auto program = bundle / "Contents" / "MacOS" / "Nerio Admin";
    // Field 6 of /proc/self/stat is the session; the name in field 2 has no spaces here.
    std::ofstream(program) << "#!/bin/sh\n"
                              "echo \"$# $(cut -d' ' -f6 /proc/$$/stat)\" > '"
                           << report.string() << ".tmp' && mv '" << report.string() << ".tmp' '"
                           << report.string() << "'\n";
    ::chmod(program.c_str(), 0755);

    ASSERT_TRUE(MainApplication::open(QUrl::fromLocalFile(QString::fromStdString(bundle))));
    // The script writes to a .tmp file and renames it, so once `report` exists its line is
    // complete and can be read at once.
    ASSERT_TRUE(test::serveUntil([&] { return std::filesystem::exists(report); }));

    std::istringstream fields(readAll(report));
    // An empty report leaves both at -1, which the checks below reject.
    int arguments = -1;
    pid_t session = -1;
    fields >> arguments >> session;
    EXPECT_EQ(arguments, 0);
    EXPECT_GT(session, 0);
    EXPECT_NE(session, ::getsid(0));
}

TEST_F(MainApplicationTest, ABundleWithoutAnExecutableOpensNothing) {
    EXPECT_FALSE(MainApplication::open(QUrl::fromLocalFile(QString::fromStdString(bundle))));

    // Now the plist is there but names a program that is not.
    writeBundle("Missing");
    EXPECT_FALSE(MainApplication::open(QUrl::fromLocalFile(QString::fromStdString(bundle))));

    // A URL that is not a local file is refused too.
    EXPECT_FALSE(MainApplication::open(QUrl("https://example.com/Nerio.app")));
}

// What the user is told names the application that was not found, and where.
TEST_F(MainApplicationTest, NotFoundSaysWhatIsMissingAndWhere) {
    const QString path = QString::fromStdString(bundle.string());
    const QUrl url = QUrl::fromLocalFile(path);
    EXPECT_EQ(MainApplication::notFound(url),
              "The application Nerio Admin was not found at " + path + ".");
    // An empty name in the plist counts as no name, so the message points to the plist and not to
    // a missing file.
    writeBundle("");
    EXPECT_EQ(MainApplication::notFound(url),
              "The application at " + path + " names no program to start in Contents/Info.plist.");
    writeBundle("Nerio Admin");
    EXPECT_EQ(MainApplication::notFound(url), "The program of Nerio Admin was not found at " +
                                                  path + "/Contents/MacOS/Nerio Admin.");
    // The URL ends in Nerio.app and the text still says Nerio Admin, so the name is not taken from
    // the URL here.
    EXPECT_EQ(MainApplication::notFound(QUrl("https://example.com/Nerio.app")),
              "Nerio Admin is looked for at https://example.com/Nerio.app, which is not a folder "
              "on this computer.");
}

} // namespace
} // namespace nerio
