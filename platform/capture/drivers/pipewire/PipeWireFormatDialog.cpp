/*
 * Builds three chained combo boxes, pixel kind, frame size and frame rate, from one flat list of
 * formats. Each entry's data is an index into formats_ of a format that stands for it. A new kind
 * refills the sizes, and a new size refills the rates. wanted_ starts from the current format and
 * takes the width, height and rate the user picks, so they stay selected where the new kind still
 * offers them. Chosen returns the format behind the rate entry, carrying kind, size and rate at
 * once.
 */
#include "capture/drivers/pipewire/PipeWireFormatDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "capture/DialogButtons.h"

namespace capture {
namespace {

using pipewire::StreamFormat;

// Combo box data: an index into the list of formats of an entry that stands for them.
QVariant IndexData(std::size_t index) { return QVariant::fromValue(static_cast<qulonglong>(index)); }

bool SameKind(const StreamFormat& a, const StreamFormat& b) { return a.motionJpeg == b.motionJpeg && a.rawFormat == b.rawFormat; }
// A size belongs to one kind: the same dimensions in another kind do not match.
bool SameSize(const StreamFormat& a, const StreamFormat& b) { return SameKind(a, b) && a.width == b.width && a.height == b.height; }

QString RateText(const StreamFormat& format) {
    // A numerator of zero or less means no fixed rate.
    if (format.rateNumerator <= 0) return QObject::tr("as the camera sends");
    // Four significant digits: a rate of 29.97002997 is shown as 29.97.
    return QObject::tr("%1 frames a second").arg(format.Rate(), 0, 'g', 4);
}

// Selects the entry whose format matches wanted by same, else the first.
void SelectMatching(QComboBox* box, const std::vector<StreamFormat>& formats, const StreamFormat& wanted,
                    bool (*same)(const StreamFormat&, const StreamFormat&)) {
    for (int i = 0; i < box->count(); ++i)
        if (same(formats[box->itemData(i).toULongLong()], wanted)) {
            box->setCurrentIndex(i);
            return;
        }
    // No match selects the first entry; an empty box is left without a selection.
    if (box->count() > 0) box->setCurrentIndex(0);
}

}  // namespace

PipeWireFormatDialog::PipeWireFormatDialog(std::vector<StreamFormat> formats, const std::optional<StreamFormat>& current, QWidget* parent)
    : QDialog(parent), formats_(std::move(formats)), wanted_(current.value_or(StreamFormat{})) {
    setWindowTitle(tr("Video Format"));
    setModal(true);
    kinds_ = new QComboBox(this);
    kinds_->setObjectName(QStringLiteral("pixelFormat"));
    sizes_ = new QComboBox(this);
    sizes_->setObjectName(QStringLiteral("frameSize"));
    rates_ = new QComboBox(this);
    rates_->setObjectName(QStringLiteral("frameRate"));

    for (std::size_t i = 0; i < formats_.size(); ++i) {
        bool listed = false;
        // One entry per kind, whose data is the first format of that kind.
        for (int j = 0; j < kinds_->count() && !listed; ++j) listed = SameKind(formats_[kinds_->itemData(j).toULongLong()], formats_[i]);
        if (!listed) kinds_->addItem(QString::fromStdString(pipewire::FormatName(formats_[i])), IndexData(i));
    }
    SelectMatching(kinds_, formats_, wanted_, SameKind);
    FillSizes();
    // Connected after the first fill, so building the dialog does not run FillSizes and FillRates
    // a second time.
    connect(kinds_, &QComboBox::currentIndexChanged, this, [this] { FillSizes(); });
    connect(sizes_, &QComboBox::currentIndexChanged, this, [this] { FillRates(); });
    // activated fires only on the user's own choice, so refills do not move wanted_.
    connect(sizes_, &QComboBox::activated, this, [this] {
        const StreamFormat& size = formats_[sizes_->currentData().toULongLong()];
        wanted_.width = size.width;
        wanted_.height = size.height;
    });
    connect(rates_, &QComboBox::activated, this, [this] {
        const StreamFormat& rate = formats_[rates_->currentData().toULongLong()];
        wanted_.rateNumerator = rate.rateNumerator;
        wanted_.rateDenominator = rate.rateDenominator;
    });

    auto* outer = new QVBoxLayout(this);
    // The boxes stay empty and Chosen returns nothing.
    if (formats_.empty()) outer->addWidget(new QLabel(tr("The camera lists no formats this program can show."), this));
    auto* form = new QFormLayout;
    form->addRow(tr("Pixel format:"), kinds_);
    form->addRow(tr("Frame size:"), sizes_);
    form->addRow(tr("Frame rate:"), rates_);
    outer->addLayout(form);
    outer->addWidget(MakeOkCancel(*this));
}

PipeWireFormatDialog::~PipeWireFormatDialog() = default;

std::optional<StreamFormat> PipeWireFormatDialog::Chosen() const {
    const QVariant chosen = rates_->currentData();
    // Invalid when the rate box is empty.
    if (!chosen.isValid()) return std::nullopt;
    return formats_[chosen.toULongLong()];
}

void PipeWireFormatDialog::FillSizes() {
    // Without the blocker, clearing and refilling would run FillRates on each intermediate
    // selection; it runs once below instead.
    const QSignalBlocker block(sizes_);
    sizes_->clear();
    const QVariant kind = kinds_->currentData();
    if (kind.isValid()) {
        const StreamFormat& chosenKind = formats_[kind.toULongLong()];
        for (std::size_t i = 0; i < formats_.size(); ++i) {
            const StreamFormat& format = formats_[i];
            if (!SameKind(format, chosenKind)) continue;
            bool listed = false;
            for (int j = 0; j < sizes_->count() && !listed; ++j) listed = SameSize(formats_[sizes_->itemData(j).toULongLong()], format);
            if (!listed) sizes_->addItem(QStringLiteral("%1 x %2").arg(format.width).arg(format.height), IndexData(i));
        }
        StreamFormat wanted = wanted_;
        // The wanted size is sought within the new kind: with 1280 x 720 wanted and a switch of
        // kind, that size is selected if the new kind lists it, else the first size.
        wanted.motionJpeg = chosenKind.motionJpeg;
        wanted.rawFormat = chosenKind.rawFormat;
        SelectMatching(sizes_, formats_, wanted, SameSize);
    }
    FillRates();
}

void PipeWireFormatDialog::FillRates() {
    // The rate box is not blocked: only activated is connected to it, and refilling does not emit
    // that.
    rates_->clear();
    const QVariant size = sizes_->currentData();
    if (!size.isValid()) return;
    const StreamFormat& chosenSize = formats_[size.toULongLong()];
    int wanted = -1;
    for (std::size_t i = 0; i < formats_.size(); ++i) {
        const StreamFormat& format = formats_[i];
        if (!SameSize(format, chosenSize)) continue;
        // Cross-multiplying compares the rates as fractions without dividing: 30/1 and 60/2 match
        // since 30 * 2 == 60 * 1. The last match is selected.
        if (format.rateNumerator * wanted_.rateDenominator == wanted_.rateNumerator * format.rateDenominator) wanted = rates_->count();
        rates_->addItem(RateText(format), IndexData(i));
    }
    rates_->setCurrentIndex(wanted >= 0 ? wanted : 0);
}

}  // namespace capture
