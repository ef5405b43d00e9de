/*
 * Builds a modal dialog that lists a V4L2 device's integer, boolean, menu and button controls,
 * grouped under their class headings, and writes each change to the device the moment it is made.
 * Build enumerates the controls, and MakeField reads each current value, keeps it as the original
 * and connects its widget to Apply. Apply writes the value and then calls Refresh, which queries
 * the flags of every control again and re-reads the values that may have moved. Widgets find their
 * control by its index into controls_. reject runs RestoreAll to write the originals back before
 * the dialog closes.
 */
#include "capture/drivers/v4l2/V4l2SourceDialog.h"

#include <algorithm>
#include <cstring>

#include <linux/videodev2.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "capture/DialogButtons.h"
#include "capture/drivers/v4l2/V4l2Device.h"

namespace capture {

namespace {

// Caps both the controls collected by enumeration and the private ids probed, so a driver that
// never ends its list cannot grow it without bound.
constexpr std::uint32_t kMaxControls = 1024;
// Caps the menu indexes queried for one control.
constexpr std::int32_t kMaxMenuItems = 256;

// strnlen reads at most capacity bytes, so a name that fills its whole fixed field with no
// terminating zero is still cut at the field's end.
QString TextOf(const std::uint8_t* bytes, std::size_t capacity) {
    const char* text = reinterpret_cast<const char*>(bytes);
    return QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, capacity))).trimmed();
}

// True only for the five types whose value fits one 32-bit integer and one widget.
bool Shown(std::uint32_t type) {
    switch (type) {
        case V4L2_CTRL_TYPE_INTEGER:
        case V4L2_CTRL_TYPE_BOOLEAN:
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU:
        case V4L2_CTRL_TYPE_BUTTON: return true;
        default:
            // 64-bit, string, bitmask and compound controls need the extended
            // interface and have no sensible slider or box here.
            return false;
    }
}

// Enumerates first by NEXT_CTRL. Each query returns the next control after the id it was given,
// and found.size() bounds the loop at kMaxControls.
std::vector<v4l2_queryctrl> QueryControls(const v4l2::Device& device) {
    std::vector<v4l2_queryctrl> found;
    v4l2_queryctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (found.size() < kMaxControls && device.QueryControl(&query) == 0) {
        // Ids only grow; a driver that repeats one would loop forever.
        if (!found.empty() && query.id <= found.back().id) break;
        found.push_back(query);
        const std::uint32_t last = query.id;
        query = v4l2_queryctrl{};
        // ORing the flag into the last id asks for the first control whose id is greater than it.
        query.id = last | V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    // The fallback probing runs only when enumeration yielded nothing at all.
    if (!found.empty()) return found;

    // Drivers without NEXT_CTRL: probe the standard range, then the private one.
    for (std::uint32_t id = V4L2_CID_BASE; id < V4L2_CID_LASTP1; ++id) {
        query = v4l2_queryctrl{};
        query.id = id;
        if (device.QueryControl(&query) == 0) found.push_back(query);
    }
    for (std::uint32_t id = V4L2_CID_PRIVATE_BASE; id < V4L2_CID_PRIVATE_BASE + kMaxControls; ++id) {
        query = v4l2_queryctrl{};
        query.id = id;
        // Unlike the standard range, the private range ends at the first id the driver refuses.
        if (device.QueryControl(&query) != 0) break;
        found.push_back(query);
    }
    return found;
}

// Rounds to the nearest multiple of step above minimum, within range. With min 0, max 10 and step
// 4, value 7 gives (7+2)/4*4 = 8, and value 10 gives 12, which is over the maximum and drops to 8.
// Long long keeps clamped - minimum from overflowing near the int32 limits.
std::int32_t Snap(std::int32_t value, std::int32_t minimum, std::int32_t maximum, std::int32_t step) {
    const long long stride = std::max<long long>(1, step);
    const long long clamped = std::clamp<long long>(value, minimum, maximum);
    long long snapped = minimum + (clamped - minimum + stride / 2) / stride * stride;
    if (snapped > maximum) snapped -= stride;
    return static_cast<std::int32_t>(std::max<long long>(snapped, minimum));
}

}  // namespace

// device_ is a reference, so the device must outlive the dialog. All widgets are made once, here.
V4l2SourceDialog::V4l2SourceDialog(v4l2::Device& device, QWidget* parent) : QDialog(parent), device_(device) {
    setWindowTitle(tr("Video Source"));
    setModal(true);
    Build();
}

V4l2SourceDialog::~V4l2SourceDialog() = default;

void V4l2SourceDialog::Build() {
    auto* outer = new QVBoxLayout(this);
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);

    // Holds the most recent class name until a shown control follows it. A class with nothing
    // shown under it is replaced by the next one and never appears.
    QString pendingHeading;
    for (const v4l2_queryctrl& query : QueryControls(device_)) {
        if ((query.flags & V4L2_CTRL_FLAG_DISABLED) != 0) continue;
        const QString name = TextOf(query.name, sizeof query.name);
        if (query.type == V4L2_CTRL_TYPE_CTRL_CLASS) {
            pendingHeading = name;
            continue;
        }
        if (!Shown(query.type)) continue;

        Control control;
        control.id = query.id;
        control.type = query.type;
        control.minimum = query.minimum;
        // Maximum is raised to at least minimum and step to at least 1, so the slider range and
        // Snap always get a non-empty range and a positive stride.
        control.maximum = std::max(query.minimum, query.maximum);
        control.step = std::max(1, query.step);
        control.flags = query.flags;
        control.name = name;
        // Pushed before MakeField because MakeField and its lambdas reach the control by index. It
        // is popped again when no field could be made.
        controls_.push_back(control);
        QWidget* field = MakeField(controls_.size() - 1);
        if (field == nullptr) {
            controls_.pop_back();
            continue;
        }

        // A class heading only appears once something is listed under it.
        if (!pendingHeading.isEmpty()) {
            auto* heading = new QLabel(pendingHeading, page);
            QFont bold = heading->font();
            bold.setBold(true);
            heading->setFont(bold);
            form->addRow(heading);
            pendingHeading.clear();
        }
        // A button carries its own name as its text, so it takes the whole row instead of a label
        // and field.
        if (control.type == V4L2_CTRL_TYPE_BUTTON) form->addRow(field);
        else form->addRow(new QLabel(name, page), field);
    }

    if (controls_.empty()) {
        // Nothing was added to the page, so it is deleted along with its form layout, and a notice
        // takes its place.
        delete page;
        outer->addWidget(new QLabel(tr("This device has no adjustable controls."), this));
    } else {
        auto* scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(page);
        // Asks for the page's full size plus a small margin, but no more than 800 by 480; beyond
        // that the scroll area scrolls.
        const QSize wanted = page->sizeHint();
        scroll->setMinimumWidth(std::min(wanted.width() + 24, 800));
        scroll->setMinimumHeight(std::min(wanted.height() + 4, 480));
        outer->addWidget(scroll);
    }

    outer->addWidget(MakeOkCancel(*this));  // Cancel reaches the overridden reject(), which restores
}

// An unreadable control (a button, a write-only control or a failed read) starts at its minimum.
// Returns nullptr for a menu with no items or an unknown type, and Build then drops the control.
QWidget* V4l2SourceDialog::MakeField(std::size_t index) {
    Control& control = controls_[index];
    std::int32_t value = 0;
    const bool readable = ReadValue(control, &value);
    if (!readable) value = control.minimum;
    // Only what we could read and may write can be put back on cancel.
    control.hasOriginal = readable && (control.flags & V4L2_CTRL_FLAG_READ_ONLY) == 0;
    control.original = value;

    QWidget* field = nullptr;
    switch (control.type) {
        case V4L2_CTRL_TYPE_INTEGER: {
            auto* row = new QWidget(this);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* slider = new QSlider(Qt::Horizontal, row);
            slider->setRange(control.minimum, control.maximum);
            slider->setSingleStep(control.step);
            const long long span = static_cast<long long>(control.maximum) - control.minimum;
            // The page step is a tenth of the span, rounded down to a multiple of step, but at
            // least one step. With 0 to 255 and step 1 it is 25; with span 240 and step 16, 24
            // rounds down to 16.
            slider->setPageStep(static_cast<int>(std::max<long long>(control.step, span / 10 / control.step * control.step)));
            slider->setMinimumWidth(200);
            slider->setValue(value);
            auto* label = new QLabel(QString::number(value), row);
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            const QFontMetrics metrics(label->font());
            // The label is sized for the wider of minimum and maximum, so it does not resize as
            // the value changes.
            label->setMinimumWidth(std::max(metrics.horizontalAdvance(QString::number(control.minimum)),
                                            metrics.horizontalAdvance(QString::number(control.maximum))));
            layout->addWidget(slider, 1);
            layout->addWidget(label);
            control.widget = slider;
            control.valueLabel = label;
            // A drag can land between steps. The value is snapped and set back with signals
            // blocked so that this handler does not run again, and the snapped value is applied.
            connect(slider, &QSlider::valueChanged, this, [this, index, slider, label](int moved) {
                const Control& c = controls_[index];
                const std::int32_t snapped = Snap(moved, c.minimum, c.maximum, c.step);
                if (snapped != moved) {
                    const QSignalBlocker block(slider);
                    slider->setValue(snapped);
                }
                label->setText(QString::number(snapped));
                Apply(index, snapped);
            });
            field = row;
            break;
        }
        case V4L2_CTRL_TYPE_BOOLEAN: {
            auto* box = new QCheckBox(this);
            box->setChecked(value != 0);
            control.widget = box;
            connect(box, &QCheckBox::toggled, this, [this, index](bool on) { Apply(index, on ? 1 : 0); });
            field = box;
            break;
        }
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU: {
            auto* combo = new QComboBox(this);
            // At most kMaxMenuItems indexes are queried, from max(0, minimum) to the lesser of
            // maximum and minimum + 255. Menu indexes are unsigned, so negatives are skipped.
            const std::int32_t last = static_cast<std::int32_t>(
                std::min<long long>(control.maximum, static_cast<long long>(control.minimum) + kMaxMenuItems - 1));
            for (std::int32_t item = std::max(0, control.minimum); item <= last; ++item) {
                v4l2_querymenu menu{};
                menu.id = control.id;
                menu.index = static_cast<std::uint32_t>(item);
                // Menus may have holes: indexes the driver refuses are left out.
                if (device_.QueryMenu(&menu) != 0) continue;
                const QString text = control.type == V4L2_CTRL_TYPE_MENU ? TextOf(menu.name, sizeof menu.name)
                                                                         : QString::number(static_cast<qlonglong>(menu.value));
                // The item data is the menu index. It is the value written to the device and what
                // findData looks up.
                combo->addItem(text, item);
            }
            if (combo->count() == 0) {
                delete combo;
                return nullptr;
            }
            // findData gives -1 for a value with no item, which leaves the combo with no
            // selection. The handler below ignores position -1.
            combo->setCurrentIndex(combo->findData(value));
            control.widget = combo;
            connect(combo, &QComboBox::currentIndexChanged, this, [this, index, combo](int position) {
                if (position >= 0) Apply(index, combo->itemData(position).toInt());
            });
            field = combo;
            break;
        }
        case V4L2_CTRL_TYPE_BUTTON: {
            auto* button = new QPushButton(control.name, this);
            // Keeps Enter in the dialog from pressing the control when the button has focus.
            button->setAutoDefault(false);
            control.widget = button;
            // A button control acts on any write; the value is ignored.
            connect(button, &QPushButton::clicked, this, [this, index] { Apply(index, 0); });
            field = button;
            break;
        }
        default: return nullptr;
    }

    control.widget->setObjectName(control.name);
    UpdateEnabled(control);
    return field;
}

// Buttons and write-only controls report false without asking the device.
bool V4l2SourceDialog::ReadValue(const Control& control, std::int32_t* value) const {
    if (control.type == V4L2_CTRL_TYPE_BUTTON || (control.flags & V4L2_CTRL_FLAG_WRITE_ONLY) != 0) return false;
    return device_.GetControl(control.id, value) == 0;
}

// Read-only, grabbed or inactive each disable the widget, but only inactive dims the value label.
// The tooltip gives the first reason in that order, and an empty tip clears an earlier one.
void V4l2SourceDialog::UpdateEnabled(Control& control) {
    const bool readOnly = (control.flags & V4L2_CTRL_FLAG_READ_ONLY) != 0;
    const bool grabbed = (control.flags & V4L2_CTRL_FLAG_GRABBED) != 0;
    const bool inactive = (control.flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
    control.widget->setEnabled(!readOnly && !grabbed && !inactive);
    if (control.valueLabel != nullptr) control.valueLabel->setEnabled(!inactive);
    QString tip;
    if (readOnly) tip = tr("Set by the device; it cannot be changed here.");
    else if (grabbed) tip = tr("In use; it cannot be changed at the moment.");
    else if (inactive) tip = tr("Has no effect with the current settings.");
    control.widget->setToolTip(tip);
}

void V4l2SourceDialog::Show(Control& control, std::int32_t value) {
    // Signals are blocked so that showing a value read from the device does not reach Apply and
    // write it back. Buttons have no branch and are left as they are.
    const QSignalBlocker block(control.widget);
    if (auto* slider = qobject_cast<QSlider*>(control.widget)) {
        slider->setValue(value);
        if (control.valueLabel != nullptr) control.valueLabel->setText(QString::number(value));
    } else if (auto* box = qobject_cast<QCheckBox*>(control.widget)) {
        box->setChecked(value != 0);
    } else if (auto* combo = qobject_cast<QComboBox*>(control.widget)) {
        combo->setCurrentIndex(combo->findData(value));
    }
}

void V4l2SourceDialog::Apply(std::size_t index, std::int32_t value) {
    const bool failed = device_.SetControl(controls_[index].id, value) != 0;
    // A refused change shows the value that is really in effect.
    Refresh(index, failed);
}

// Changing one control can switch others on or off (an automatic mode and its
// manual value) or change their values, so look at all of them again.
void V4l2SourceDialog::Refresh(std::size_t changed, bool rereadChanged) {
    // The UPDATE flag means writing this control can change the values of others, so every other
    // control is re-read.
    const bool othersMayChange = (controls_[changed].flags & V4L2_CTRL_FLAG_UPDATE) != 0;
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        Control& control = controls_[i];
        v4l2_queryctrl query{};
        query.id = control.id;
        bool flagsChanged = false;
        // If the query fails, the old flags are kept. A control whose flags changed is re-read
        // even without UPDATE.
        if (device_.QueryControl(&query) == 0 && query.flags != control.flags) {
            control.flags = query.flags;
            flagsChanged = true;
        }
        UpdateEnabled(control);
        const bool reread = i == changed ? rereadChanged : othersMayChange || flagsChanged;
        std::int32_t value = 0;
        if (reread && ReadValue(control, &value)) Show(control, value);
    }
}

void V4l2SourceDialog::RestoreAll() {
    // The write is skipped when a read shows the original is already in effect. Controls with no
    // restorable original are skipped entirely.
    const auto restore = [this](const Control& control) {
        if (!control.hasOriginal) return;
        std::int32_t now = 0;
        if (ReadValue(control, &now) && now == control.original) return;
        device_.SetControl(control.id, control.original);
    };
    // Automatic modes come before their manual values in id order. Backwards
    // first writes manual values before a mode is switched back on; the
    // forward pass then catches what a mode still in force refused.
    std::for_each(controls_.rbegin(), controls_.rend(), restore);
    std::for_each(controls_.begin(), controls_.end(), restore);
}

void V4l2SourceDialog::reject() {
    // The originals are back on the device before the base class closes the dialog and reports
    // rejection.
    RestoreAll();
    QDialog::reject();
}

}  // namespace capture
