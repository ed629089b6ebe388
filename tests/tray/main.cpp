#include "TempHome.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

// Every test runs without a display and away from the real user's folders.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const nerio::TempHome home;

    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
