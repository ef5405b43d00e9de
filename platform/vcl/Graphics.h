#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "vcl/Classes.h"
#include "vcl/SysUtils.h"
#include "win/Windows.h"

// Colours: 0x00BBGGRR, or a system colour when the top byte is 0x80.
using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
constexpr TColor clWindow = static_cast<TColor>(0x80000005);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

class TFont : public TPersistent {
public:
    TFont() = default;

    const AnsiString& Name() const { return name_; }
    void SetName(const AnsiString& name);
    // Negative: the character height in pixels without internal leading.
    int Height() const { return height_; }
    void SetHeight(int height);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles style);
    TColor Color() const { return color_; }
    void SetColor(TColor color);

    void Assign(const TFont& other);
    // Told after every change; the control that owns the font redraws.
    std::function<void()> OnChange;

private:
    void Changed();

    AnsiString name_ = "MS Sans Serif";
    int height_ = -11;
    TFontStyles style_ = 0;
    TColor color_ = clWindowText;
};

// Pixels per inch of the screen the program runs on.
int ScreenPixelsPerInch();

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

class TBitmap;

// Draws on a bitmap, or reads a window's pixels through a device context.
class TCanvas : public TPersistent {
public:
    TCanvas();
    ~TCanvas() override;

    HDC Handle() const { return dc_; }
    // Binds the canvas to a device context (zero unbinds it).
    void SetHandle(HDC dc) { dc_ = dc; }
    // Copies source's rect into dest one to one, with the plain source copy.
    // Raises "Canvas does not allow drawing" when either canvas has nothing to draw on.
    void CopyRect(const TRect& dest, TCanvas* source, const TRect& sourceRect);

private:
    friend class TBitmap;
    explicit TCanvas(TBitmap* bitmap) : bitmap_(bitmap) {}
    HDC dc_ = nullptr;
    TBitmap* bitmap_ = nullptr;
};

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

// A picture in memory with rows reached by scan line; a new one is empty.
class TBitmap : public TPersistent {
public:
    TBitmap();
    ~TBitmap() override;

    int Width() const;
    int Height() const;
    void SetWidth(int width);
    void SetHeight(int height);
    bool Empty() const { return Width() == 0 || Height() == 0; }
    TPixelFormat PixelFormat() const { return pixelFormat_; }
    // Converts the pixels; pf24bit gives rows of blue, green, red bytes.
    void SetPixelFormat(TPixelFormat format);
    // The first byte of row y, row 0 at the top; rows start on 4-byte boundaries.
    std::uint8_t* ScanLine(int y);
    const std::uint8_t* ScanLine(int y) const;
    int BytesPerScanLine() const;
    TCanvas* Canvas();
    void Assign(const TBitmap& other);
    // Reads a Windows bitmap file; a zero-length file gives an empty bitmap.
    // Raises "Cannot open file %s", "Stream read error" or "Bitmap image is not valid".
    void LoadFromFile(const AnsiString& fileName);

    struct Pixels;  // platform-internal
    // The pixels in the bitmap's pixel format.
    Pixels& Data();
    const Pixels& Data() const;
    // The pixels as held, which may still be 32-bit for a 24-bit bitmap: the
    // conversion is made on the first access that needs 24-bit rows, so a
    // reader that takes either (the JPEG encoder) never waits for it.
    const Pixels& StoredData() const { return *pixels_; }
    Pixels& StoredData() { return *pixels_; }

private:
    void Settle() const;
    std::unique_ptr<Pixels> pixels_;
    TPixelFormat pixelFormat_ = pfDevice;
    std::unique_ptr<TCanvas> canvas_;
};

class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// Holds one picture; for this program always a bitmap.
class TPicture : public TPersistent {
public:
    TPicture();
    ~TPicture() override;
    // The picture taken as a bitmap (made empty when there is none).
    TBitmap* Bitmap() { return bitmap_.get(); }
    // The reader is chosen by the file name's extension.
    void LoadFromFile(const AnsiString& fileName);
    // Takes its own copy of the bitmap; null leaves the picture empty.
    void Assign(const TBitmap* bitmap);
    std::function<void()> OnChange;

private:
    std::unique_ptr<TBitmap> bitmap_;
};
