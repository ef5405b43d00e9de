#pragma once

// Platform-internal: the names a screen reader reads for controls that show no
// caption of their own.

class TWinControl;

namespace vcl {

// Names each edit box and scroll bar below parent, at any depth, by the label
// in front of it, as a sighted user reads the form: the nearest label to its
// left on the same line, with no captioned control in between. The first of
// them in the layout's order becomes the label's buddy as well. Runs once the
// layout is read; a control without such a label keeps Qt's own name.
void NameControlsByLabels(TWinControl& parent);

}  // namespace vcl
