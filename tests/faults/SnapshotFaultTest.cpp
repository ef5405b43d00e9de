// The main form's snapshots and threshold view when the directory they live in
// stops taking files: nothing written, nothing lost, the view goes on with the
// last good snapshot or says why it cannot, one box at a time.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "Unit1.h"
#include "support/DriversSetting.h"
#include "support/FaultSupport.h"
#include "support/MainFormFixture.h"
#include "support/ModalAnswerer.h"
#include "support/ScratchDirectory.h"
#include "support/Wait.h"
#include "vcl/GraphicsPixels.h"
#include "vcl/QtBridge.h"

namespace {

using faults::Colour;
using faults::Fault;

// An earlier snapshot: every pixel a different colour, so that any mix-up shows.
const std::vector<Colour> kOldPicture = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                         {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};

struct SnapshotCase {
    Fault fault;
    bool earlierSnapshots;  // 1.bmp and 2.bmp are there from before
};

std::string CaseName(const testing::TestParamInfo<SnapshotCase>& info) {
    return std::string(faults::FaultName(info.param.fault)) + (info.param.earlierSnapshots ? "_EarlierSnapshots" : "_NoSnapshots");
}

class SnapshotFaultTest : public testing::TestWithParam<SnapshotCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(base_.isValid());
        work_ = faults::MakeWorkDirectory(base_.path());
        ASSERT_FALSE(work_.isEmpty());
        fault_ = std::make_unique<faults::DirectoryFault>(GetParam().fault, work_);
        if (const std::string why = fault_->Mount(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(working_.Enter(work_));
        DriversSetting::Set("pattern");
    }
    void TearDown() override {
        form_.reset();
        if (fault_) fault_->Release();
        working_.Leave();
        fault_.reset();
    }

    DriversSetting drivers_;
    QTemporaryDir base_;
    QString work_;
    WorkingDirectory working_;
    std::unique_ptr<faults::DirectoryFault> fault_;
    std::unique_ptr<TForm1> form_;
};

TEST_P(SnapshotFaultTest, NothingIsWrittenNothingIsLostAndBoxesNeverPileUp) {
    const QByteArray old1 = faults::EncodeBitmap({}, 4, 2, kOldPicture);
    std::vector<Colour> other(kOldPicture.rbegin(), kOldPicture.rend());
    const QByteArray old2 = faults::EncodeBitmap({}, 4, 2, other);
    if (GetParam().earlierSnapshots) {
        faults::WriteAll("1.bmp", old1);
        faults::WriteAll("2.bmp", old2);
    }
    const QStringList before = faults::Entries(work_);
    if (const std::string why = fault_->Apply(); !why.empty()) GTEST_SKIP() << why;

    form_ = std::make_unique<TForm1>(Application);
    // The timers as the layout has them, only faster.
    form_->Timer1->SetInterval(30);
    form_->Timer2->SetInterval(70);
    int snapshots = 0, cuts = 0, running = 0, deepestHandler = 0;
    const TNotifyEvent snapshot = form_->Timer1->OnTimer;
    const TNotifyEvent cut = form_->Timer2->OnTimer;
    form_->Timer1->OnTimer = [&, snapshot](TObject* sender) {
        ++snapshots;
        snapshot(sender);
    };
    form_->Timer2->OnTimer = [&, cut](TObject* sender) {
        ++cuts;
        deepestHandler = std::max(deepestHandler, ++running);
        struct Leave {
            int& running;
            ~Leave() { --running; }
        } leave{running};
        cut(sender);
    };
    int deepestBoxes = 0;
    ModalAnswerer answerer(SlowReader(150, deepestBoxes));

    form_->Button1->Click();  // open
    form_->Button3->Click();  // BMP
    ASSERT_TRUE(WaitFor([&] { return snapshots >= 8 && cuts >= 4; }));
    form_->Button3->Click();
    form_->Button2->Click();  // close
    ASSERT_TRUE(WaitForNoModalBox());
    fault_->Release();

    // Nothing new in the directory, not even a temporary, and the old files whole.
    EXPECT_EQ(faults::Entries(work_), before);
    if (GetParam().earlierSnapshots) {
        EXPECT_EQ(faults::ReadAll("1.bmp"), old1);
        EXPECT_EQ(faults::ReadAll("2.bmp"), old2);
    }
    EXPECT_EQ(deepestHandler, 1);
    EXPECT_LE(deepestBoxes, 1);

    const TBitmap* shown = form_->Image2->Picture()->Bitmap();
    if (GetParam().earlierSnapshots) {
        // The view goes on with the last good snapshot, and says nothing.
        EXPECT_TRUE(answerer.Windows().empty()) << answerer.Texts().front().toStdString();
        ExpectPicture(shown, 4, 2, other, true);
    } else {
        // No snapshot to show: the load error, each tick again, one box at a time.
        ASSERT_GE(answerer.Windows().size(), 2u);
        for (const ModalAnswerer::Seen& box : answerer.Windows()) {
            EXPECT_EQ(box.text, QStringLiteral("Cannot open file 2.bmp."));
            EXPECT_EQ(box.icon, 3);  // critical
        }
        EXPECT_TRUE(shown->Empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SnapshotFaultTest,
                         testing::Values(SnapshotCase{Fault::ReadOnlyDirectory, true}, SnapshotCase{Fault::ReadOnlyDirectory, false},
                                         SnapshotCase{Fault::FullFileSystem, true}, SnapshotCase{Fault::FullFileSystem, false},
                                         SnapshotCase{Fault::FileSizeLimit, true}, SnapshotCase{Fault::FileSizeLimit, false}),
                         CaseName);

}  // namespace
