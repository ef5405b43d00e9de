/*
 * Names edit boxes and scroll bars after the label to their left, for screen readers.
 * NameControlsByLabels walks the control tree recursively. LabelInFront looks only at siblings in
 * the same parent.
 */
#include "vcl/LabelNames.h"

#include <QLabel>
#include <QWidget>

#include "vcl/QtBridge.h"
#include "vcl/StdCtrls.h"

namespace vcl {
namespace {

bool ReadByItsLabel(const TControl& control) { return dynamic_cast<const TEdit*>(&control) || dynamic_cast<const TScrollBar*>(&control); }

// Rows overlap when each starts above the other's bottom. Tops 10 and 20 with height 15 overlap,
// since 10 < 35 and 20 < 25; edges that only touch do not.
bool OnOneLine(const TControl& a, const TControl& b) { return a.Top() < b.Top() + b.Height() && b.Top() < a.Top() + a.Height(); }

// A label, a button, a group box: anything that shows its caption stops a
// label from reaching the controls behind it.
bool ShowsCaption(const TControl& control) { return control.Visible() && !ReadByItsLabel(control) && control.Caption().Length() > 0; }

const TLabel* LabelInFront(const TWinControl& parent, const TControl& control) {
    const TControl* nearest = nullptr;
    for (int i = 0; i < parent.ControlCount(); ++i) {
        const TControl* other = parent.Controls(i);
        // Anything at or right of the control's left edge is skipped; the nearest is the captioned
        // sibling with the greatest Left.
        if (other == &control || !ShowsCaption(*other) || !OnOneLine(*other, control) || other->Left() >= control.Left()) continue;
        if (!nearest || other->Left() > nearest->Left()) nearest = other;
    }
    // A nearer button or group box beats a label further left; the cast then gives null and
    // nothing is named.
    return dynamic_cast<const TLabel*>(nearest);
}

}  // namespace

void NameControlsByLabels(TWinControl& parent) {
    for (int i = 0; i < parent.ControlCount(); ++i) {
        TControl* control = parent.Controls(i);
        // Edit boxes and scroll bars are not descended into, even when they are containers.
        if (auto* container = dynamic_cast<TWinControl*>(control); container && !ReadByItsLabel(*control)) NameControlsByLabels(*container);
        if (!ReadByItsLabel(*control)) continue;
        const TLabel* label = LabelInFront(parent, *control);
        if (!label) continue;
        control->Widget()->setAccessibleName(ToQString(label->Caption()));
        auto* shown = static_cast<QLabel*>(label->Widget());
        // An existing buddy is kept, so a label in front of several controls stays tied to the
        // first one visited.
        if (!shown->buddy()) shown->setBuddy(control->Widget());
    }
}

}  // namespace vcl
