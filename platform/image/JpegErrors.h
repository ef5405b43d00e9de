#pragma once

// libjpeg's way out of an error for every layer that links it: its fatal-error
// hook must not return, so the one here keeps the message and jumps back to the
// caller's setjmp(errors.escape), which must stand in the frame that called
// libjpeg. Header alone, so that the class library, the capture library and the
// recorder module, each linking libjpeg itself, take it without a library.
//
//   JpegErrors errors;
//   info.err = UseJpegErrors(errors, JpegWarnings::Ignore);
//   if (setjmp(errors.escape)) { ... errors.message ... }

#include <csetjmp>
#include <cstddef>
#include <cstdio>
// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

namespace image {

struct JpegErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf escape{};
    char message[JMSG_LENGTH_MAX] = {};
};

// What a warning (corrupt data that libjpeg papered over) means to the caller.
enum class JpegWarnings {
    Ignore,  // of no use: the picture goes on
    Fatal,   // the picture is broken: escape as for an error
};

[[noreturn]] inline void EscapeJpegError(j_common_ptr info) {
    // The manager is the first member, so libjpeg's pointer to it is one to the whole.
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    errors->manager.format_message(info, errors->message);
    std::longjmp(errors->escape, 1);
}

namespace detail {
inline void IgnoreJpegMessage(j_common_ptr, int) {}
inline void EscapeOnJpegWarning(j_common_ptr info, int level) {
    if (level < 0) EscapeJpegError(info);
}
}  // namespace detail

// Sets errors up for one libjpeg object; the answer goes into its err.
inline jpeg_error_mgr* UseJpegErrors(JpegErrors& errors, JpegWarnings warnings) {
    jpeg_error_mgr* manager = jpeg_std_error(&errors.manager);
    manager->error_exit = EscapeJpegError;
    manager->emit_message = warnings == JpegWarnings::Fatal ? detail::EscapeOnJpegWarning : detail::IgnoreJpegMessage;
    return manager;
}

}  // namespace image
