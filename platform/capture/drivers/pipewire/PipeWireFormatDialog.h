#pragma once

#include <optional>
#include <vector>

#include <QDialog>

#include "capture/drivers/pipewire/StreamFormat.h"

class QComboBox;
class QWidget;

namespace capture {

// Lets the user pick one of a camera node's formats, sizes and rates. It only
// asks; the driver renegotiates the stream after OK.
class PipeWireFormatDialog final : public QDialog {
public:
    PipeWireFormatDialog(std::vector<pipewire::StreamFormat> formats, const std::optional<pipewire::StreamFormat>& current,
                         QWidget* parent = nullptr);
    ~PipeWireFormatDialog() override;

    // The format, size and rate chosen; empty when the node lists none.
    std::optional<pipewire::StreamFormat> Chosen() const;

private:
    void FillSizes();
    void FillRates();

    std::vector<pipewire::StreamFormat> formats_;
    pipewire::StreamFormat wanted_;  // kept selected, where it can be, as choices change
    QComboBox* kinds_ = nullptr;
    QComboBox* sizes_ = nullptr;
    QComboBox* rates_ = nullptr;
};

}  // namespace capture
