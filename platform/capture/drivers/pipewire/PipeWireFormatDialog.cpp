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
bool SameSize(const StreamFormat& a, const StreamFormat& b) { return SameKind(a, b) && a.width == b.width && a.height == b.height; }

QString RateText(const StreamFormat& format) {
    if (format.rateNumerator <= 0) return QObject::tr("as the camera sends");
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
    if (box->count() > 0) box->setCurrentIndex(0);
}

}  // namespace

PipeWireFormatDialog::PipeWireFormatDialog(std::vector<StreamFormat> formats, const std::optional<StreamFormat>& current, QWidget* parent)
    : QDialog(parent), m_formats(std::move(formats)), m_wanted(current.value_or(StreamFormat{})) {
    setWindowTitle(tr("Video Format"));
    setModal(true);
    m_kinds = new QComboBox(this);
    m_kinds->setObjectName(QStringLiteral("pixelFormat"));
    m_sizes = new QComboBox(this);
    m_sizes->setObjectName(QStringLiteral("frameSize"));
    m_rates = new QComboBox(this);
    m_rates->setObjectName(QStringLiteral("frameRate"));

    for (std::size_t i = 0; i < m_formats.size(); ++i) {
        bool listed = false;
        for (int j = 0; j < m_kinds->count() && !listed; ++j)
            listed = SameKind(m_formats[m_kinds->itemData(j).toULongLong()], m_formats[i]);
        if (!listed) m_kinds->addItem(QString::fromStdString(pipewire::FormatName(m_formats[i])), IndexData(i));
    }
    SelectMatching(m_kinds, m_formats, m_wanted, SameKind);
    FillSizes();
    connect(m_kinds, &QComboBox::currentIndexChanged, this, [this] { FillSizes(); });
    connect(m_sizes, &QComboBox::currentIndexChanged, this, [this] { FillRates(); });
    connect(m_sizes, &QComboBox::activated, this, [this] {
        const StreamFormat& size = m_formats[m_sizes->currentData().toULongLong()];
        m_wanted.width = size.width;
        m_wanted.height = size.height;
    });
    connect(m_rates, &QComboBox::activated, this, [this] {
        const StreamFormat& rate = m_formats[m_rates->currentData().toULongLong()];
        m_wanted.rateNumerator = rate.rateNumerator;
        m_wanted.rateDenominator = rate.rateDenominator;
    });

    auto* outer = new QVBoxLayout(this);
    if (m_formats.empty()) outer->addWidget(new QLabel(tr("The camera lists no formats this program can show."), this));
    auto* form = new QFormLayout;
    form->addRow(tr("Pixel format:"), m_kinds);
    form->addRow(tr("Frame size:"), m_sizes);
    form->addRow(tr("Frame rate:"), m_rates);
    outer->addLayout(form);
    outer->addWidget(MakeOkCancel(*this));
}

PipeWireFormatDialog::~PipeWireFormatDialog() = default;

std::optional<StreamFormat> PipeWireFormatDialog::Chosen() const {
    const QVariant chosen = m_rates->currentData();
    if (!chosen.isValid()) return std::nullopt;
    return m_formats[chosen.toULongLong()];
}

void PipeWireFormatDialog::FillSizes() {
    const QSignalBlocker block(m_sizes);
    m_sizes->clear();
    const QVariant kind = m_kinds->currentData();
    if (kind.isValid()) {
        const StreamFormat& chosenKind = m_formats[kind.toULongLong()];
        for (std::size_t i = 0; i < m_formats.size(); ++i) {
            const StreamFormat& format = m_formats[i];
            if (!SameKind(format, chosenKind)) continue;
            bool listed = false;
            for (int j = 0; j < m_sizes->count() && !listed; ++j) listed = SameSize(m_formats[m_sizes->itemData(j).toULongLong()], format);
            if (!listed) m_sizes->addItem(QStringLiteral("%1 x %2").arg(format.width).arg(format.height), IndexData(i));
        }
        StreamFormat wanted = m_wanted;
        wanted.motionJpeg = chosenKind.motionJpeg;
        wanted.rawFormat = chosenKind.rawFormat;
        SelectMatching(m_sizes, m_formats, wanted, SameSize);
    }
    FillRates();
}

void PipeWireFormatDialog::FillRates() {
    m_rates->clear();
    const QVariant size = m_sizes->currentData();
    if (!size.isValid()) return;
    const StreamFormat& chosenSize = m_formats[size.toULongLong()];
    int wanted = -1;
    for (std::size_t i = 0; i < m_formats.size(); ++i) {
        const StreamFormat& format = m_formats[i];
        if (!SameSize(format, chosenSize)) continue;
        if (format.rateNumerator * m_wanted.rateDenominator == m_wanted.rateNumerator * format.rateDenominator) wanted = m_rates->count();
        m_rates->addItem(RateText(format), IndexData(i));
    }
    m_rates->setCurrentIndex(wanted >= 0 ? wanted : 0);
}

}  // namespace capture
