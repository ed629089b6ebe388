#include "TempHome.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Gives every test a fresh HOME and XDG folders of its own, so none can touch the user's.
class FreshHomePerTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        home_.emplace(nerio::TempHome::Folders::Made);
    }
    void OnTestEnd(const testing::TestInfo&) override { home_.reset(); }

    std::optional<nerio::TempHome> home_;
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshHomePerTest);
    return RUN_ALL_TESTS();
}
