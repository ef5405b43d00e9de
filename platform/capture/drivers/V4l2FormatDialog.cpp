/*
 * Lets the user pick a capture pixel format and frame size from what a v4l2::Device reports,
 * starting from the format and size in use. The format list is filled once, and every change of
 * format refills the size list through FillSizes. FillSizes reselects the size the user last
 * chose, or the one nearest it by area. m_wanted holds that choice across refills, and
 * SourceFormat and ChosenSize read the result back from the two combo boxes.
 */
#include "capture/drivers/V4l2FormatDialog.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include <QComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include "capture/DialogButtons.h"
#include "capture/drivers/V4l2Device.h"

namespace capture {

namespace {

QString SizeText(const QSize& size) { return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()); }

}  // namespace

V4l2FormatDialog::V4l2FormatDialog(const v4l2::Device& device, std::uint32_t currentSource, int currentWidth, int currentHeight,
                                   QWidget* parent)
    : QDialog(parent), m_device(device), m_current(currentWidth, currentHeight), m_wanted(m_current) {
    setWindowTitle(tr("Video Format"));
    setModal(true);

    m_sizes = new QComboBox(this);
    m_sizes->setObjectName(QStringLiteral("frameSize"));
    m_formats = new QComboBox(this);
    m_formats->setObjectName(QStringLiteral("pixelFormat"));

    // The device's own formats; libv4l2's converted ones are what we always
    // receive anyway and say nothing about the source.
    const std::vector<v4l2::PixelFormatInfo> all = m_device.PixelFormats();
    bool anyNative = false;
    // Emulated formats are hidden only when at least one native format exists, so a device that
    // offers nothing but emulated formats still shows all of them.
    for (const v4l2::PixelFormatInfo& format : all) anyNative = anyNative || !format.emulated;
    for (const v4l2::PixelFormatInfo& format : all) {
        if (anyNative && format.emulated) continue;
        const QString text = QStringLiteral("%1 (%2)").arg(QString::fromStdString(format.description).trimmed(),
                                                           QString::fromStdString(v4l2::FourccText(format.fourcc)));
        m_formats->addItem(text, QVariant::fromValue(format.fourcc));
    }
    const int chosen = m_formats->findData(QVariant::fromValue(currentSource));
    // A source format that is not in the list falls back to the first entry.
    m_formats->setCurrentIndex(chosen >= 0 ? chosen : 0);
    // This runs before the connection below exists, so the first size list comes from this call
    // alone.
    FillSizes();

    connect(m_formats, &QComboBox::currentIndexChanged, this, [this] { FillSizes(); });
    // Only activated, which fires on the user's own choice, updates m_wanted. The setCurrentIndex
    // in FillSizes does not, so a nearest-size fallback never replaces what the user asked for.
    connect(m_sizes, &QComboBox::activated, this, [this](int index) { m_wanted = m_sizes->itemData(index).toSize(); });

    auto* form = new QFormLayout;
    form->addRow(tr("Frame size:"), m_sizes);
    form->addRow(tr("Pixel format:"), m_formats);

    auto* buttons = MakeOkCancel(*this);

    auto* outer = new QVBoxLayout(this);
    outer->addLayout(form);
    outer->addWidget(buttons);
}

V4l2FormatDialog::~V4l2FormatDialog() = default;

std::uint32_t V4l2FormatDialog::SourceFormat() const {
    const QVariant chosen = m_formats->currentData();
    // This is 0 when the format list is empty, and FillSizes takes 0 as meaning no format.
    return chosen.isValid() ? chosen.value<std::uint32_t>() : 0;
}

QSize V4l2FormatDialog::ChosenSize() const {
    const QVariant chosen = m_sizes->currentData();
    return chosen.isValid() ? chosen.toSize() : m_current;
}

void V4l2FormatDialog::FillSizes() {
    std::vector<v4l2::FrameSize> sizes;
    // With no format, the device is not asked and only the size in use, if any, is offered.
    if (const std::uint32_t source = SourceFormat(); source != 0) sizes = m_device.FrameSizes(source);
    // Without a size list the size in use is the one we know works.
    if (sizes.empty() && !m_current.isEmpty()) sizes.push_back({m_current.width(), m_current.height()});

    m_sizes->clear();
    for (const v4l2::FrameSize& size : sizes) {
        const QSize value(size.width, size.height);
        m_sizes->addItem(SizeText(value), value);
    }
    // With no size known at all, the combo stays empty and ChosenSize answers the size in use.
    if (m_sizes->count() == 0) return;

    // Keep the wanted size; failing that, the one closest to it in area.
    int best = 0;
    long long bestDistance = std::numeric_limits<long long>::max();
    // Areas are computed in long long. For example, wanting 1280 x 720 against 640 x 480 and 1920
    // x 1080 gives distances 614400 and 1152000, so 640 x 480 is chosen. On a tie the earlier
    // entry stays, since only a strictly smaller distance replaces it.
    const long long wantedArea = static_cast<long long>(m_wanted.width()) * m_wanted.height();
    for (int i = 0; i < m_sizes->count(); ++i) {
        const QSize size = m_sizes->itemData(i).toSize();
        if (size == m_wanted) {
            best = i;
            break;
        }
        const long long distance = std::llabs(static_cast<long long>(size.width()) * size.height() - wantedArea);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    m_sizes->setCurrentIndex(best);
}

}  // namespace capture
