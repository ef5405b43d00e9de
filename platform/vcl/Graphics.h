#pragma once

#include <cstdint>
#include <functional>

#include "vcl/Classes.h"

// Colours: 0x00BBGGRR, or a system colour when the top byte is 0x80.
using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
constexpr TColor clWindow = static_cast<TColor>(0x80000005);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

constexpr int DEFAULT_CHARSET = 1;

class TFont : public TPersistent {
public:
    TFont() = default;

    const AnsiString& Name() const { return name_; }
    void SetName(const AnsiString& name);
    // Negative: the character height in pixels without internal leading.
    int Height() const { return height_; }
    void SetHeight(int height);
    int Size() const;  // points on this screen
    void SetSize(int points);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles style);
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    int Charset() const { return charset_; }
    void SetCharset(int charset);

    void Assign(const TFont& other);
    // Told after every change; the control that owns the font redraws.
    std::function<void()> OnChange;

private:
    void Changed();

    AnsiString name_ = "MS Sans Serif";
    int height_ = -11;
    TFontStyles style_ = 0;
    TColor color_ = clWindowText;
    int charset_ = DEFAULT_CHARSET;
};

// Pixels per inch of the screen the program runs on.
int ScreenPixelsPerInch();
