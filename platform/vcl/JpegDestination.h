#pragma once

// libjpeg's output, into a vector the caller owns. The vector grows as libjpeg
// fills it and is never freed behind the caller's back, so an error that ends
// the encoding at any point leaves a vector to drop, not a stale pointer.

#include <cstdint>
#include <vector>

struct jpeg_compress_struct;

namespace jpeg {

// From jpeg_start_compress on, info writes into out (cleared first); out holds
// exactly the encoded bytes after jpeg_finish_compress. out must outlive the
// compression. A failure to grow it is libjpeg's out-of-memory error.
void WriteToVector(jpeg_compress_struct* info, std::vector<std::uint8_t>* out);

}  // namespace jpeg
