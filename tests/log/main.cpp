#include <QCoreApplication>
#include <gtest/gtest.h>

// File watching is served by a Qt loop, so the tests run inside an application.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
