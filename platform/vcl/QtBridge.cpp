/*
 * Converts the class library's colours, fonts and layout colour values into Qt's terms, reading
 * system colours from the application palette.
 */
#include "vcl/QtBridge.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPalette>
#include <cstdlib>

#include "vcl/SysUtils.h"

namespace vcl {

QColor ToQColor(TColor color) {
    const auto bits = static_cast<std::uint32_t>(color);
    // A top byte of 0x80 marks a system colour. clWindow, clWindowText and clBtnFace map to their
    // own palette roles, and any other index falls back to the window colour.
    if ((bits & 0xFF000000u) == 0x80000000u) {
        const QPalette palette = QApplication::palette();
        switch (bits & 0xFFu) {
            case 0x05: return palette.color(QPalette::Base);
            case 0x08: return palette.color(QPalette::WindowText);
            case 0x0F: return palette.color(QPalette::Button);
            default: return palette.color(QPalette::Window);
        }
    }
    // Otherwise the low three bytes are red, green and blue, so 0x0000FF is pure red. Any other
    // top byte is ignored.
    return QColor(bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF);
}

QFont ToQFont(const TFont& font) {
    QString family = ToQString(font.Name());
    if (family == QLatin1String("MS Sans Serif")) family = QStringLiteral("DejaVu Sans");
    QFont q;
    // The captions are Traditional Chinese: this face draws them with dark,
    // sharp strokes at 11 to 16 pixels, where the machine's default CJK face is grey.
    q.setFamilies({family, QStringLiteral("WenQuanYi Micro Hei")});
    q.setStyleHint(QFont::SansSerif);
    // The sign of Height is dropped and zero becomes 1 pixel, so the default -11 draws at 11
    // pixels.
    q.setPixelSize(std::max(1, std::abs(font.Height())));
    q.setBold(font.Style() & fsBold);
    q.setItalic(font.Style() & fsItalic);
    q.setUnderline(font.Style() & fsUnderline);
    q.setStrikeOut(font.Style() & fsStrikeOut);
    return q;
}

int TextHeight(const TFont& font) { return QFontMetrics(ToQFont(font)).height(); }

// A layout value is either a raw integer, taken bit for bit, or one of five colour names. Anything
// else, an unknown name included, raises EReadError.
TColor ParseColor(const TFormValue& value) {
    if (value.kind == TFormValue::Kind::Integer) return static_cast<TColor>(value.integer);
    if (value.kind == TFormValue::Kind::Identifier) {
        const std::string& name = value.identifier;
        if (name == "clBtnFace") return clBtnFace;
        if (name == "clWindowText") return clWindowText;
        if (name == "clWindow") return clWindow;
        if (name == "clBlack") return clBlack;
        if (name == "clWhite") return clWhite;
    }
    throw EReadError("Invalid property value");
}

}  // namespace vcl
