#include "TempHome.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// Every test runs away from the real user's folders.
int main(int argc, char** argv) {
    const nerio::TempHome home;

    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
