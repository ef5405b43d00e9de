#include "capture/recording/jpeg/MotionJpegEncoder.h"

#include <algorithm>
#include <csetjmp>
#include <new>

#include "image/JpegErrors.h"
// After libjpeg's own header, which it needs.
#include <jerror.h>

#include "capture/recording/AviFileWriter.h"

// libjpeg's own builder of length-limited Huffman codes from symbol counts, the
// one its table fitting uses. Exported by every libjpeg since version 6, though
// its header is the library's private one.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace capture {
namespace {

// The quantiser for a quality: MPEG-1's intra matrix (natural order) scaled by
// the quality's qscale / 8, the DC step fixed at 8, one table for all three
// components, as the recorder's files always had, but with the AC steps 8 %
// coarser: libjpeg rounds a coefficient to the nearest step where the earlier
// encoder rounded toward zero, and the finer steps only spent bits on the
// sensor's grain. At the same quality the pictures stay at least as close to
// their source (PSNR) as before, at under 1.25 times the bytes.
// clang-format off
constexpr unsigned int kIntraMatrix[64] = {
     8, 16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83,
};
// clang-format on

void SetQuantiser(jpeg_compress_struct& info, int quality) {
    const unsigned int qscale = static_cast<unsigned int>(MotionJpegQscale(quality));
    unsigned int table[64];
    table[0] = 8;
    for (int k = 1; k < 64; ++k) table[k] = std::max(1u, kIntraMatrix[k] * qscale * 27 / 200);  // 1.08 / 8
    jpeg_add_quant_table(&info, 0, table, 100, TRUE);                                           // capped at 255, as baseline JPEG needs
    for (int c = 0; c < info.num_components; ++c) info.comp_info[c].quant_tbl_no = 0;
}

// A fitted table codes only the symbols its frame had. Refitted from its own
// code lengths with every other symbol a baseline frame can use given the
// least count, it codes them all and keeps the fitted lengths nearly as they were.
void CompleteTable(jpeg_compress_struct& info, JHUFF_TBL* table, bool dc) {
    if (table == nullptr) return;
    constexpr int kScale = 24;  // a present symbol's count dwarfs an absent one's
    long counts[257] = {};
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int n = 0; n < table->bits[length]; ++n, ++k) counts[table->huffval[k]] = 1L << (kScale - length);
    }
    auto atLeastOne = [&](int symbol) { counts[symbol] = std::max(counts[symbol], 1L); };
    if (dc) {
        for (int size = 0; size <= 11; ++size) atLeastOne(size);
    } else {
        atLeastOne(0x00);  // end of block
        atLeastOne(0xF0);  // sixteen zeros
        for (int run = 0; run < 16; ++run) {
            for (int size = 1; size <= 10; ++size) atLeastOne(run << 4 | size);
        }
    }
    jpeg_gen_optimal_table(&info, table, counts);
}

}  // namespace

struct MotionJpegEncoder::State {
    jpeg_compress_struct info{};
    image::JpegErrors errors;
    jpeg_destination_mgr destination{};
    std::vector<std::uint8_t>* out = nullptr;
    bool created = false;
    bool fitted = false;  // the kept tables are complete and may be used
    int sinceFit = 0;

    ~State() {
        if (created) jpeg_destroy_compress(&info);
    }

    // The compressed bytes go into out, which doubles when full. Nothing may
    // be thrown through libjpeg: no memory ends the frame as libjpeg's own errors do.
    static void Resize(j_compress_ptr info, std::size_t size, std::size_t used) {
        auto* state = static_cast<State*>(info->client_data);
        std::vector<std::uint8_t>& out = *state->out;
        try {
            out.resize(size);
        } catch (const std::bad_alloc&) {
            ERREXIT(info, JERR_OUT_OF_MEMORY);
        }
        state->destination.next_output_byte = out.data() + used;
        state->destination.free_in_buffer = out.size() - used;
    }
    static void Start(j_compress_ptr info) {
        const std::size_t guess = static_cast<std::size_t>(info->image_width) * info->image_height / 2;
        Resize(info, std::max<std::size_t>({static_cast<State*>(info->client_data)->out->capacity(), 64 * 1024, guess}), 0);
    }
    static boolean Grow(j_compress_ptr info) {
        const std::size_t used = static_cast<State*>(info->client_data)->out->size();
        Resize(info, used * 2, used);
        return TRUE;
    }
    static void Term(j_compress_ptr info) {
        auto* state = static_cast<State*>(info->client_data);
        state->out->resize(state->out->size() - state->destination.free_in_buffer);
    }
};

MotionJpegEncoder::MotionJpegEncoder() : state_(std::make_unique<State>()) {}
MotionJpegEncoder::~MotionJpegEncoder() = default;

bool MotionJpegEncoder::Open(int width, int height, int quality) {
    State& s = *state_;
    jpeg_compress_struct& info = s.info;
    // Warnings are of no use to a recording; an error ends the frame.
    info.err = image::UseJpegErrors(s.errors, image::JpegWarnings::Ignore);
    if (setjmp(s.errors.escape)) {
        error_ = s.errors.message;
        return false;
    }
    jpeg_create_compress(&info);
    s.created = true;
    info.client_data = &s;
    s.destination.init_destination = State::Start;
    s.destination.empty_output_buffer = State::Grow;
    s.destination.term_destination = State::Term;
    info.dest = &s.destination;
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);  // YCbCr, the luma sampled 2 x 2: 4:2:0
    SetQuantiser(info, quality);
    info.dct_method = JDCT_ISLOW;
    return true;
}

bool MotionJpegEncoder::Encode(const std::uint8_t* bgr, int rowBytes, std::vector<std::uint8_t>& out) {
    State& s = *state_;
    if (!s.created) {
        error_ = "the encoder is not open";
        return false;
    }
    jpeg_compress_struct& info = s.info;
    s.out = &out;
    const bool refit = !s.fitted || s.sinceFit >= kRefitEvery;
    if (setjmp(s.errors.escape)) {
        jpeg_abort_compress(&info);
        if (refit) s.fitted = false;
        error_ = s.errors.message;
        return false;
    }
    info.optimize_coding = refit ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    JSAMPROW rows[16];
    while (info.next_scanline < info.image_height) {
        const JDIMENSION first = info.next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, info.image_height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = const_cast<JSAMPROW>(bgr + static_cast<std::size_t>(first + i) * rowBytes);
        jpeg_write_scanlines(&info, rows, count);
    }
    jpeg_finish_compress(&info);
    if (refit) {
        for (int t = 0; t < 2; ++t) {
            CompleteTable(info, info.dc_huff_tbl_ptrs[t], true);
            CompleteTable(info, info.ac_huff_tbl_ptrs[t], false);
        }
        s.fitted = true;
        s.sinceFit = 0;
    }
    ++s.sinceFit;
    return true;
}

}  // namespace capture
