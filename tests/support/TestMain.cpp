#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "vcl/Forms.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qtApplication(argc, argv);
    Application = new TApplication(nullptr);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    Application->Teardown();
    delete Application;
    return result;
}
