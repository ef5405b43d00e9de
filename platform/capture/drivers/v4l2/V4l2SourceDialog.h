#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QDialog>
#include <QString>

class QLabel;
class QWidget;

namespace capture {

namespace v4l2 {
class Device;
}

// The device's controls, each applied the moment it is changed. OK keeps the
// changes; Cancel, Escape and closing the window put every control back to the
// value it had when the dialog opened.
class V4l2SourceDialog final : public QDialog {
public:
    explicit V4l2SourceDialog(v4l2::Device& device, QWidget* parent = nullptr);
    ~V4l2SourceDialog() override;

    void reject() override;

    // Controls shown, class headings not counted.
    std::size_t ControlCount() const { return controls_.size(); }

private:
    struct Control {
        std::uint32_t id = 0;
        std::uint32_t type = 0;
        std::int32_t minimum = 0;
        std::int32_t maximum = 0;
        std::int32_t step = 1;
        std::uint32_t flags = 0;
        QString name;
        QWidget* widget = nullptr;
        QLabel* valueLabel = nullptr;
        bool hasOriginal = false;
        std::int32_t original = 0;
    };

    void Build();
    QWidget* MakeField(std::size_t index);
    void Apply(std::size_t index, std::int32_t value);
    void Refresh(std::size_t changed, bool rereadChanged);
    void UpdateEnabled(Control& control);
    void Show(Control& control, std::int32_t value);
    bool ReadValue(const Control& control, std::int32_t* value) const;
    void RestoreAll();

    v4l2::Device& device_;  // the dialog sets controls
    std::vector<Control> controls_;
};

}  // namespace capture
