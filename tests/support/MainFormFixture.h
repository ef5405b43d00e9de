#pragma once

// The main form as the threshold view's tests and its fault tests drive it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Luminance.h"
#include "Unit1.h"
#include "support/DriversSetting.h"
#include "support/FaultSupport.h"
#include "support/ScratchDirectory.h"
#include "vcl/GraphicsPixels.h"
#include "vcl/QtBridge.h"

// The main form in a scratch working directory of its own, where it writes
// 1.bmp and 2.bmp and reads 2.bmp back; the camera table is the test's to set.
class MainFormFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        form_ = std::make_unique<TForm1>(Application);
    }
    void TearDown() override { form_.reset(); }
    // One tick of the threshold view as its timer runs it: errors go to the error box.
    void Tick() { vcl::DispatchEvent(form_->Timer2->OnTimer, form_->Timer2); }

    DriversSetting drivers_;
    ScratchDirectory dir_;
    std::unique_ptr<TForm1> form_;
};

// What ModalAnswerer does for a user who reads each box for readMs before
// answering it, while the timers' ticks fall due; deepest is the most modal
// windows that were ever open at once.
inline std::function<void(QWidget*)> SlowReader(int readMs, int& deepest) {
    return [readMs, &deepest](QWidget*) {
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isModal()) ++open;
        deepest = std::max(deepest, open);
        QTest::qWait(readMs);
    };
}

// The bitmap is picture (width x height, top row first), or its cut at the
// starting threshold of 80.
inline void ExpectPicture(const TBitmap* bitmap, int width, int height, const std::vector<faults::Colour>& picture, bool cut) {
    ASSERT_EQ(bitmap->Width(), width);
    ASSERT_EQ(bitmap->Height(), height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const faults::Colour c = picture[static_cast<std::size_t>(y * width + x)];
            const std::uint8_t* p = bitmap->ScanLine(y) + 3 * x;
            const std::uint8_t grey = CutAt(80, c.r, c.g, c.b);
            const faults::Colour expected = cut ? faults::Colour{grey, grey, grey} : c;
            EXPECT_EQ((faults::Colour{p[0], p[1], p[2]}), expected) << "at " << x << "," << y;
        }
}
