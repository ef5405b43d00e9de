#pragma once

#include <cstdint>

#include <QDialog>
#include <QSize>

class QComboBox;
class QWidget;

namespace capture {

namespace v4l2 {
class Device;
}

// Lets the user pick a frame size and the device's source pixel format. It
// only asks; the driver applies the choice after OK.
class V4l2FormatDialog final : public QDialog {
public:
    // currentSource is the source format chosen before, 0 when none was.
    V4l2FormatDialog(const v4l2::Device& device, std::uint32_t currentSource, int currentWidth, int currentHeight,
                     QWidget* parent = nullptr);
    ~V4l2FormatDialog() override;

    // The chosen source fourcc, 0 when the device lists none.
    std::uint32_t SourceFormat() const;
    int FrameWidth() const { return ChosenSize().width(); }
    int FrameHeight() const { return ChosenSize().height(); }

private:
    void FillSizes();
    QSize ChosenSize() const;

    const v4l2::Device& device_;
    QComboBox* sizes_ = nullptr;
    QComboBox* formats_ = nullptr;
    QSize current_;
    QSize wanted_;  // the size to keep selected when the format changes
};

}  // namespace capture
