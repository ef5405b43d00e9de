#pragma once

// Platform-internal: how the class library's values look to Qt.

#include <QColor>
#include <QFont>
#include <QString>

#include "text/CodePage.h"
#include "vcl/Classes.h"
#include "vcl/Graphics.h"

namespace vcl {

QColor ToQColor(TColor color);
// The font as Qt draws it: "MS Sans Serif" becomes the machine's sans-serif
// face, with a chosen face for the Chinese characters it lacks.
QFont ToQFont(const TFont& font);
// The text height (ascent + descent) of a font, in pixels.
int TextHeight(const TFont& font);
inline QString ToQString(const AnsiString& text) { return text::FromAnsi(text.Bytes()); }
TColor ParseColor(const TFormValue& value);

// Runs an event handler as the application runs every handler: an exception
// that escapes it is shown in the error box and goes no further.
void DispatchEvent(const TNotifyEvent& handler, TObject* sender);

}  // namespace vcl
