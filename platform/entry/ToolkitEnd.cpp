/*
 * Installs a message handler that passes every message on to the previous handler, or else to
 * standard error, and then completes all recordings when the message is one of the Wayland
 * plug-in's fatal warnings.
 */
#include "entry/ToolkitEnd.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>

#include "capture/recording/Recording.h"

namespace entry {
namespace {

QtMessageHandler previousHandler = nullptr;

// The plug-in's last words before its _exit().
bool ToolkitEndsTheProcess(QtMsgType type, const QString& message) {
    return type == QtWarningMsg && (message.startsWith(QLatin1String("The Wayland connection broke")) ||
                                    message.startsWith(QLatin1String("The Wayland connection experienced a fatal error")));
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Printed first, so the warning reaches the log before the recordings are concluded.
    if (previousHandler) previousHandler(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    // This runs on the plug-in's event thread, not on the user-interface thread.
    if (ToolkitEndsTheProcess(type, message)) capture::Recording::ConcludeAllBeforeProcessEnds();
}

}  // namespace

void ConcludeRecordingsWhenTheToolkitEnds() { previousHandler = qInstallMessageHandler(Handle); }

}  // namespace entry
