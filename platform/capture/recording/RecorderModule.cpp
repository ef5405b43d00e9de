#include "capture/recording/RecorderModule.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace capture {
namespace {

std::mutex& ModuleMutex() {
    static std::mutex mutex;
    return mutex;
}

// The module once loaded: it stays for the life of the process.
OpenAviFileWriterFunction* loaded = nullptr;
std::string testName;

// The directories the dynamic loader looks in for the program's own libraries,
// run path first. Asked of the loader rather than left to dlopen, which looks
// in the run path of whoever calls it: a sanitizer's wrapper, under one.
std::vector<std::string> LibrarySearchPath() {
    std::vector<std::string> directories;
    void* self = ::dlopen(nullptr, RTLD_NOW);
    if (!self) return directories;
    Dl_serinfo size{};
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<unsigned char> storage(size.dls_size);
        auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
        *info = size;
        if (::dlinfo(self, RTLD_DI_SERINFO, info) == 0)
            for (unsigned i = 0; i < info->dls_cnt; ++i) directories.emplace_back(info->dls_serpath[i].dls_name);
    }
    ::dlclose(self);
    return directories;
}

// The module's path: a name with a slash as it stands, else the first of the
// search path's directories that holds it.
bool FindModule(const std::string& name, std::string& path, std::string& error) {
    if (name.find('/') != std::string::npos) {
        path = name;
        return true;
    }
    for (const std::string& directory : LibrarySearchPath()) {
        std::string candidate = directory + "/" + name;
        if (::access(candidate.c_str(), R_OK) == 0) {
            path = std::move(candidate);
            return true;
        }
    }
    error = "the recorder module " + name + " is not installed beside the program";
    return false;
}

OpenAviFileWriterFunction* Load(const std::string& name, std::string& error) {
    std::string path;
    if (!FindModule(name, path, error)) return nullptr;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        error = "cannot load the recorder module: " + std::string(why ? why : path);
        return nullptr;
    }
    auto* open = reinterpret_cast<OpenAviFileWriterFunction*>(::dlsym(module, kOpenAviFileWriterSymbol));
    if (!open) {
        error = path + " is no recorder module";
        ::dlclose(module);
    }
    return open;
}

}  // namespace

std::unique_ptr<AviFileWriter> OpenAviFileWriter(int fd, int width, int height, FrameRate rate, CompressionSettings::Codec codec,
                                                 int quality, const Clock& clock, std::string& error) {
    OpenAviFileWriterFunction* open = nullptr;
    {
        std::lock_guard lock(ModuleMutex());
        if (!testName.empty()) {
            open = Load(testName, error);
        } else {
            if (!loaded) loaded = Load(kRecorderModuleName, error);
            open = loaded;
        }
    }
    if (!open) return nullptr;
    return std::unique_ptr<AviFileWriter>(open(kAviFileWriterInterface, fd, width, height, rate, codec, quality, clock, &error));
}

void SetRecorderModuleForTesting(std::string name) {
    std::lock_guard lock(ModuleMutex());
    testName = std::move(name);
}

}  // namespace capture
