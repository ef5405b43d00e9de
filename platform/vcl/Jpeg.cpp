#include "vcl/Jpeg.h"

#include <QLoggingCategory>
#include <QString>
#include <cerrno>
#include <csetjmp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/ReplacingFile.h"
#include "image/JpegErrors.h"
#include "vcl/FileName.h"
#include "vcl/GraphicsPixels.h"
#include "vcl/JpegDestination.h"

namespace {

Q_LOGGING_CATEGORY(lcJpeg, "vcl.jpeg")

// How libjpeg is to read the rows of a 24-bit bitmap as it holds them: a
// bitmap just copied from the screen still has its 32-bit rows, whose fourth
// byte the conversion to 24 bits would only drop.
J_COLOR_SPACE InputSpace(const QImage& image, int* components) {
    if (image.format() == QImage::Format_RGB32) {
        *components = 4;
        return Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    }
    *components = 3;
    return JCS_EXT_BGR;  // the bitmap's bytes are blue, green, red
}

// Returns 0 on success, else libjpeg's message number, which is raised once
// libjpeg's frames are gone. Warnings are dropped.
int Encode(const QImage& image, int quality, std::vector<std::uint8_t>& out) {
    jpeg_compress_struct info{};
    image::JpegErrors errors;
    info.err = image::UseJpegErrors(errors, image::JpegWarnings::Ignore);
    if (setjmp(errors.escape)) {
        const int code = errors.manager.msg_code;
        jpeg_destroy_compress(&info);
        return code == 0 ? -1 : code;
    }
    jpeg_create_compress(&info);
    jpeg::WriteToVector(&info, &out);
    info.image_width = static_cast<JDIMENSION>(image.width());
    info.image_height = static_cast<JDIMENSION>(image.height());
    info.in_color_space = InputSpace(image, &info.input_components);
    jpeg_set_defaults(&info);
    info.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return 0;
}

}  // namespace

TJPEGImage::TJPEGImage() : picture_(std::make_unique<TBitmap>()) {}
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(const TBitmap& bitmap) {
    picture_->Assign(bitmap);
    picture_->SetPixelFormat(pf24bit);
}

void TJPEGImage::SaveToFile(const AnsiString& fileName) {
    files::ReplacingFile file;
    const std::optional<std::string> name = vcl::FileNameOf(fileName);
    if (!name || !file.Create(*name)) {
        if (name && !file.RefusedLink().empty())
            qCWarning(lcJpeg).noquote() << QStringLiteral("\"%1\" not written: %2")
                                               .arg(QString::fromLocal8Bit(fileName.c_str()),
                                                    QString::fromStdString(file.CreateFailure(EACCES)));
        throw EFCreateError(AnsiString("Cannot create file ") + fileName);
    }
    std::vector<std::uint8_t> encoded;
    if (!picture_->Empty()) {
        // The rows as copied from the screen where they are still 32-bit (see InputSpace).
        const TBitmap::Pixels& stored = std::as_const(*picture_).StoredData();
        const QImage& pixels = stored.image.format() == QImage::Format_RGB32 && !stored.whiteOwed ? stored.image : picture_->Data().image;
        if (const int code = Encode(pixels, quality_, encoded); code != 0) {
            throw EJPEG(AnsiString("JPEG error #" + std::to_string(code)));
        }
    }
    if (!file.Write(encoded.data(), encoded.size()) || !file.Commit()) throw EWriteError("Stream write error");
}
