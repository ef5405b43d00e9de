/*
 * Keeps each camera's format and control choices in one JSON file in the user's configuration
 * folder; Recall reads it, and RememberFormat and RememberControls rewrite it whole through
 * Update. Recall and Update both open the folder first with OpenFolder, which refuses a folder
 * that others may write. Read then inspects the file before opening it and checks its contents
 * with Fault, giving a Contents whose state tells the caller to use the file, start a new one, or
 * leave it alone. Log lines go through Say, which prints each distinct line at most once per
 * process.
 */
#include "capture/CameraChoices.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include "capture/CaptureLog.h"
#include "files/ReplacingFile.h"

namespace capture::choices {
namespace {

constexpr const char* kFolderName = "orvane";
constexpr const char* kFileName = "cameras.json";
// The file marks itself with this key, whose value is its version; Fault rejects any file without
// it.
constexpr const char* kVersionKey = "orvane-cameras";
constexpr int kVersion = 1;
// Far more than any number of cameras makes; a larger file is not ours.
constexpr off_t kLargestFile = 1 << 20;

std::string ConfigHome() {
    // XDG_CONFIG_HOME counts only when it is an absolute path; an empty or relative value falls
    // back to HOME and then to the password entry's home.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return config;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* user = ::getpwuid(::getuid());
        home = user ? user->pw_dir : nullptr;
    }
    return std::string(home ? home : "") + "/.config";
}

std::string FolderPath() { return ConfigHome() + "/" + kFolderName; }

void Say(const std::string& line) {
    // Each distinct line is remembered here, so a repeated failure, such as one at every connect,
    // is logged only once.
    static std::set<std::string> said;
    if (said.insert(line).second) qCWarning(lcSettings).noquote() << line.c_str();
}

// The folder, open, when it is the user's alone to write; -1 when it is
// missing (absent says so) or not to be used (and the log says why).
int OpenFolder(bool* absent) {
    *absent = false;
    const std::string folder = FolderPath();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing folder counts as absent; anything else, such as ENOTDIR from O_DIRECTORY,
        // is logged here instead.
        if (errno == ENOENT) *absent = true;
        else Say(folder + ": camera choices not used: " + std::strerror(errno));
        return -1;
    }
    struct stat st {};
    // Anyone else who may write there could put a link of theirs in our file's place.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Say(folder + ": camera choices not used: the folder is not yours alone to write");
        ::close(fd);
        return -1;
    }
    return fd;
}

// Missing means no file, so Update starts an empty document; Unusable means something is there
// that must be neither used nor replaced.
enum class State { Missing, Usable, Unusable };

struct Contents {
    State state = State::Missing;
    QJsonObject document;
};

// Why the bytes are not a file of ours, or empty.
std::string Fault(const QByteArray& bytes, QJsonObject* document) {
    // Checks run in order. With kVersion 1, a version of 2 reads as "newer version (2)", and 0
    // reads as not ours.
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &error);
    if (parsed.isNull()) return "damaged (" + error.errorString().toStdString() + " at byte " + std::to_string(error.offset) + ")";
    if (!parsed.isObject() || !parsed.object().value(kVersionKey).isDouble()) return "not a file of camera choices";
    const double version = parsed.object().value(kVersionKey).toDouble();
    if (version > kVersion) return "written by a newer version (" + std::to_string(static_cast<long long>(version)) + ")";
    if (version != kVersion) return "not a file of camera choices";
    if (!parsed.object().value("cameras").isObject()) return "damaged (no list of cameras)";
    *document = parsed.object();
    return {};
}

Contents Read(int folder) {
    const std::string path = FilePath();
    Contents contents;
    struct stat st {};
    // A link someone else made (root may put one anywhere) is not followed.
    if (::fstatat(folder, kFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) && st.st_uid != ::geteuid() && st.st_uid != 0) {
        contents.state = State::Unusable;
        Say(path + ": ignored and left as it is: a symbolic link of another user's");
        return contents;
    }
    // Looked at before it is opened: opening a device may do something already.
    if (::fstatat(folder, kFileName, &st, 0) != 0) {
        if (errno == ENOENT) return contents;
        contents.state = State::Unusable;
        Say(path + ": ignored: " + std::strerror(errno));
        return contents;
    }
    contents.state = State::Unusable;
    if (!S_ISREG(st.st_mode)) {
        Say(path + ": ignored and left as it is: not a regular file");
        return contents;
    }
    if (st.st_size > kLargestFile) {
        Say(path + ": ignored and left as it is: too large to be a file of camera choices");
        return contents;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO swapped in after the check, and the fstat
    // repeats both tests on what was actually opened.
    const int fd = ::openat(folder, kFileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestFile) {
        Say(path + ": ignored: " + (fd < 0 ? std::strerror(errno) : "changed while it was opened"));
        if (fd >= 0) ::close(fd);
        return contents;
    }
    QByteArray bytes(static_cast<qsizetype>(st.st_size), '\0');
    qsizetype done = 0;
    // Retries on EINTR and stops at end of file or on error. The truncate then keeps only the
    // bytes read, so a file that shrank in the meantime is parsed as it is.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
    bytes.truncate(done);
    if (const std::string fault = Fault(bytes, &contents.document); !fault.empty()) {
        Say(path + ": ignored and left as it is: " + fault);
        return contents;
    }
    contents.state = State::Usable;
    return contents;
}

// Accepts only whole numbers within int's range: 640 passes, while 1.5 and 3e9 both give nullopt.
std::optional<int> ReadInt(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (number < -2147483648.0 || number > 2147483647.0 || number != static_cast<double>(static_cast<long long>(number)))
        return std::nullopt;
    return static_cast<int>(number);
}

// The pixels name and a positive width and height are required. Missing or bad rates become 0,
// matching RememberFormat, which writes no rate when the denominator is 0.
std::optional<RememberedFormat> FormatOf(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto width = ReadInt(object, "width");
    const auto height = ReadInt(object, "height");
    if (!object.value("pixels").isString() || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    RememberedFormat format;
    format.pixels = object.value("pixels").toString().toStdString();
    format.width = *width;
    format.height = *height;
    format.rateNumerator = ReadInt(object, "rateNumerator").value_or(0);
    format.rateDenominator = ReadInt(object, "rateDenominator").value_or(0);
    return format;
}

// Makes the folder (and the configuration home) where missing, the user's alone.
void MakeFolder() {
    const std::string folder = FolderPath();
    // Makes each prefix in turn. For "/home/u/.config/orvane" that is "/home", "/home/u",
    // "/home/u/.config", then the full path. EEXIST is ignored, and any other failure stops the
    // walk, leaving OpenFolder to report it.
    for (std::size_t slash = 1; slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        const std::size_t next = folder.find('/', slash + 1);
        const std::string part = folder.substr(0, next);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (next == std::string::npos) return;
    }
}

// Changes the camera's entry and writes the file whole.
template <class Change>
bool Update(const std::string& identity, Change change) {
    // An empty identity is never written, so no camera's choices are filed under a blank key.
    if (identity.empty()) return false;
    MakeFolder();
    bool absent = false;
    const int folder = OpenFolder(&absent);
    if (folder < 0) {
        if (absent) Say(FolderPath() + ": camera choices not kept: the folder cannot be made");
        return false;
    }
    Contents contents = Read(folder);
    ::close(folder);
    // Missing goes ahead with an empty document, so the first choice creates the file.
    if (contents.state == State::Unusable) return false;  // left as it is; Read said why
    QJsonObject document = contents.document;
    // Written every time, so Fault recognises the file on the next read.
    document.insert(kVersionKey, kVersion);
    QJsonObject cameras = document.value("cameras").toObject();
    const QString key = QString::fromStdString(identity);
    // An absent entry gives an empty object, so the change builds the camera's first entry.
    QJsonObject camera = cameras.value(key).toObject();
    change(camera);
    cameras.insert(key, camera);
    document.insert("cameras", cameras);

    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Indented);
    const std::string path = FilePath();
    files::ReplacingFile file;
    if (!file.Create(path)) {
        Say(path + ": camera choices not kept: " + file.CreateFailure(errno));
        return false;
    }
    if (!file.Write(bytes.constData(), static_cast<std::size_t>(bytes.size())) || !file.Commit()) {
        Say(path + ": camera choices not kept: " + std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

std::string FilePath() { return FolderPath() + "/" + kFileName; }

std::optional<RememberedCamera> Recall(const std::string& identity) {
    if (identity.empty()) return std::nullopt;
    bool absent = false;
    const int folder = OpenFolder(&absent);
    if (folder < 0) return std::nullopt;
    const Contents contents = Read(folder);
    ::close(folder);
    // Both a missing file and one Read refused give nullopt.
    if (contents.state != State::Usable) return std::nullopt;
    const QJsonValue entry = contents.document.value("cameras").toObject().value(QString::fromStdString(identity));
    if (!entry.isObject()) return std::nullopt;
    const QJsonObject camera = entry.toObject();
    RememberedCamera remembered;
    if (camera.contains("format")) {
        // A damaged format is skipped on its own; the camera's controls are still returned.
        remembered.format = FormatOf(camera.value("format"));
        if (!remembered.format) Say(FilePath() + ": the format kept for " + identity + " is damaged; skipped");
    }
    const QJsonObject controls = camera.value("controls").toObject();
    for (auto it = controls.begin(); it != controls.end(); ++it) {
        // Values outside about ±9.2e18 are rejected so that the cast to int64 stays in range;
        // fractions are rejected by the whole-number test.
        const double value = it.value().toDouble(0.5);
        if (!it.value().isDouble() || value != static_cast<double>(static_cast<std::int64_t>(value)) || value < -9.2e18 || value > 9.2e18) {
            Say(FilePath() + ": the value kept for " + identity + "'s control " + it.key().toStdString() + " is damaged; skipped");
            continue;
        }
        remembered.controls[it.key().toStdString()] = static_cast<std::int64_t>(value);
    }
    return remembered;
}

bool RememberFormat(const std::string& identity, const RememberedFormat& format) {
    return Update(identity, [&](QJsonObject& camera) {
        QJsonObject object;
        object.insert("pixels", QString::fromStdString(format.pixels));
        object.insert("width", format.width);
        object.insert("height", format.height);
        // The rate is written only with a nonzero denominator, so "no rate" is stored as absent
        // keys.
        if (format.rateDenominator != 0) {
            object.insert("rateNumerator", format.rateNumerator);
            object.insert("rateDenominator", format.rateDenominator);
        }
        camera.insert("format", object);
    });
}

bool RememberControls(const std::string& identity, const std::map<std::string, std::int64_t>& controls) {
    // An empty map changes nothing, so it reports success without touching the file.
    if (controls.empty()) return true;
    return Update(identity, [&](QJsonObject& camera) {
        // The new values merge into the kept controls: the same key is overwritten and other
        // controls stay.
        QJsonObject kept = camera.value("controls").toObject();
        for (const auto& [control, value] : controls) kept.insert(QString::fromStdString(control), static_cast<qint64>(value));
        camera.insert("controls", kept);
    });
}

std::string ControlKey(std::uint32_t id) {
    char key[16];
    // Always eight lowercase hex digits after "0x", so id 0x980900 becomes "0x00980900", ten
    // characters.
    std::snprintf(key, sizeof key, "0x%08x", id);
    return key;
}

std::optional<std::uint32_t> ControlId(const std::string& key) {
    // Exactly ten characters leaves eight hex digits, which always fit in 32 bits.
    if (key.size() != 10 || key.compare(0, 2, "0x") != 0) return std::nullopt;
    char* end = nullptr;
    const unsigned long id = std::strtoul(key.c_str() + 2, &end, 16);
    // Any character after the hex digits, such as "0x0098090g", rejects the key.
    if (*end != '\0') return std::nullopt;
    return static_cast<std::uint32_t>(id);
}

void Note(const std::string& line) { Say(line); }

}  // namespace capture::choices
