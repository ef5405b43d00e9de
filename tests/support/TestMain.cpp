#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "entry/ProcessStart.h"
#include "support/LeaveNothing.h"
#include "vcl/Forms.h"

int main(int argc, char** argv) {
    return RunLeavingNothing([&] {
        // The process as the program sets it up, so its parts behave here as there.
        entry::PrepareProcess();
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QApplication qtApplication(argc, argv);
        Application = new TApplication(nullptr);
        testing::InitGoogleTest(&argc, argv);
        const int result = RUN_ALL_TESTS();
        Application->Teardown();
        delete Application;
        return result;
    });
}
