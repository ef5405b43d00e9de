/*
 * Drives the AVI writer directly with generated frames and checks the resulting files through the
 * installed video tools: exact pixels and orientation, frame counts, declared rates, and quality
 * against size. Each test opens a file with Out, so the fixture owns the descriptor. The test then
 * passes that descriptor to AviWriter::Open, writes with WriteFrame, RepeatFrame or
 * Prepare/WritePrepared, and ends with Close. The fixture's TearDown closes the descriptors
 * afterwards. Other tests cover the FrameWriterThread ordering, refusals on bad input, a full
 * disk, and an index that no longer fits once fallocate is unavailable.
 */
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/CaptureSettings.h"
#include "capture/Frame.h"
#include "capture/drivers/PatternDriver.h"
#include "capture/recording/AviWriter.h"
#include "capture/recording/FrameWriterThread.h"
#include "capture/recording/Recording.h"
#include "support/InstalledTools.h"
#include "support/RecordedVideo.h"

namespace {

using capture::AviWriter;
using capture::Frame;
using capture::FrameRate;
using Codec = capture::CompressionSettings::Codec;

// The writer on its own, with frames made here.
class AviWriterTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // Every descriptor handed out by Out is closed here, after the writer is gone, including ones
    // reused across several opens in one test.
    void TearDown() override {
        for (int fd : fds_) ::close(fd);
    }
    std::string Path(const char* name) const { return QDir(dir_.path()).filePath(QString::fromUtf8(name)).toStdString(); }
    // A new empty file for the writer, open until the test ends; -1 where none can be made.
    int Out(const std::string& path) {
        // O_TRUNC lets tests reuse a name such as x.avi or q.avi and still hand the writer an
        // empty file each time.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }
    QTemporaryDir dir_;
    std::vector<int> fds_;
};

// Every pixel different, so that a flipped, shifted or mis-padded row shows.
Frame Gradient(int width, int height, int seed) {
    Frame frame;
    frame.Resize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Each pixel is three bytes, so x selects byte 3x of the row; values wrap modulo 256,
            // so wide frames repeat the pattern rather than overflow.
            std::uint8_t* p = frame.Row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x + seed);
            p[1] = static_cast<std::uint8_t>(y * 3);
            p[2] = static_cast<std::uint8_t>(x ^ y);
        }
    // A nonzero sequence number that differs per seed, so seed 0 gives 1.
    frame.sequence = static_cast<std::uint64_t>(seed) + 1;
    return frame;
}

TEST_F(AviWriterTest, UncompressedFramesOfAnOddSizeComeBackExactAndUpright) {
    ASSERT_TRUE(VideoToolsInstalled());
    const std::string file = Path("odd.avi");
    AviWriter writer;
    // A period of 66667 µs is 15 fps rounded to whole microseconds; the probe below expects the
    // writer to declare 15/1, not 1000000/66667.
    ASSERT_TRUE(writer.Open(Out(file), 161, 37, FrameRate{1000000, 66667}, Codec::Uncompressed, 75)) << writer.Error();
    const Frame a = Gradient(161, 37, 0);
    const Frame b = Gradient(161, 37, 50);
    ASSERT_TRUE(writer.WriteFrame(a));
    ASSERT_TRUE(writer.RepeatFrame());
    ASSERT_TRUE(writer.WriteFrame(b));
    // A repeat counts as a written frame: two real frames plus one repeat make 3.
    EXPECT_EQ(writer.FramesWritten(), 3);
    ASSERT_TRUE(writer.Close()) << writer.Error();

    const auto probe = ProbeVideo(file);
    EXPECT_EQ(probe.count("r_frame_rate") ? probe.at("r_frame_rate") : "", "15/1");
    EXPECT_EQ(VideoField(probe, "nb_frames"), 3);
    const std::vector<Frame> frames = DecodeVideo(file, 161, 37);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bgr, a.bgr);
    EXPECT_EQ(frames[1].bgr, a.bgr);
    EXPECT_EQ(frames[2].bgr, b.bgr);
}

// A frame is copied once, into the file's own layout, in a buffer the writer
// takes back once the muxer lets go of it.
TEST_F(AviWriterTest, PreparedFramesAreLaidOutAsTheFileWantsThemInPooledBuffers) {
    // 161 pixels × 3 bytes = 483 bytes per row; uncompressed AVI rows are padded up to a multiple
    // of four (484) and stored bottom-up, while the Motion JPEG input stays top-down at 483.
    const struct {
        Codec codec;
        bool bottomUp;
        std::size_t rowBytes;
    } table[] = {{Codec::Uncompressed, true, 484}, {Codec::MotionJpeg, false, 483}};
    for (const auto& row : table) {
        AviWriter writer;
        ASSERT_TRUE(writer.Open(Out(Path("pool.avi")), 161, 37, FrameRate{10, 1}, row.codec, 75)) << writer.Error();
        const Frame a = Gradient(161, 37, 0);
        capture::FrameBytes first = writer.Prepare(a);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->size(), row.rowBytes * 37);
        for (int y = 0; y < 37; ++y) {
            // For the bottom-up layout, source row y lands in stored row 36 − y of the 37, so row
            // 0 is last.
            const std::uint8_t* stored = first->data() + static_cast<std::size_t>(row.bottomUp ? 36 - y : y) * row.rowBytes;
            EXPECT_EQ(std::memcmp(stored, a.Row(y), static_cast<std::size_t>(a.Stride())), 0) << "row " << y;
            // Bytes past the pixels, one per row for the uncompressed case and none for Motion
            // JPEG, must be zero.
            for (std::size_t pad = static_cast<std::size_t>(a.Stride()); pad < row.rowBytes; ++pad) EXPECT_EQ(stored[pad], 0);
        }
        const void* firstBuffer = first->data();
        ASSERT_TRUE(writer.WritePrepared(std::move(first))) << writer.Error();
        ASSERT_TRUE(writer.WriteFrame(Gradient(161, 37, 50))) << writer.Error();
        // Once the muxer has written the first buffer and a later frame has gone through, the pool
        // hands back the first frame's memory for the next Prepare.
        EXPECT_EQ(writer.Prepare(Gradient(161, 37, 90))->data(), firstBuffer) << "the first frame's buffer is used again";
        EXPECT_FALSE(writer.Prepare(Gradient(160, 37, 0))) << "another size";
        ASSERT_TRUE(writer.Close()) << writer.Error();
    }
}

// The writer goes by its descriptor alone: the name it was made under may be
// taken over (a link to another file swapped in) and nothing reaches that file.
TEST_F(AviWriterTest, WritesThroughItsDescriptorNeverByName) {
    ASSERT_TRUE(VideoToolsInstalled());
    const std::string part = Path("clip.avi.part");
    const std::string moved = Path("moved.avi");
    const std::string victim = Path("victim");
    WriteAll(victim, "someone else's file");
    AviWriter writer;
    ASSERT_TRUE(writer.Open(Out(part), 64, 48, FrameRate{10, 1}, Codec::Uncompressed, 75)) << writer.Error();
    // After this rename and symlink, the path the file was opened under points at the other file;
    // only the descriptor still reaches the real output, now named moved.avi.
    ASSERT_EQ(::rename(part.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), part.c_str()), 0);
    const Frame a = Gradient(64, 48, 0);
    ASSERT_TRUE(writer.WriteFrame(a));
    ASSERT_TRUE(writer.RepeatFrame());
    ASSERT_TRUE(writer.Close()) << writer.Error();
    // The symlinked file keeps its contents, which shows that neither the writes nor Close went by
    // path.
    EXPECT_EQ(ReadAll(victim), QByteArray("someone else's file"));
    const std::vector<Frame> frames = DecodeVideo(moved, 64, 48);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].bgr, a.bgr);
}

// The recorder hands its slots to a thread of their own: they must reach the
// file in order, repeats included, and a failed write must stop the rest.
TEST_F(AviWriterTest, TheWriterThreadKeepsTheSlotsInOrderAndStopsAtAFailure) {
    ASSERT_TRUE(VideoToolsInstalled());
    const Frame a = Gradient(64, 48, 0);
    const Frame b = Gradient(64, 48, 50);
    const std::string file = Path("threaded.avi");
    {
        AviWriter writer;
        ASSERT_TRUE(writer.Open(Out(file), 64, 48, FrameRate{10, 1}, Codec::Uncompressed, 75)) << writer.Error();
        // Slots are pushed from this thread and written by the writer thread; Finish waits for the
        // queue to drain before Failed and FramesWritten are read.
        capture::FrameWriterThread thread(writer);
        ASSERT_TRUE(thread.PushFrame(a));
        thread.PushRepeat();
        thread.PushRepeat();
        ASSERT_TRUE(thread.PushFrame(b));
        thread.PushRepeat();
        thread.Finish();
        EXPECT_FALSE(thread.Failed());
        // Two frames plus three repeats give 5 slots: a, a, a, b, b.
        EXPECT_EQ(writer.FramesWritten(), 5);
        ASSERT_TRUE(writer.Close()) << writer.Error();
    }
    const std::vector<Frame> frames = DecodeVideo(file, 64, 48);
    ASSERT_EQ(frames.size(), 5u);
    // Slots 0–2 are a and its two repeats; slots 3–4 are b and its repeat.
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].bgr, (i < 3 ? a : b).bgr) << "slot " << i;

    AviWriter writer;
    ASSERT_TRUE(writer.Open(Out(Path("stopped.avi")), 64, 48, FrameRate{10, 1}, Codec::Uncompressed, 75)) << writer.Error();
    capture::FrameWriterThread thread(writer);
    ASSERT_TRUE(thread.PushFrame(a));
    // Pushing still succeeds, because the size mismatch only shows when the thread writes it; from
    // then on the remaining frame and repeat are dropped.
    ASSERT_TRUE(thread.PushFrame(Gradient(32, 48, 0)));  // a size the file cannot take
    ASSERT_TRUE(thread.PushFrame(b));
    thread.PushRepeat();
    thread.Finish();
    EXPECT_TRUE(thread.Failed());
    // Only the first frame reached the file before the failure.
    EXPECT_EQ(writer.FramesWritten(), 1);
}

TEST_F(AviWriterTest, MotionJpegQualityBuysPictureWithBytes) {
    ASSERT_TRUE(VideoToolsInstalled());
    Frame frame;
    // The pattern driver renders its frame 100 at 320×240, giving a detailed picture whose
    // compressed size depends on quality.
    capture::PatternDriver().Render(100, frame);
    std::vector<std::pair<qint64, double>> results;  // file size, mean difference
    for (int quality : {10, 50, 75, 95}) {
        const std::string file = Path("q.avi");
        AviWriter writer;
        ASSERT_TRUE(writer.Open(Out(file), 320, 240, FrameRate{15, 1}, Codec::MotionJpeg, quality)) << writer.Error();
        ASSERT_TRUE(writer.WriteFrame(frame));
        ASSERT_TRUE(writer.Close()) << writer.Error();
        const auto probe = ProbeVideo(file);
        EXPECT_EQ(probe.count("pix_fmt") ? probe.at("pix_fmt") : "", "yuvj420p") << quality;  // full-range 4:2:0
        const std::vector<Frame> frames = DecodeVideo(file, 320, 240);
        ASSERT_EQ(frames.size(), 1u) << quality;
        results.emplace_back(QFile(QString::fromStdString(file)).size(), MeanDifference(frames[0], frame, 240));
    }
    // Across qualities 10, 50, 75 and 95, each step must make the file strictly larger and the
    // decoded picture strictly closer to the source.
    for (size_t i = 1; i < results.size(); ++i) {
        EXPECT_GT(results[i].first, results[i - 1].first) << "step " << i;
        EXPECT_LT(results[i].second, results[i - 1].second) << "step " << i;
    }
    // At quality 95 the mean difference over 240 rows must stay under 1.5.
    EXPECT_LT(results.back().second, 1.5);
}

// Past the compressor's refit, frames unlike the one its Huffman tables were
// fitted to (flat, then every pixel different) still come back whole through ffmpeg.
TEST_F(AviWriterTest, MotionJpegFramesDecodeWholeAcrossTheirKeptTables) {
    ASSERT_TRUE(VideoToolsInstalled());
    constexpr int kWidth = 160, kHeight = 120, kFrames = 35;
    std::vector<Frame> source;
    for (int i = 0; i < kFrames; ++i) {
        Frame frame = Gradient(kWidth, kHeight, i * 7);
        // Every third frame (0, 3, 6, …) is made flat grey, so the frames alternate between almost
        // no detail and every pixel differing, unlike whatever frame the tables were fitted to.
        if (i % 3 == 0) frame.bgr.assign(frame.bgr.size(), static_cast<std::uint8_t>(40 + i));
        source.push_back(std::move(frame));
    }
    const std::string file = Path("kept.avi");
    AviWriter writer;
    ASSERT_TRUE(writer.Open(Out(file), kWidth, kHeight, FrameRate{30, 1}, Codec::MotionJpeg, 90)) << writer.Error();
    for (const Frame& frame : source) ASSERT_TRUE(writer.WriteFrame(frame)) << writer.Error();
    ASSERT_TRUE(writer.Close()) << writer.Error();
    const std::vector<Frame> decoded = DecodeVideo(file, kWidth, kHeight);
    ASSERT_EQ(decoded.size(), source.size());
    // Quality 90 allows a small loss; a frame decoded with mismatched tables would exceed 6.
    for (int i = 0; i < kFrames; ++i) EXPECT_LT(MeanDifference(decoded[i], source[i], kHeight), 6.0) << "frame " << i;
}

TEST_F(AviWriterTest, QualityMapsOntoTheQuantiserMonotonically) {
    const struct {
        int quality;
        int qscale;
    } table[] = {{-5, 31}, {1, 31}, {25, 24}, {50, 12}, {75, 6}, {90, 2}, {100, 1}, {200, 1}};
    // Out-of-range qualities clamp: anything at or below 1 maps to qscale 31, anything at or above
    // 100 maps to 1.
    for (const auto& row : table) EXPECT_EQ(capture::MotionJpegQscale(row.quality), row.qscale) << row.quality;
    // A higher quality never gives a coarser quantiser anywhere in 1–100.
    for (int q = 2; q <= 100; ++q) EXPECT_LE(capture::MotionJpegQscale(q), capture::MotionJpegQscale(q - 1)) << q;
}

TEST_F(AviWriterTest, RefusesWhatItCannotWrite) {
    AviWriter writer;
    // The directory does not exist, so Out returns −1 and Open must fail with a reason rather than
    // write.
    EXPECT_FALSE(writer.Open(Out(Path("missing/x.avi")), 64, 48, FrameRate{10, 1}, Codec::Uncompressed, 75));
    EXPECT_FALSE(writer.Error().empty());
    EXPECT_FALSE(writer.Open(Out(Path("x.avi")), 0, 48, FrameRate{10, 1}, Codec::Uncompressed, 75));
    EXPECT_FALSE(writer.Open(Out(Path("x.avi")), 64, 48, FrameRate{0, 1}, Codec::MotionJpeg, 75));
    EXPECT_FALSE(writer.WriteFrame(Gradient(64, 48, 0)));
    EXPECT_FALSE(writer.RepeatFrame());

    for (Codec codec : {Codec::Uncompressed, Codec::MotionJpeg}) {
        // The writer that refused the earlier opens can still be opened, and reopened after Close
        // for the second codec.
        ASSERT_TRUE(writer.Open(Out(Path("x.avi")), 64, 48, FrameRate{10, 1}, codec, 75)) << writer.Error();
        // Refusals that write nothing leave the file as good as it was.
        EXPECT_FALSE(writer.RepeatFrame()) << "nothing to repeat yet";
        EXPECT_FALSE(writer.WriteFrame(Gradient(32, 48, 0)));
        EXPECT_TRUE(writer.WriteFrame(Gradient(64, 48, 0))) << writer.Error();
        EXPECT_TRUE(writer.RepeatFrame()) << writer.Error();
        EXPECT_TRUE(writer.Close()) << writer.Error();
        EXPECT_FALSE(writer.WriteFrame(Gradient(64, 48, 0))) << "closed";
    }
}

TEST_F(AviWriterTest, AFullDiskFailsAndStaysFailed) {
    for (Codec codec : {Codec::Uncompressed, Codec::MotionJpeg}) {
        AviWriter writer;
        // Writes to /dev/full fail with no space left, so either Open, some WriteFrame or Close
        // must report failure.
        bool ok = writer.Open(Out("/dev/full"), 320, 240, FrameRate{10, 1}, codec, 75);
        for (int i = 0; ok && i < 100; ++i) ok = writer.WriteFrame(Gradient(320, 240, i));
        // Close runs even after a failed write, and the result is false if any step failed.
        ok = writer.Close() && ok;
        EXPECT_FALSE(ok);
        EXPECT_FALSE(writer.Error().empty());
    }
}

// On a file system without fallocate the free space it reports stands in for
// the room kept ahead; where others fill the disk before the end all the same,
// the index no longer fits: the frames stay, readable without it.
TEST_F(AviWriterTest, AnIndexThatNoLongerFitsLeavesTheFramesWithoutIt) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter is written for x86-64";
#endif
    ASSERT_TRUE(VideoToolsInstalled());
    const std::string dir = dir_.path().toStdString();
    // A 2 MB tmpfs over the temporary directory lets the filler below run the disk out quickly;
    // the test skips without mount rights.
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root with CAP_SYS_ADMIN): " << std::strerror(errno);
    // Enough frames that the index (16 bytes each) is more than a page.
    constexpr int kFrames = 400;
    bool opened = false, written = true, closed = false, full = false;
    std::string error;
    std::thread([&] {
        // fallocate answers as on exFAT through FUSE, on this thread alone.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fallocate, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        // The filter loads the syscall number: fallocate falls through to the EOPNOTSUPP return,
        // and every other call jumps one ahead to ALLOW.
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        // no_new_privs must be set before an unprivileged seccomp filter is installed; the filter
        // then binds this thread only, so the test runner is unaffected.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return;
        AviWriter writer;
        // At 16×16 each uncompressed frame is 768 bytes, so 400 frames fit easily in 2 MB, while
        // their 6400-byte index exceeds a page.
        opened = writer.Open(Out(Path("clip.avi")), 16, 16, FrameRate{10, 1}, Codec::Uncompressed, 75);
        for (int i = 0; opened && written && i < kFrames; ++i) written = writer.WriteFrame(Gradient(16, 16, i));
        // Others take the rest of the disk.
        const int filler = ::open(Path("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::vector<char> block(4096, 'x');
        // The filler writes in 4096-byte blocks until one fails, then halves the size down to 1
        // byte, leaving the file system with no free bytes.
        for (std::size_t size = block.size(); size > 0;)
            if (::write(filler, block.data(), size) < 0) size /= 2;
        ::close(filler);
        closed = writer.Close();
        // DiskFull reports that the disk ran out, even though Close itself succeeded.
        full = writer.DiskFull();
        error = writer.Error();
    }).join();
    // The probe runs before the lazy unmount, while the file is still reachable at this path.
    const auto probe = ProbeVideo(Path("clip.avi"));
    ::umount2(dir.c_str(), MNT_DETACH);
    ASSERT_TRUE(opened && written) << error;
    EXPECT_TRUE(closed) << error;
    EXPECT_TRUE(full);
    // Every frame is still readable even though the file has no index.
    EXPECT_EQ(VideoField(probe, "nb_read_frames"), kFrames);
}

// A period in whole microseconds declares the rate it stands for, as the
// rounded period of a common rate; both codecs keep every frame's time, down
// to the shortest period taken.
TEST_F(AviWriterTest, APeriodDeclaresTheExactRateItStandsFor) {
    ASSERT_TRUE(VideoToolsInstalled());
    const struct {
        std::int64_t microseconds;
        const char* rate;
    } table[] = {
        {66667, "15/1"},  {33333, "30/1"},         {40000, "25/1"},
        {1000000, "1/1"}, {33367, "30000/1001"},   {41708, "24000/1001"},
        {2000000, "1/2"}, {66666, "500000/33333"}, {capture::Recording::kShortestMicroSecPerFrame, "1000/1"},
    };
    for (const auto& row : table) {
        for (Codec codec : {Codec::Uncompressed, Codec::MotionJpeg}) {
            SCOPED_TRACE(testing::Message() << row.microseconds << " us, "
                                            << (codec == Codec::Uncompressed ? "uncompressed" : "Motion JPEG"));
            AviWriter writer;
            // The rate is given as 1000000/period; for example, 33367 µs is 1001/30000 s rounded,
            // so 30000/1001 is expected, while 66666 matches no common rate and reduces to
            // 500000/33333.
            ASSERT_TRUE(writer.Open(Out(Path("rate.avi")), 64, 48, FrameRate{1000000, row.microseconds}, codec, 75));
            for (int i = 0; i < 4; ++i)
                ASSERT_TRUE(i % 2 ? writer.RepeatFrame() : writer.WriteFrame(Gradient(64, 48, i))) << writer.Error();
            ASSERT_TRUE(writer.Close()) << writer.Error();
            const auto probe = ProbeVideo(Path("rate.avi"));
            // Both the base rate and the average rate must equal the declared one, which means no
            // slot's time drifted.
            EXPECT_EQ(probe.count("r_frame_rate") ? probe.at("r_frame_rate") : "", row.rate);
            EXPECT_EQ(probe.count("avg_frame_rate") ? probe.at("avg_frame_rate") : "", row.rate);
            EXPECT_EQ(VideoField(probe, "nb_read_frames"), 4);
        }
    }
}

}  // namespace
