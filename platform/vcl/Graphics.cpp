/*
 * Gives the screen's pixel density and the font's setters. Each setter stores a new value and
 * calls OnChange through Changed only when the value differs.
 */
#include "vcl/Graphics.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

int ScreenPixelsPerInch() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen this falls back to 96; otherwise the logical density is rounded, so
    // 95.6 gives 96.
    return screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
}

void TFont::SetName(const AnsiString& name) {
    if (name_ == name) return;
    name_ = name;
    Changed();
}

void TFont::SetHeight(int height) {
    if (height_ == height) return;
    height_ = height;
    Changed();
}

void TFont::SetStyle(TFontStyles style) {
    if (style_ == style) return;
    style_ = style;
    Changed();
}

void TFont::SetColor(TColor color) {
    if (color_ == color) return;
    color_ = color;
    Changed();
}

// Unlike the setters, Assign notifies once even when nothing differs.
void TFont::Assign(const TFont& other) {
    name_ = other.name_;
    height_ = other.height_;
    style_ = other.style_;
    color_ = other.color_;
    Changed();
}

void TFont::Changed() {
    if (OnChange) OnChange();
}
