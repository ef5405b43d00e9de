#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <cstring>
#include <optional>
#include <string>

#include "files/RegularFile.h"
#include "image/BitmapReader.h"
#include "vcl/Controls.h"
#include "vcl/FileName.h"
#include "vcl/GraphicsPixels.h"
#include "vcl/QtBridge.h"
#include "win/DeviceContext.h"

namespace {

QImage::Format QtFormat(TPixelFormat format) {
    switch (format) {
        case pf24bit: return QImage::Format_BGR888;  // bytes blue, green, red; rows 4-byte aligned
        case pf8bit: return QImage::Format_Indexed8;
        case pf1bit: return QImage::Format_Mono;
        default: return QImage::Format_RGB32;
    }
}

void Reallocate(TBitmap::Pixels& pixels, TPixelFormat format) {
    if (pixels.width <= 0 || pixels.height <= 0) {
        pixels.image = QImage();
        return;
    }
    QImage image(pixels.width, pixels.height, QtFormat(format));
    if (image.isNull()) throw EOutOfResources("Out of system resources");
    if (pixels.image.isNull() || pixels.whiteOwed) {
        // Nothing to keep: the new canvas is white, painted when first used.
        pixels.image = image;
        pixels.whiteOwed = true;
        return;
    }
    image.fill(Qt::white);  // a new bitmap's canvas is white
    QPainter painter(&image);
    painter.drawImage(0, 0, pixels.image);
    painter.end();
    pixels.image = image;
}

}  // namespace

TBitmap::TBitmap() : pixels_(std::make_unique<Pixels>()) {}
TBitmap::~TBitmap() = default;

int TBitmap::Width() const { return pixels_->width; }
int TBitmap::Height() const { return pixels_->height; }

void TBitmap::SetWidth(int width) {
    if (width < 0) width = 0;
    if (width == pixels_->width) return;
    pixels_->width = width;
    Reallocate(*pixels_, pixelFormat_);
}

void TBitmap::SetHeight(int height) {
    if (height < 0) height = 0;
    if (height == pixels_->height) return;
    pixels_->height = height;
    Reallocate(*pixels_, pixelFormat_);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == pixelFormat_) return;
    pixelFormat_ = format;
    // 32 to 24 bits only drops every fourth byte, so it waits until someone
    // needs the 24-bit rows; every other conversion is made now.
    const bool deferred = pixels_->whiteOwed || (format == pf24bit && pixels_->image.format() == QImage::Format_RGB32);
    if (!pixels_->image.isNull() && !deferred) pixels_->image = pixels_->image.convertToFormat(QtFormat(format));
}

void TBitmap::Settle() const {
    QImage& image = pixels_->image;
    if (image.isNull()) return;
    if (pixels_->whiteOwed) {
        if (image.format() != QtFormat(pixelFormat_)) image = QImage(image.size(), QtFormat(pixelFormat_));
        if (image.isNull()) throw EOutOfResources("Out of system resources");
        image.fill(Qt::white);
        pixels_->whiteOwed = false;
    } else if (image.format() != QtFormat(pixelFormat_)) {
        image = image.convertToFormat(QtFormat(pixelFormat_));
    }
}

TBitmap::Pixels& TBitmap::Data() {
    Settle();
    return *pixels_;
}

const TBitmap::Pixels& TBitmap::Data() const {
    Settle();
    return *pixels_;
}

std::uint8_t* TBitmap::ScanLine(int y) {
    if (pixels_->image.isNull() || y < 0 || y >= pixels_->height) throw EInvalidOperation("Scan line index out of range");
    return Data().image.scanLine(y);
}

const std::uint8_t* TBitmap::ScanLine(int y) const {
    if (pixels_->image.isNull() || y < 0 || y >= pixels_->height) throw EInvalidOperation("Scan line index out of range");
    return Data().image.constScanLine(y);
}

int TBitmap::BytesPerScanLine() const { return pixels_->image.isNull() ? 0 : static_cast<int>(Data().image.bytesPerLine()); }

TCanvas* TBitmap::Canvas() {
    if (!canvas_) canvas_.reset(new TCanvas(this));
    return canvas_.get();
}

void TBitmap::Assign(const TBitmap& other) {
    if (&other == this) return;
    *pixels_ = *other.pixels_;  // implicitly shared: the copy is made on the first write
    pixelFormat_ = other.pixelFormat_;
}

TCanvas::TCanvas() = default;
TCanvas::~TCanvas() = default;

void TCanvas::CopyRect(const TRect& dest, TCanvas* source, const TRect& sourceRect) {
    // Both canvases need something to draw on, whatever the size of the copy.
    if (!source || (!source->bitmap_ && !source->dc_) || (!bitmap_ && !dc_)) throw EInvalidOperation("Canvas does not allow drawing");
    if (dest.Width() <= 0 || dest.Height() <= 0 || !bitmap_ || bitmap_->Empty()) return;  // drawing onto a window is not offered
    const QImage from = source->bitmap_ ? source->bitmap_->Data().image : win::ReadDeviceContext(source->dc_);
    if (from.isNull()) {
        if (source->bitmap_) return;  // an empty bitmap has nothing to give
        throw EInvalidOperation("Canvas does not allow drawing");
    }
    TBitmap::Pixels& held = bitmap_->StoredData();
    const QRect whole(0, 0, bitmap_->Width(), bitmap_->Height());
    const bool oneToOne = QRect(dest.Left, dest.Top, dest.Width(), dest.Height()) == whole &&
                          QRect(sourceRect.Left, sourceRect.Top, sourceRect.Width(), sourceRect.Height()) == from.rect();
    const bool plainFormat = from.format() == QImage::Format_RGB32 || from.format() == QImage::Format_BGR888;
    if (oneToOne && plainFormat && from.format() == held.image.format()) {
        // A source copy of the whole picture onto the whole bitmap gives the
        // source's bytes: the bitmap shares them until either is written.
        held.image = from;
        held.whiteOwed = false;
        return;
    }
    QPainter painter(&bitmap_->Data().image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRect(dest.Left, dest.Top, dest.Width(), dest.Height()), from,
                      QRect(sourceRect.Left, sourceRect.Top, sourceRect.Width(), sourceRect.Height()));
}

void TBitmap::LoadFromFile(const AnsiString& fileName) {
    files::RegularFile file;
    const std::optional<std::string> name = vcl::FileNameOf(fileName);
    if (!name || !file.Open(*name)) throw EFOpenError("Cannot open file " + fileName);
    // The headers first, then only the pixels they locate: a file far larger
    // than its headers say (or sparse) is never read whole.
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> pixels;
    if (!file.ReadAt(0, image::kHeadBytes, &head)) throw EReadError("Stream read error");
    image::DecodedBitmap decoded;
    try {
        if (!head.empty()) {
            const image::PixelSpan span = image::LocatePixels(head.data(), head.size());
            if (!file.ReadAt(span.offset, static_cast<std::size_t>(span.size), &pixels)) throw EReadError("Stream read error");
            decoded = image::DecodeBitmap(head.data(), head.size(), pixels.data(), pixels.size());
        }
    } catch (const image::BitmapError& error) {
        if (error.kind == image::BitmapError::Kind::ReadError) throw EReadError(AnsiString(error.message));
        throw EInvalidGraphic(AnsiString(error.message));
    }
    // Every depth arrives as 24-bit pixels, the form the threshold view works on.
    Pixels loaded;
    loaded.width = decoded.width;
    loaded.height = decoded.height;
    const std::size_t rowBytes = static_cast<std::size_t>(decoded.width) * 3;
    if (decoded.width > 0 && decoded.height > 0 && rowBytes % 4 == 0) {
        // The decoded rows already start on 4-byte boundaries: the image takes
        // the decoder's buffer instead of a copy of every row.
        auto buffer = std::make_unique<std::vector<std::uint8_t>>(std::move(decoded.bgr));
        loaded.image = QImage(
            buffer->data(), decoded.width, decoded.height, static_cast<qsizetype>(rowBytes), QImage::Format_BGR888,
            [](void* owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, buffer.get());
        if (loaded.image.isNull()) throw EOutOfResources("Out of system resources");
        buffer.release();  // the image frees it with its last copy
    } else if (decoded.width > 0 && decoded.height > 0) {
        loaded.image = QImage(decoded.width, decoded.height, QImage::Format_BGR888);
        if (loaded.image.isNull()) throw EOutOfResources("Out of system resources");
        for (int y = 0; y < decoded.height; ++y)
            std::memcpy(loaded.image.scanLine(y), decoded.bgr.data() + static_cast<std::size_t>(y) * decoded.width * 3,
                        static_cast<std::size_t>(decoded.width) * 3);
    } else {
        loaded.width = loaded.height = 0;
    }
    *pixels_ = std::move(loaded);
    pixelFormat_ = pf24bit;
}

TPicture::TPicture() : bitmap_(std::make_unique<TBitmap>()) {}
TPicture::~TPicture() = default;

void TPicture::LoadFromFile(const AnsiString& fileName) {
    const QString suffix = QFileInfo(vcl::ToQString(fileName)).suffix().toLower();
    if (suffix != QLatin1String("bmp")) throw EInvalidGraphic("Unknown picture file extension (." + AnsiString(suffix.toStdString()) + ")");
    auto loaded = std::make_unique<TBitmap>();
    loaded->LoadFromFile(fileName);  // a failed load leaves the picture as it was
    bitmap_ = std::move(loaded);
    if (OnChange) OnChange();
}

void TPicture::Assign(const TBitmap* bitmap) {
    auto copy = std::make_unique<TBitmap>();
    if (bitmap) copy->Assign(*bitmap);
    bitmap_ = std::move(copy);
    if (OnChange) OnChange();
}
