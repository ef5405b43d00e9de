#pragma once

#include <memory>

#include "vcl/Graphics.h"

class EJPEG : public Exception {
public:
    using Exception::Exception;
};

// A picture saved as a baseline JFIF file through libjpeg.
class TJPEGImage : public TPersistent {
public:
    TJPEGImage();
    ~TJPEGImage() override;

    int CompressionQuality() const { return quality_; }
    void SetCompressionQuality(int quality) { quality_ = quality; }
    // Takes its own copy of the bitmap's picture.
    void Assign(const TBitmap& bitmap);
    // Raises "Cannot create file %s" or "JPEG error #%d"; a file of that name is
    // replaced only by a complete new one, and an empty picture gives zero bytes.
    void SaveToFile(const AnsiString& fileName);

private:
    std::unique_ptr<TBitmap> picture_;
    int quality_ = 90;
};
