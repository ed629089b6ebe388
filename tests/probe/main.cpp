#include "TempHome.h"
#include "TestCertificate.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

// Every run gets its own home and XDG folders, so nothing of the real user's is touched.
int main(int argc, char** argv) {
    const nerio::TempHome home(nerio::TempHome::Folders::Made);

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(
        new nerio::test::TestCertificate(QFile::decodeName(home.root().c_str())));
    return RUN_ALL_TESTS();
}
