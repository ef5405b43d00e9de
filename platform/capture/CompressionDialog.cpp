#include "capture/CompressionDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>

#include "capture/DialogButtons.h"

namespace capture {

void ShowCompressionDialog(QWidget* parent, CompressionSettings& settings) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Video Compression"));
    auto* layout = new QFormLayout(&dialog);
    auto* codec = new QComboBox;
    codec->setObjectName(QStringLiteral("codec"));
    codec->addItem(QStringLiteral("Full Frames (Uncompressed)"));
    codec->addItem(QStringLiteral("Motion JPEG"));
    codec->setCurrentIndex(settings.codec == CompressionSettings::Codec::MotionJpeg ? 1 : 0);
    auto* quality = new QSpinBox;
    quality->setObjectName(QStringLiteral("quality"));
    quality->setRange(1, 100);
    quality->setValue(settings.quality);
    quality->setEnabled(codec->currentIndex() == 1);
    QObject::connect(codec, &QComboBox::currentIndexChanged, [quality](int index) { quality->setEnabled(index == 1); });
    layout->addRow(QStringLiteral("Compressor"), codec);
    layout->addRow(QStringLiteral("Quality"), quality);
    layout->addRow(MakeOkCancel(dialog));
    if (dialog.exec() != QDialog::Accepted) return;
    settings.codec = codec->currentIndex() == 1 ? CompressionSettings::Codec::MotionJpeg : CompressionSettings::Codec::Uncompressed;
    settings.quality = quality->value();
}

}  // namespace capture
