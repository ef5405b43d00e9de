/*
 * Tests the TEzCapCamera component's defaults and writers, and the exact sequence of window tests,
 * capture messages and window destruction that CameraDisplay, CameraClose, the dialog methods and
 * deletion produce. Each test chooses drivers through DriversSetting ("none", "pattern", or a
 * comma list by index), then records events with win::StartTrace and StopTrace. TraceText renders
 * the recorded events as short text for whole-string comparison. ModalAnswerer dismisses boxes and
 * dialogs and records their texts and titles. capture::RefuseWindowCreation makes creating the
 * capture window fail; TearDown turns it off again before the form is destroyed.
 */
#include "EzCapCamera.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "capture/CaptureWindow.h"
#include "capture/Vfw.h"
#include "support/DriversSetting.h"
#include "support/ModalAnswerer.h"
#include "vcl/Forms.h"
#include "win/Window.h"

namespace {

// "攝影機連接失敗.." as the box shows it.
const QString kConnectFailed = QString::fromUtf8("攝影機連接失敗..");

// The capture messages the component sends, by the name the trace shows
// (without their common WM_CAP_ prefix); others by number.
std::string MessageName(UINT message) {
    // Messages not in this table print as their decimal number.
    static const std::pair<UINT, const char*> kNames[] = {
        {WM_CAP_DRIVER_CONNECT, "DRIVER_CONNECT"},
        {WM_CAP_DRIVER_DISCONNECT, "DRIVER_DISCONNECT"},
        {WM_CAP_DLG_VIDEOFORMAT, "DLG_VIDEOFORMAT"},
        {WM_CAP_DLG_VIDEOSOURCE, "DLG_VIDEOSOURCE"},
        {WM_CAP_DLG_VIDEOCOMPRESSION, "DLG_VIDEOCOMPRESSION"},
        {WM_CAP_SET_PREVIEW, "SET_PREVIEW"},
        {WM_CAP_SET_OVERLAY, "SET_OVERLAY"},
        {WM_CAP_SET_PREVIEWRATE, "SET_PREVIEWRATE"},
    };
    for (const auto& [value, name] : kNames)
        if (value == message) return name;
    return std::to_string(message);
}

// The trace as text: "?" an IsWindow test (with its answer), ">" a message sent,
// "x" a DestroyWindow. Handles are named by the order they first appear.
class TraceText {
public:
    // Use a new TraceText for each trace, because handle names depend on the order handles first
    // appear in this instance.
    std::string Of(const std::vector<win::TraceEvent>& events) {
        std::ostringstream out;
        for (const auto& e : events) {
            switch (e.kind) {
                case win::TraceEvent::Kind::IsWindowTest: out << "?" << Name(e.window) << "=" << e.exists << " "; break;
                case win::TraceEvent::Kind::Message:
                    out << ">" << Name(e.window) << ":" << MessageName(e.message) << "," << e.wParam << "," << e.lParam << " ";
                    break;
                case win::TraceEvent::Kind::Destroy: out << "x" << Name(e.window) << "=" << e.exists << " "; break;
            }
        }
        return out.str();
    }

private:
    // A null handle is named "0" and never recorded. The first other handle becomes w1, the next
    // distinct one w2, and a repeat keeps its name.
    std::string Name(HWND h) {
        if (!h) return "0";
        for (size_t i = 0; i < seen_.size(); ++i)
            if (seen_[i] == h) return "w" + std::to_string(i + 1);
        seen_.push_back(h);
        return "w" + std::to_string(seen_.size());
    }
    std::vector<HWND> seen_;
};

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// For example, ConnectAttempts(2) gives "?w1=1 >w1:DRIVER_CONNECT,0,0 ?w1=1 >w1:DRIVER_CONNECT,1,0
// ": a window test before each connect, with the driver index in wParam.
std::string ConnectAttempts(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "?w1=1 >w1:DRIVER_CONNECT," + std::to_string(i) + ",0 ";
    return out;
}

class EzCapCameraTest : public testing::Test {
protected:
    void SetUp() override {
        form_ = std::make_unique<TForm>(nullptr);
        camera_ = new TEzCapCamera(form_.get());
        camera_->SetParent(form_.get());
        form_->Widget()->show();
    }
    void TearDown() override {
        capture::RefuseWindowCreation(false);
        form_.reset();
    }
    static void Drivers(const char* table) { DriversSetting::Set(table); }

    DriversSetting drivers_;
    std::unique_ptr<TForm> form_;
    TEzCapCamera* camera_ = nullptr;
};

TEST_F(EzCapCameraTest, NewComponentHasItsDefaults) {
    EXPECT_EQ(camera_->Width(), 160);
    EXPECT_EQ(camera_->Height(), 120);
    EXPECT_EQ(camera_->JPGCompressionQ(), 90);
    EXPECT_EQ(camera_->SelectCameraMode(), PreviewMode);
    EXPECT_EQ(camera_->CaptureWindow(), nullptr);
    // TViewMode must occupy a single byte.
    EXPECT_EQ(sizeof(TViewMode), 1u);
}

TEST_F(EzCapCameraTest, WritersStoreValuesUnchanged) {
    // Values outside 0..100 come back unchanged, so the writer does no clamping.
    for (int q : {0, -7, 500, 90}) {
        camera_->SetCompressionQ(q);
        EXPECT_EQ(camera_->JPGCompressionQ(), q);
    }
    camera_->SetCameraMode(OverlayMode);
    EXPECT_EQ(camera_->SelectCameraMode(), OverlayMode);
    // The mode counts at the next display; a writer sends nothing.
    win::StartTrace();
    camera_->SetCameraMode(PreviewMode);
    EXPECT_TRUE(win::StopTrace().empty());
}

TEST_F(EzCapCameraTest, NoDriverTriesTenIndicesShowsOneBoxAndStillStartsPreview) {
    Drivers("none");
    ModalAnswerer answerer;
    win::StartTrace();
    camera_->CameraDisplay();
    TraceText text;
    // All ten driver indices 0-9 are tried. Preview is still started at rate 33 on the unconnected
    // window, with a window test before each message.
    EXPECT_EQ(text.Of(win::StopTrace()), ConnectAttempts(10) + "?w1=1 >w1:SET_PREVIEWRATE,33,0 ?w1=1 >w1:SET_PREVIEW,1,0 ");
    ASSERT_EQ(answerer.Texts().size(), 1u);
    EXPECT_EQ(answerer.Texts()[0], kConnectFailed);
    // The box carries the application's title.
    EXPECT_EQ(answerer.Windows()[0].title, QString("component_tests"));
    // The unconnected capture window stays and covers the component.
    ASSERT_TRUE(IsWindow(camera_->CaptureWindow()));
    const QWidget* view = win::FromHandle(camera_->CaptureWindow())->Widget();
    EXPECT_EQ(view->geometry(), QRect(0, 0, camera_->Width(), camera_->Height()));
    EXPECT_TRUE(view->isVisible());
}

TEST_F(EzCapCameraTest, NoWindowMeansTenTestsAndNothingSent) {
    Drivers("pattern");
    capture::RefuseWindowCreation(true);
    ModalAnswerer answerer;
    win::StartTrace();
    camera_->CameraDisplay();
    TraceText text;
    // Twelve tests on a null handle (ten connect tries plus the two preview steps), each answering
    // 0 with no message sent.
    EXPECT_EQ(text.Of(win::StopTrace()), Repeat("?0=0 ", 12));
    EXPECT_EQ(answerer.Texts().size(), 1u);
    EXPECT_EQ(camera_->CaptureWindow(), nullptr);
}

TEST_F(EzCapCameraTest, DriverOnlyAtIndexTwoIsFoundThirdAndNoBoxShows) {
    Drivers("none,none,pattern");
    ModalAnswerer answerer;
    win::StartTrace();
    camera_->CameraDisplay();
    const auto events = win::StopTrace();
    TraceText text;
    EXPECT_EQ(text.Of(events),
              "?w1=1 >w1:DRIVER_CONNECT,0,0 ?w1=1 >w1:DRIVER_CONNECT,1,0 ?w1=1 >w1:DRIVER_CONNECT,2,0 ?w1=1 >w1:SET_PREVIEWRATE,33,0 ?w1=1 "
              ">w1:SET_PREVIEW,1,0 ");
    // events[5] is the third DRIVER_CONNECT. Each attempt is a test followed by a message, so the
    // messages sit at indices 1, 3 and 5.
    EXPECT_NE(events[5].answer, 0);  // the third attempt connected
    EXPECT_TRUE(answerer.Texts().empty());
}

TEST_F(EzCapCameraTest, OverlayModeAsksForOverlayOnly) {
    Drivers("pattern");
    camera_->SetCameraMode(OverlayMode);
    win::StartTrace();
    camera_->CameraDisplay();
    const auto events = win::StopTrace();
    TraceText text;
    // In overlay mode neither SET_PREVIEWRATE nor SET_PREVIEW is sent.
    EXPECT_EQ(text.Of(events), "?w1=1 >w1:DRIVER_CONNECT,0,0 ?w1=1 >w1:SET_OVERLAY,1,0 ");
    EXPECT_NE(events.back().answer, 0);  // the test pattern can overlay
}

TEST_F(EzCapCameraTest, DisplayTwiceKeepsTheFirstWindowUntilThePanelGoes) {
    Drivers("pattern");
    camera_->CameraDisplay();
    HWND first = camera_->CaptureWindow();
    camera_->CameraDisplay();
    HWND second = camera_->CaptureWindow();
    ASSERT_NE(first, second);
    EXPECT_TRUE(IsWindow(first));
    win::StartTrace();
    camera_->CameraClose();
    TraceText text;
    // The trace is fresh, so w1 here is the second window. Close disconnects and destroys only
    // that one.
    EXPECT_EQ(text.Of(win::StopTrace()), "?w1=1 >w1:DRIVER_DISCONNECT,0,0 xw1=1 ");
    EXPECT_FALSE(IsWindow(second));
    EXPECT_TRUE(IsWindow(first));
    // A child window goes with its parent.
    camera_->DestroyHandle();
    EXPECT_FALSE(IsWindow(first));
}

TEST_F(EzCapCameraTest, CloseWithoutWindowSendsNothing) {
    win::StartTrace();
    camera_->CameraClose();
    camera_->CameraClose();
    TraceText text;
    // With no window, each close still tests the null handle and calls DestroyWindow on it, but
    // sends no disconnect.
    EXPECT_EQ(text.Of(win::StopTrace()), "?0=0 x0=0 ?0=0 x0=0 ");
}

TEST_F(EzCapCameraTest, DialogsWithoutWindowDoNothing) {
    ModalAnswerer answerer;
    win::StartTrace();
    camera_->VideoSourceDlg();
    camera_->VideoFormatDlg();
    camera_->VideoCompressDlg();
    TraceText text;
    // Each dialog method tests for a window and, finding none, sends nothing and opens nothing.
    EXPECT_EQ(text.Of(win::StopTrace()), "?0=0 ?0=0 ?0=0 ");
    EXPECT_TRUE(answerer.Windows().empty());
}

TEST_F(EzCapCameraTest, DialogsReachTheDriver) {
    Drivers("pattern");
    camera_->CameraDisplay();
    ModalAnswerer answerer;
    win::StartTrace();
    camera_->VideoSourceDlg();
    camera_->VideoFormatDlg();
    camera_->VideoCompressDlg();
    TraceText text;
    EXPECT_EQ(text.Of(win::StopTrace()), "?w1=1 >w1:DLG_VIDEOSOURCE,0,0 ?w1=1 >w1:DLG_VIDEOFORMAT,0,0 ?w1=1 >w1:DLG_VIDEOCOMPRESSION,0,0 ");
    ASSERT_EQ(answerer.Windows().size(), 3u);
    EXPECT_EQ(answerer.Windows()[0].title, "Video Source");
    EXPECT_EQ(answerer.Windows()[1].title, "Video Format");
    EXPECT_EQ(answerer.Windows()[2].title, "Video Compression");
}

TEST_F(EzCapCameraTest, CaptureWindowKeepsItsFirstSize) {
    Drivers("pattern");
    camera_->CameraDisplay();
    camera_->SetBounds(0, 0, 300, 200);
    // The capture window stays at the component's 160 x 120 size from when it was created.
    EXPECT_EQ(win::FromHandle(camera_->CaptureWindow())->Widget()->size(), QSize(160, 120));
}

TEST_F(EzCapCameraTest, DestructionSendsNothingButTakesTheWindow) {
    Drivers("pattern");
    camera_->CameraDisplay();
    HWND window = camera_->CaptureWindow();
    win::StartTrace();
    delete camera_;
    const auto events = win::StopTrace();
    // Deleting the component sends no message, not even DRIVER_DISCONNECT, but the capture window
    // is still destroyed.
    for (const auto& e : events) EXPECT_NE(e.kind, win::TraceEvent::Kind::Message);
    EXPECT_FALSE(IsWindow(window));
}

TEST(EzCapCameraRegister, PutsTheClassOnTheStandardPage) {
    Register();
    const auto& palette = RegisteredComponents();
    ASSERT_FALSE(palette.empty());
    // The newest palette entry, the one Register just added, is checked.
    EXPECT_EQ(palette.back().page, "Standard");
    EXPECT_EQ(palette.back().className, "TEzCapCamera");
}

}  // namespace
