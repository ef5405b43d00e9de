#include "capture/drivers/PatternDriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cstring>

#include "capture/DialogButtons.h"

namespace capture {
namespace {

struct Rgb {
    int r, g, b;
};
constexpr Rgb kBars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0}};

// In whole nanoseconds, so that frame n comes due exactly at its own time:
// FrameNumberAt(FrameTime(n)) is n, and a nanosecond earlier it is not.
constexpr std::int64_t kWholeFramesPerSecond = static_cast<std::int64_t>(PatternDriver::kFramesPerSecond);
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
static_assert(kWholeFramesPerSecond == PatternDriver::kFramesPerSecond, "the frame clock counts whole frames a second");

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

void Put(std::uint8_t* p, const Rgb& c, int brightness) {
    p[0] = Clamp(c.b + brightness);
    p[1] = Clamp(c.g + brightness);
    p[2] = Clamp(c.r + brightness);
}

// The same frame number always gets the same grain: a xorshift generator
// seeded from it gives eight bytes of noise a step.
void AddNoise(std::uint64_t n, int amplitude, Frame& frame) {
    std::uint64_t state = (n + 1) * 0x9E3779B97F4A7C15ull;
    const unsigned span = 2 * static_cast<unsigned>(amplitude) + 1;
    std::uint8_t* p = frame.bgr.data();
    const std::size_t size = frame.bgr.size();
    for (std::size_t i = 0; i < size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::uint64_t bits = state;
        for (std::size_t k = i; k < std::min(size, i + 8); ++k, bits >>= 8) {
            const int offset = static_cast<int>(((bits & 0xFF) * span) >> 8) - amplitude;
            p[k] = Clamp(p[k] + offset);
        }
    }
}

}  // namespace

bool PatternDriver::Open() {
    open_ = true;
    rendered_ = false;
    openedNs_ = clock_.NowNs();
    Advance();  // frame 0, so that there is a picture from the start
    return true;
}

void PatternDriver::Close() {
    StopOverlay();
    frames_.Forget();
    open_ = false;
    rendered_ = false;
}

std::uint64_t PatternDriver::FrameNumberAt(std::int64_t timeNs) const {
    if (timeNs <= openedNs_) return 0;
    return static_cast<std::uint64_t>((timeNs - openedNs_) * kWholeFramesPerSecond / kNanosecondsPerSecond);
}

std::int64_t PatternDriver::FrameTime(std::uint64_t n) const {
    const std::int64_t frames = static_cast<std::int64_t>(n);
    return openedNs_ + (frames * kNanosecondsPerSecond + kWholeFramesPerSecond - 1) / kWholeFramesPerSecond;
}

void PatternDriver::Render(std::uint64_t n, Frame& frame) const {
    if (frame.width != width_ || frame.height != height_) frame.Resize(width_, height_);
    const int barsBottom = height_ * 2 / 3;
    const int rampBottom = height_ * 5 / 6;
    // Each band's rows are alike: its first row is drawn and copied down, which
    // keeps a new frame cheap enough for the user-interface thread.
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* row = frame.Row(y);
        if (y != 0 && y != barsBottom && y != rampBottom) {
            std::memcpy(row, frame.Row(y - 1), static_cast<std::size_t>(frame.Stride()));
            continue;
        }
        for (int x = 0; x < width_; ++x) {
            Rgb c;
            if (y < barsBottom) c = kBars[x * 8 / width_];
            else if (y < rampBottom) {
                const int v = width_ > 1 ? x * 255 / (width_ - 1) : 0;
                c = {v, v, v};
            } else c = {16, 16, 16};
            Put(row + 3 * x, c, brightness_);
        }
    }
    // The moving square: across the bottom strip and back, one pixel a frame.
    const int side = std::max(2, (height_ - rampBottom) * 3 / 4);
    const int travel = std::max(1, width_ - side);
    const int phase = static_cast<int>(n % static_cast<std::uint64_t>(2 * travel));
    const int left = phase < travel ? phase : 2 * travel - phase;
    const int top = rampBottom + (height_ - rampBottom - side) / 2;
    for (int y = top; y < std::min(height_, top + side); ++y)
        for (int x = left; x < std::min(width_, left + side); ++x) Put(frame.Row(y) + 3 * x, {255, 255, 255}, brightness_);
    if (noise_ > 0) AddNoise(n, noise_, frame);
    frame.sequence = n + 1;
}

void PatternDriver::Advance() {
    const std::int64_t now = clock_.NowNs();
    const std::uint64_t n = moving_ ? FrameNumberAt(now) : stillFrame_;
    if (rendered_ && n == renderedFrame_) return;
    // While frames are kept, every frame that came due since the last call is
    // drawn, as a camera's queue holds them while nobody collects; no more than
    // are kept, and those beyond still take their sequence numbers, so that
    // the gap shows.
    std::uint64_t first = n;
    if (frames_.Keeping() && rendered_ && moving_ && n > renderedFrame_) {
        const std::uint64_t depth = frames_.Depth();
        first = std::max(renderedFrame_ + 1, n + 1 > depth ? n + 1 - depth : 0);
        delivered_ += first - (renderedFrame_ + 1);
    }
    for (std::uint64_t k = first; k <= n; ++k) {
        Render(k, frame_);
        // A changed setting redraws the same frame number: still a new picture,
        // so it gets a new sequence number and viewers show it.
        frame_.sequence = ++delivered_;
        frame_.timeNs = moving_ ? FrameTime(k) : now;
        frames_.Took(frame_);
    }
    renderedFrame_ = n;
    rendered_ = true;
}

bool PatternDriver::Pump() {
    if (!open_) return false;
    Advance();
    return true;
}

std::vector<const Frame*> PatternDriver::FramesAfter(std::uint64_t sequence) const {
    if (!open_) return {};
    return frames_.After(sequence, *this);
}

bool PatternDriver::StartOverlay(std::function<void()> onFrame) {
    if (!open_) return false;
    onFrame_ = std::move(onFrame);
    overlayTimer_.Start(static_cast<int>(1000 / kFramesPerSecond));
    return true;
}

void PatternDriver::StopOverlay() {
    overlayTimer_.Stop();
    onFrame_ = nullptr;
}

void PatternDriver::SetBrightness(int brightness) {
    brightness_ = std::clamp(brightness, -100, 100);
    rendered_ = false;
}

void PatternDriver::SetMoving(bool moving) {
    if (moving_ && !moving && open_) stillFrame_ = FrameNumberAt(clock_.NowNs());
    moving_ = moving;
    rendered_ = false;
}

void PatternDriver::SetNoise(int amplitude) {
    noise_ = std::clamp(amplitude, 0, 64);
    rendered_ = false;
}

void PatternDriver::SetSize(int width, int height) {
    width_ = width;
    height_ = height;
    rendered_ = false;
}

bool PatternDriver::ShowSourceDialog(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Video Source"));
    auto* layout = new QFormLayout(&dialog);
    auto* brightness = new QSlider(Qt::Horizontal);
    brightness->setObjectName(QStringLiteral("brightness"));
    brightness->setRange(-100, 100);
    brightness->setValue(brightness_);
    auto* moving = new QCheckBox;
    moving->setObjectName(QStringLiteral("moving"));
    moving->setChecked(moving_);
    layout->addRow(QStringLiteral("Brightness"), brightness);
    layout->addRow(QStringLiteral("Moving picture"), moving);
    layout->addRow(MakeOkCancel(dialog));
    // Applied as they change, so the picture shows the effect at once.
    QObject::connect(brightness, &QSlider::valueChanged, [this](int v) { SetBrightness(v); });
    QObject::connect(moving, &QCheckBox::toggled, [this](bool on) { SetMoving(on); });
    const int oldBrightness = brightness_;
    const bool oldMoving = moving_;
    if (dialog.exec() != QDialog::Accepted) {
        SetBrightness(oldBrightness);
        SetMoving(oldMoving);
    }
    return true;
}

bool PatternDriver::ShowFormatDialog(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Video Format"));
    auto* layout = new QFormLayout(&dialog);
    auto* sizes = new QComboBox;
    sizes->setObjectName(QStringLiteral("frameSize"));
    for (const Size& size : kSizes) {
        sizes->addItem(QStringLiteral("%1 x %2").arg(size.width).arg(size.height));
        if (size.width == width_ && size.height == height_) sizes->setCurrentIndex(sizes->count() - 1);
    }
    auto* formats = new QComboBox;
    formats->setObjectName(QStringLiteral("pixelFormat"));
    formats->addItem(QStringLiteral("24-bit BGR (BGR3)"));
    layout->addRow(QStringLiteral("Frame size"), sizes);
    layout->addRow(QStringLiteral("Pixel format"), formats);
    layout->addRow(MakeOkCancel(dialog));
    if (dialog.exec() == QDialog::Accepted) {
        const Size& size = kSizes[std::clamp(sizes->currentIndex(), 0, static_cast<int>(std::size(kSizes)) - 1)];
        SetSize(size.width, size.height);
    }
    return true;
}

}  // namespace capture
