/*
 * Test helpers for making file writes fail on cue, and for building bitmap files byte by byte.
 * DirectoryFault puts a directory under one of three faults. Mount, needed only for
 * FullFileSystem, goes before Apply; Apply returns a non-empty string on a problem and then checks
 * that a probe file can no longer be made. Release, or the destructor, undoes what Apply started,
 * and the destructor unmounts last. EncodeBitmap writes a BMP with a choice of header, depth and
 * encoding, and PixelsOf reads Colour values back out of packed BGR rows.
 */
#include "support/FaultSupport.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace faults {

void RunEvents(int ms) {
    // Returns only when the full time has passed, even if no events come; each round handles
    // events for at most 10 ms.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // An empty file and one that cannot be opened both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // If the file cannot be opened, nothing is written and nothing is reported.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

QStringList Entries(const QString& dir) {
    // Hidden and System bring in dotfiles and special files; sorting makes the list independent of
    // directory order.
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

QString MakeWorkDirectory(const QString& base) {
    // Base gets read and enter rights for everyone, so a thread acting as another user can still
    // reach the work directory inside.
    QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther |
                                    QFile::ReadGroup | QFile::ExeGroup);
    const QString work = QDir(base).filePath("work");
    // An empty string means mkdir failed, including when work already exists.
    return QDir().mkdir(work) ? work : QString();
}

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::ReadOnlyDirectory: return "ReadOnlyDirectory";
        case Fault::FullFileSystem: return "FullFileSystem";
        case Fault::FileSizeLimit: return "FileSizeLimit";
    }
    // Reached only by a value outside the enum.
    return "?";
}

namespace {

constexpr uid_t kNobody = 65534;
constexpr rlim_t kFileSizeLimit = 512;
// Big enough for the files a test puts there first, filled up before the test proper.
constexpr const char* kSmallFileSystem = "size=4m";

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Whether a new file of a few kilobytes can be made in dir right now.
bool TakesAFile(const QString& dir) {
    const std::string probe = (dir + "/.probe").toStdString();
    // O_EXCL fails if a probe is left over, and that reads as the directory not taking a file.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    const std::vector<char> bytes(8192, 'x');
    // A failed or partial write counts as not taking the file, as under a full file system or a
    // size limit below 8192 bytes.
    const bool wrote = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    ::unlink(probe.c_str());
    return wrote;
}

}  // namespace

// Root writes anywhere; the thread (the one that does all the file work) takes
// an ordinary user's file system identity instead, which also drops the
// capabilities that override permissions.
AsOrdinaryUser::AsOrdinaryUser() {
    // Only root needs to switch; otherwise dropped_ stays false and the destructor does nothing.
    if (::geteuid() != 0) return;
    setfsgid(kNobody);
    setfsuid(kNobody);
    dropped_ = true;
    // setfsuid returns the previous identity, and -1 changes nothing, so this reads back the
    // identity now in force.
    if (static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != kNobody) problem_ = "setfsuid did not take";
}

AsOrdinaryUser::~AsOrdinaryUser() {
    if (!dropped_) return;
    setfsuid(0);
    setfsgid(0);
}

DirectoryFault::DirectoryFault(Fault fault, QString dir) : fault_(fault), dir_(std::move(dir)) {}

DirectoryFault::~DirectoryFault() {
    // Release runs first, so the filler is removed while the tmpfs is still mounted; MNT_DETACH
    // unmounts even while files in it are open.
    Release();
    if (mounted_) ::umount2(dir_.toStdString().c_str(), MNT_DETACH);
}

std::string DirectoryFault::Mount() {
    // The other faults need no mount, and an empty string means success.
    if (fault_ != Fault::FullFileSystem) return {};
    // The tmpfs covers whatever dir held before, so a test's files must go in after Mount.
    if (::mount("tmpfs", dir_.toStdString().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, kSmallFileSystem) != 0)
        return Errno("cannot mount a small tmpfs (needs root with CAP_SYS_ADMIN)");
    mounted_ = true;
    return {};
}

std::string DirectoryFault::Apply() {
    const std::string path = dir_.toStdString();
    // From here Release undoes whatever part took.
    applied_ = true;
    switch (fault_) {
        case Fault::ReadOnlyDirectory:
            if (::chmod(path.c_str(), 0555) != 0) return Errno("chmod");
            user_ = std::make_unique<AsOrdinaryUser>();
            if (!user_->Problem().empty()) return user_->Problem();
            break;
        case Fault::FullFileSystem: {
            if (!mounted_) return "not mounted";
            // Fill what is left, then a few more bytes for the last partial block.
            const std::string filler = path + "/filler";
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd < 0) return Errno("filler");
            const std::vector<char> block(65536, 0);
            // Writes 64 KiB blocks until one fails, then halves the size on each failure (32768,
            // 16384, and so on) until a one-byte write fails and size reaches 0.
            for (std::size_t size = block.size(); size > 0;)
                if (::write(fd, block.data(), size) < 0) size /= 2;
            ::close(fd);
            break;
        }
        case Fault::FileSizeLimit: {
            // Nothing has changed yet, so applied_ goes back to false.
            if (::getrlimit(RLIMIT_FSIZE, &savedLimit_) != 0) {
                applied_ = false;
                return Errno("getrlimit");
            }
            // Only the soft limit moves, so that it can go back without privileges.
            rlimit limit = savedLimit_;
            // The soft limit may not exceed the hard one, hence the min.
            limit.rlim_cur = std::min(kFileSizeLimit, savedLimit_.rlim_max);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return Errno("setrlimit");
            break;
        }
    }
    // The probe writes 8 KiB, more than any fault here leaves room for, so a successful probe
    // means the fault did not take.
    if (TakesAFile(dir_)) return std::string("the directory still takes files under fault ") + FaultName(fault_);
    return {};
}

void DirectoryFault::Release() {
    // Clearing applied_ makes a second Release do nothing, so the destructor can call it after the
    // test has.
    if (!applied_) return;
    applied_ = false;
    switch (fault_) {
        case Fault::ReadOnlyDirectory:
            // Root identity comes back before the chmod; the mode is set to 0755, not to what it
            // was before Apply.
            user_.reset();
            ::chmod(dir_.toStdString().c_str(), 0755);
            break;
        case Fault::FullFileSystem: QFile::remove(dir_ + "/filler"); break;
        case Fault::FileSizeLimit: ::setrlimit(RLIMIT_FSIZE, &savedLimit_); break;
    }
}

namespace {

// Little-endian: 0x1234 goes out as 0x34 then 0x12.
void Put16(QByteArray& out, unsigned v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(QByteArray& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PadRow(QByteArray& row) {
    while (row.size() % 4 != 0) row.append('\0');
}

}  // namespace

QByteArray EncodeBitmap(const BitmapFormat& format, int width, int height, const std::vector<Colour>& pixels) {
    const int bits = format.bits;
    const bool paletted = bits <= 8;
    const bool rle = format.pixels == BitmapFormat::Pixels::Rle;
    const bool bitFields = format.pixels == BitmapFormat::Pixels::BitFields;
    std::vector<Colour> palette;
    std::map<std::uint32_t, unsigned> indexOf;
    // Palette entries follow first appearance, and a repeated colour keeps its first index.
    if (paletted) {
        for (const Colour& c : pixels) {
            const std::uint32_t key = c.b | (c.g << 8) | (c.r << 16);
            if (indexOf.emplace(key, static_cast<unsigned>(palette.size())).second) palette.push_back(c);
        }
    }
    auto index = [&](const Colour& c) { return indexOf.at(c.b | (c.g << 8) | (c.r << 16)); };
    const Colour* at = pixels.data();
    auto pixel = [&](int x, int y) { return at[static_cast<std::size_t>(y) * width + x]; };

    // Bitmap rows go bottom-up unless the height says otherwise.
    QByteArray body;
    for (int n = 0; n < height; ++n) {
        const int y = format.topDown ? n : height - 1 - n;
        QByteArray row;
        // Each pixel is a run of one. With 4 bits, both halves of the byte hold the index, and
        // rows end with 0 0, or 0 1 after the last; RLE rows get no padding.
        if (rle) {
            // One run a pixel, then end of line (or of bitmap after the last).
            for (int x = 0; x < width; ++x) {
                row.append('\1');
                const unsigned i = index(pixel(x, y));
                row.append(static_cast<char>(bits == 4 ? (i << 4) | i : i));
            }
            row.append('\0');
            row.append(n == height - 1 ? '\1' : '\0');
            body += row;
            continue;
        }
        if (paletted) {
            unsigned value = 0, filled = 0;
            for (int x = 0; x < width; ++x) {
                // The leftmost pixel lands in the high bits: 4-bit indexes 1 and 2 give 0x12, and
                // a lone trailing 3 is shifted left to 0x30.
                value = (value << bits) | index(pixel(x, y));
                filled += bits;
                if (filled == 8) {
                    row.append(static_cast<char>(value));
                    value = filled = 0;
                }
            }
            if (filled) row.append(static_cast<char>(value << (8 - filled)));
        } else {
            for (int x = 0; x < width; ++x) {
                const Colour c = pixel(x, y);
                // Bit fields give 5-6-5 and plain 16 bits give 5-5-5; pure red gives 0xF800 and
                // 0x7C00.
                if (bits == 16 && bitFields) Put16(row, ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
                else if (bits == 16) Put16(row, ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
                else if (bits == 24) row.append(reinterpret_cast<const char*>(&c), 3);
                else Put32(row, c.b | (c.g << 8) | (c.r << 16));
            }
        }
        PadRow(row);
        body += row;
    }

    const bool core = format.header == BitmapFormat::Header::Core;
    const int headerSize = core                                        ? 12
                           : format.header == BitmapFormat::Header::V4 ? 108
                           : format.header == BitmapFormat::Header::V5 ? 124
                                                                       : 40;
    QByteArray header;
    Put32(header, static_cast<std::uint32_t>(headerSize));
    if (core) {
        Put16(header, static_cast<unsigned>(width));
        Put16(header, static_cast<unsigned>(height));
        Put16(header, 1);
        Put16(header, static_cast<unsigned>(bits));
    } else {
        Put32(header, static_cast<std::uint32_t>(width));
        // A negative height marks top-down rows; the core header has no way to say this.
        Put32(header, static_cast<std::uint32_t>(format.topDown ? -height : height));
        Put16(header, 1);
        Put16(header, static_cast<unsigned>(bits));
        // Compression is 1 for 8-bit RLE, 2 for 4-bit RLE, 3 for bit fields and 0 otherwise.
        Put32(header, rle ? (bits == 8 ? 1 : 2) : bitFields ? 3 : 0);
        Put32(header, static_cast<std::uint32_t>(body.size()));
        Put32(header, 2835);
        Put32(header, 2835);
        // Colours used equals the palette size, which is 0 at depths above 8.
        Put32(header, static_cast<std::uint32_t>(palette.size()));
        Put32(header, 0);
    }
    const std::uint32_t masks16[] = {0xF800, 0x07E0, 0x001F};
    const std::uint32_t masks32[] = {0xFF0000, 0x00FF00, 0x0000FF};
    const std::uint32_t* masks = bits == 16 ? masks16 : masks32;
    QByteArray afterHeader;
    // V4 and V5 headers carry the masks inside, zero without bit fields, and fill the rest with
    // zeros. An info header with bit fields puts the masks after itself, and a core header has
    // none.
    if (headerSize > 40) {
        for (int i = 0; i < 3; ++i) Put32(header, bitFields ? masks[i] : 0);
        while (header.size() < headerSize) header.append('\0');
    } else if (bitFields) {
        for (int i = 0; i < 3; ++i) Put32(afterHeader, masks[i]);
    }
    for (const Colour& c : palette) {
        afterHeader.append(reinterpret_cast<const char*>(&c), 3);
        // Core palette entries are three bytes; all other headers use four.
        if (!core) afterHeader.append('\0');
    }

    QByteArray file("BM");
    // The pixel data starts after the 14-byte file header, the header, and any masks and palette;
    // the file size adds the body.
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + header.size() + afterHeader.size());
    Put32(file, offset + static_cast<std::uint32_t>(body.size()));
    Put32(file, 0);
    Put32(file, offset);
    return file + header + afterHeader + body;
}

std::vector<Colour> PixelsOf(const QByteArray& bgrRows, int width, int height, int stride) {
    std::vector<Colour> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The stride lets each row carry padding beyond its 3 x width bytes.
            const char* p = bgrRows.constData() + static_cast<qsizetype>(y) * stride + 3 * x;
            out.push_back({static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]), static_cast<std::uint8_t>(p[2])});
        }
    return out;
}

}  // namespace faults
