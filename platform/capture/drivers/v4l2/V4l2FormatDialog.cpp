/*
 * Builds the modal dialog in which the user picks one of the device's pixel formats and a frame
 * size for it. The format list is filled once from the device. Each change of format refills the
 * size list through FillSizes, which reselects the size last picked (wanted_, at first the size in
 * use) or the one nearest it in area. After exec the caller reads SourceFormat and ChosenSize;
 * with no entry these answer 0 and the size in use.
 */
#include "capture/drivers/v4l2/V4l2FormatDialog.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include <QComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include "capture/DialogButtons.h"
#include "capture/drivers/v4l2/V4l2Device.h"

namespace capture {

namespace {

QString SizeText(const QSize& size) { return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()); }

}  // namespace

V4l2FormatDialog::V4l2FormatDialog(const v4l2::Device& device, std::uint32_t currentSource, int currentWidth, int currentHeight,
                                   QWidget* parent)
    : QDialog(parent), device_(device), current_(currentWidth, currentHeight), wanted_(current_) {
    setWindowTitle(tr("Video Format"));
    setModal(true);

    sizes_ = new QComboBox(this);
    sizes_->setObjectName(QStringLiteral("frameSize"));
    formats_ = new QComboBox(this);
    formats_->setObjectName(QStringLiteral("pixelFormat"));

    // The device's own formats; libv4lconvert's converted ones are what we always
    // receive anyway and say nothing about the source.
    const std::vector<v4l2::PixelFormatInfo> all = device_.PixelFormats();
    bool anyNative = false;
    // Converted formats are listed only when the device lists no native one, so a camera offering
    // only converted formats still gets a choice.
    for (const v4l2::PixelFormatInfo& format : all) anyNative = anyNative || !format.emulated;
    for (const v4l2::PixelFormatInfo& format : all) {
        if (anyNative && format.emulated) continue;
        const QString text = QStringLiteral("%1 (%2)").arg(QString::fromStdString(format.description).trimmed(),
                                                           QString::fromStdString(v4l2::FourccText(format.fourcc)));
        formats_->addItem(text, QVariant::fromValue(format.fourcc));
    }
    const int chosen = formats_->findData(QVariant::fromValue(currentSource));
    // A source of 0, or one not in the list, falls back to the first entry, which FillSizes then
    // reads.
    formats_->setCurrentIndex(chosen >= 0 ? chosen : 0);
    FillSizes();

    connect(formats_, &QComboBox::currentIndexChanged, this, [this] { FillSizes(); });
    // activated fires only on the user's own pick, not when FillSizes refills or reselects, so
    // wanted_ outlives a switch to another format and back.
    connect(sizes_, &QComboBox::activated, this, [this](int index) { wanted_ = sizes_->itemData(index).toSize(); });

    auto* form = new QFormLayout;
    form->addRow(tr("Frame size:"), sizes_);
    form->addRow(tr("Pixel format:"), formats_);

    auto* buttons = MakeOkCancel(*this);

    auto* outer = new QVBoxLayout(this);
    outer->addLayout(form);
    outer->addWidget(buttons);
}

V4l2FormatDialog::~V4l2FormatDialog() = default;

std::uint32_t V4l2FormatDialog::SourceFormat() const {
    const QVariant chosen = formats_->currentData();
    return chosen.isValid() ? chosen.value<std::uint32_t>() : 0;
}

QSize V4l2FormatDialog::ChosenSize() const {
    const QVariant chosen = sizes_->currentData();
    return chosen.isValid() ? chosen.toSize() : current_;
}

void V4l2FormatDialog::FillSizes() {
    std::vector<v4l2::FrameSize> sizes;
    if (const std::uint32_t source = SourceFormat(); source != 0) sizes = device_.FrameSizes(source);
    // Without a size list the size in use is the one we know works.
    if (sizes.empty() && !current_.isEmpty()) sizes.push_back({current_.width(), current_.height()});

    sizes_->clear();
    for (const v4l2::FrameSize& size : sizes) {
        const QSize value(size.width, size.height);
        sizes_->addItem(SizeText(value), value);
    }
    // With no entry left, ChosenSize answers current_.
    if (sizes_->count() == 0) return;

    // Keep the wanted size; failing that, the one closest to it in area.
    int best = 0;
    long long bestDistance = std::numeric_limits<long long>::max();
    // Areas are taken in long long so that the products cannot overflow int.
    const long long wantedArea = static_cast<long long>(wanted_.width()) * wanted_.height();
    for (int i = 0; i < sizes_->count(); ++i) {
        const QSize size = sizes_->itemData(i).toSize();
        if (size == wanted_) {
            best = i;
            break;
        }
        // Wanted 640 x 480 (area 307200) among 320 x 240 and 800 x 600 gives distances 230400 and
        // 172800, so 800 x 600 is chosen; on a tie the strict comparison keeps the earlier entry.
        const long long distance = std::llabs(static_cast<long long>(size.width()) * size.height() - wantedArea);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    sizes_->setCurrentIndex(best);
}

}  // namespace capture
