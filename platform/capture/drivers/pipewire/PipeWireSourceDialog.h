#pragma once

#include <functional>
#include <vector>

#include <QDialog>

#include "capture/drivers/pipewire/CameraNodeParams.h"

class QWidget;

namespace capture {

// A camera node's controls, each applied the moment it is changed; OK keeps
// the changes, Cancel puts every control back. Says so plainly when the node
// offers none.
class PipeWireSourceDialog final : public QDialog {
public:
    using Apply = std::function<void(const pipewire::CameraControl& control, int value)>;

    PipeWireSourceDialog(std::vector<pipewire::CameraControl> controls, Apply apply, QWidget* parent = nullptr);
    ~PipeWireSourceDialog() override;

    void reject() override;
    std::size_t ControlCount() const { return controls_.size(); }

private:
    std::vector<pipewire::CameraControl> controls_;  // with the values they had at the start
    std::vector<int> values_;                        // as set now
    Apply apply_;
};

}  // namespace capture
