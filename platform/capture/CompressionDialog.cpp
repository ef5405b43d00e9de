/*
 * Builds and runs the modal compression dialog afresh on each call. It offers a codec list and a
 * quality box, and writes both back only when the dialog is accepted.
 */
#include "capture/CompressionDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>

#include "capture/DialogButtons.h"

namespace capture {

void ShowCompressionDialog(QWidget* parent, CompressionSettings& settings, bool cameraSendsMotionJpeg) {
    using Codec = CompressionSettings::Codec;
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Video Compression"));
    auto* layout = new QFormLayout(&dialog);
    auto* codec = new QComboBox;
    codec->setObjectName(QStringLiteral("codec"));
    codec->addItem(QStringLiteral("Full Frames (Uncompressed)"), QVariant::fromValue(static_cast<int>(Codec::Uncompressed)));
    codec->addItem(QStringLiteral("Motion JPEG"), QVariant::fromValue(static_cast<int>(Codec::MotionJpeg)));
    if (cameraSendsMotionJpeg)
        codec->addItem(QStringLiteral("Motion JPEG (as the camera sends it)"),
                       QVariant::fromValue(static_cast<int>(Codec::MotionJpegAsSent)));
    // A saved MotionJpegAsSent with a camera that sends no Motion JPEG shows as MotionJpeg, so
    // accepting the dialog then stores MotionJpeg.
    const Codec shown = settings.codec == Codec::MotionJpegAsSent && !cameraSendsMotionJpeg ? Codec::MotionJpeg : settings.codec;
    // findData always finds the value, because shown is always one of the items added above.
    codec->setCurrentIndex(codec->findData(static_cast<int>(shown)));
    auto* quality = new QSpinBox;
    quality->setObjectName(QStringLiteral("quality"));
    quality->setRange(1, 100);
    quality->setValue(settings.quality);
    // Only what is compressed here has a quality to choose.
    const auto chosen = [codec] { return static_cast<Codec>(codec->currentData().toInt()); };
    // Set once for the initial choice and then kept in step with every change of codec.
    quality->setEnabled(chosen() == Codec::MotionJpeg);
    // The lambda holds raw widget pointers; the widgets belong to the dialog through its layout
    // and live as long as it does.
    QObject::connect(codec, &QComboBox::currentIndexChanged, [quality, chosen] { quality->setEnabled(chosen() == Codec::MotionJpeg); });
    layout->addRow(QStringLiteral("Compressor"), codec);
    layout->addRow(QStringLiteral("Quality"), quality);
    layout->addRow(MakeOkCancel(dialog));
    // Cancelling leaves both settings untouched.
    if (dialog.exec() != QDialog::Accepted) return;
    settings.codec = chosen();
    // Quality is stored even when the codec does not use it; the spin box's range keeps it between
    // 1 and 100.
    settings.quality = quality->value();
}

}  // namespace capture
