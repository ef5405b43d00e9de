#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "entry/ProcessStart.h"
#include "support/ConfigHome.h"
#include "support/LeaveNothing.h"
#include "vcl/Forms.h"

namespace {

// Each test its own configuration home: what one test chooses for a camera
// (the capture library keeps it there) is never the next one's, nor the user's.
class FreshConfigHome final : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { home_ = std::make_unique<ConfigHome>(); }
    void OnTestEnd(const testing::TestInfo&) override { home_.reset(); }
    std::unique_ptr<ConfigHome> home_;
};

}  // namespace

int main(int argc, char** argv) {
    return RunLeavingNothing([&] {
        // The process as the program sets it up, so its parts behave here as there.
        entry::PrepareProcess();
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QApplication qtApplication(argc, argv);
        Application = new TApplication(nullptr);
        testing::InitGoogleTest(&argc, argv);
        testing::UnitTest::GetInstance()->listeners().Append(new FreshConfigHome);
        const int result = RUN_ALL_TESTS();
        Application->Teardown();
        delete Application;
        return result;
    });
}
