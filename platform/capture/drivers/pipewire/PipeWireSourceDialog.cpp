/*
 * Builds one row per camera control: a check box for a switch, otherwise a slider with a label
 * showing its number. Every change goes at once to apply_ and into values_. reject compares
 * values_ with the values the controls came with, and applies the start value again to each
 * control that moved, so Cancel undoes what OK would keep.
 */
#include "capture/drivers/pipewire/PipeWireSourceDialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "capture/DialogButtons.h"

namespace capture {

PipeWireSourceDialog::PipeWireSourceDialog(std::vector<pipewire::CameraControl> controls, Apply apply, QWidget* parent)
    : QDialog(parent), controls_(std::move(controls)), apply_(std::move(apply)) {
    setWindowTitle(tr("Video Source"));
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        const pipewire::CameraControl& control = controls_[i];
        // values_ is filled in the same order as controls_, so index i in the lambdas below names
        // the same control in both vectors.
        values_.push_back(control.value);
        const QString name = QString::fromStdString(control.name);
        // Captures the index rather than a reference into values_, since later push_back calls may
        // move its elements.
        const auto changed = [this, i](int value) {
            values_[i] = value;
            apply_(controls_[i], value);
        };
        if (control.isSwitch) {
            auto* box = new QCheckBox(this);
            box->setObjectName(name);
            box->setChecked(control.value != 0);
            // A switch reaches apply_ as 1 or 0.
            connect(box, &QCheckBox::toggled, this, [changed](bool on) { changed(on ? 1 : 0); });
            form->addRow(name, box);
            continue;
        }
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(name);
        slider->setRange(control.min, control.max);
        slider->setSingleStep(control.step);
        // Set before the connect below, so building the dialog applies nothing to the camera.
        slider->setValue(control.value);
        auto* shown = new QLabel(QString::number(control.value), this);
        connect(slider, &QSlider::valueChanged, this, [changed, shown](int value) {
            shown->setNum(value);
            changed(value);
        });
        auto* row = new QHBoxLayout;
        row->addWidget(slider, 1);
        row->addWidget(shown);
        form->addRow(name, row);
    }
    // With no controls the form stays empty, and only this notice and the buttons show.
    if (controls_.empty()) outer->addWidget(new QLabel(tr("This camera offers no adjustable controls."), this));
    outer->addLayout(form);
    outer->addWidget(MakeOkCancel(*this));
}

PipeWireSourceDialog::~PipeWireSourceDialog() = default;

void PipeWireSourceDialog::reject() {
    // Only controls whose value moved are applied again, each with the value it had when the
    // dialog opened.
    for (std::size_t i = 0; i < controls_.size(); ++i)
        if (values_[i] != controls_[i].value) apply_(controls_[i], controls_[i].value);
    QDialog::reject();
}

}  // namespace capture
