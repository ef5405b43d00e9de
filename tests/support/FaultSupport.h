#pragma once

// Faults a test can put a directory into, and small helpers the fault tests share.

#include <sys/resource.h>
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace faults {

// Runs the event loop for a while, for things that must go on happening.
void RunEvents(int ms);

QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& bytes);
// The names in a directory, sorted, without . and ..
QStringList Entries(const QString& dir);
// Makes base/work for a test to work in; base is left readable and searchable
// by everyone, so that a fault dropping to an ordinary user can still reach it.
// Empty when it cannot be made.
QString MakeWorkDirectory(const QString& base);

// While it lives, this thread checks file permissions as an ordinary user, also
// when the tests run as root (whom permissions do not stop).
class AsOrdinaryUser {
public:
    AsOrdinaryUser();
    ~AsOrdinaryUser();
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;
    // Empty when it took, else why not.
    const std::string& Problem() const { return problem_; }

private:
    bool dropped_ = false;
    std::string problem_;
};

// What can go wrong with the directory files are written into.
enum class Fault {
    ReadOnlyDirectory,  // the directory takes no new file (mode 0555, and not as root)
    FullFileSystem,     // a small file system with no space left
    FileSizeLimit,      // RLIMIT_FSIZE: a file may not grow past a few hundred bytes (SIGXFSZ as the program has it)
};
const char* FaultName(Fault fault);

// Puts dir into the fault between Apply and Release (or destruction). dir must
// exist and be empty; a full file system is mounted on it by Mount before
// anything is written into it.
class DirectoryFault {
public:
    DirectoryFault(Fault fault, QString dir);
    ~DirectoryFault();
    DirectoryFault(const DirectoryFault&) = delete;
    DirectoryFault& operator=(const DirectoryFault&) = delete;

    // Empty when the fault can be made here, else why not.
    std::string Mount();
    // Empty when it holds now (checked by trying to write), else why not.
    std::string Apply();
    void Release();

private:
    Fault fault_;
    QString dir_;
    bool mounted_ = false;
    bool applied_ = false;
    std::unique_ptr<AsOrdinaryUser> user_;  // ReadOnlyDirectory
    // FileSizeLimit.
    rlimit savedLimit_{};
};

// Bitmap files as other programs write them.
struct Colour {
    std::uint8_t b, g, r;
    friend bool operator==(const Colour&, const Colour&) = default;
};

struct BitmapFormat {
    int bits = 24;
    enum class Header { Core, Info, V4, V5 } header = Header::Info;
    enum class Pixels { Plain, BitFields, Rle } pixels = Pixels::Plain;
    bool topDown = false;
};

// width x height colours, top row first, written in the given format; palette
// formats take the distinct colours as their palette (at most 2^bits of them).
QByteArray EncodeBitmap(const BitmapFormat& format, int width, int height, const std::vector<Colour>& pixels);
// The file's pixels as the program's bitmap reader gives them, top row first.
std::vector<Colour> PixelsOf(const QByteArray& bgrRows, int width, int height, int stride);

}  // namespace faults
