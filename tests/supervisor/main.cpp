#include <QCoreApplication>
#include <gtest/gtest.h>

// The tests on real processes need Qt's loop; the others run on virtual time.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
