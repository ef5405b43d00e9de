#include "vcl/JpegDestination.h"

#include <cstddef>
#include <cstdio>
#include <new>
// libjpeg's headers need size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace jpeg {
namespace {

// A panel's picture usually fits; each growth doubles.
constexpr std::size_t kFirstBlockBytes = 64 * 1024;

struct Destination {
    jpeg_destination_mgr manager;  // first, so that libjpeg's pointer is ours
    std::vector<std::uint8_t>* out;
};

Destination* Of(j_compress_ptr info) { return reinterpret_cast<Destination*>(info->dest); }

// Makes room for size bytes and points libjpeg past the used ones. Allocation
// failures become libjpeg's own error: nothing may be thrown through its frames.
void Resize(j_compress_ptr info, std::size_t used, std::size_t size) {
    std::vector<std::uint8_t>& out = *Of(info)->out;
    try {
        out.resize(size);
    } catch (const std::bad_alloc&) {
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    }
    Of(info)->manager.next_output_byte = out.data() + used;
    Of(info)->manager.free_in_buffer = size - used;
}

void Start(j_compress_ptr info) {
    Of(info)->out->clear();
    Resize(info, 0, kFirstBlockBytes);
}

// Called only when the whole vector is full.
boolean Grow(j_compress_ptr info) {
    const std::size_t used = Of(info)->out->size();
    Resize(info, used, used * 2);
    return TRUE;
}

void Finish(j_compress_ptr info) {
    std::vector<std::uint8_t>& out = *Of(info)->out;
    out.resize(out.size() - Of(info)->manager.free_in_buffer);
}

}  // namespace

void WriteToVector(jpeg_compress_struct* info, std::vector<std::uint8_t>* out) {
    // In libjpeg's permanent pool, so that jpeg_destroy_compress frees it.
    if (!info->dest)
        info->dest = static_cast<jpeg_destination_mgr*>(
            (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(Destination)));
    Destination* destination = Of(info);
    destination->manager.init_destination = Start;
    destination->manager.empty_output_buffer = Grow;
    destination->manager.term_destination = Finish;
    destination->out = out;
}

}  // namespace jpeg
