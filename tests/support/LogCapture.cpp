#include "support/LogCapture.h"

#include <atomic>

namespace {

// The one capture in force; messages may come from any thread.
std::atomic<LogCapture*> g_active{nullptr};

}  // namespace

LogCapture::LogCapture() {
    // Published once m_previous is set: a message from another thread in
    // between reads it (the thread sanitizer's finding).
    m_previous = qInstallMessageHandler(&LogCapture::Handle);
    g_active = this;
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_previous);
    g_active = nullptr;
}

void LogCapture::Handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LogCapture* self = g_active;
    if (self == nullptr) return;
    {
        const std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines << QString::fromLatin1(context.category ? context.category : "default") + QStringLiteral(": ") + message;
    }
    if (self->m_previous != nullptr) self->m_previous(type, context, message);
}

QStringList LogCapture::Lines() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

QStringList LogCapture::Matching(const char* category, const QStringList& fragments) const {
    QStringList found;
    const QString prefix = QString::fromLatin1(category) + QStringLiteral(": ");
    for (const QString& line : Lines()) {
        if (!line.startsWith(prefix)) continue;
        bool all = true;
        for (const QString& fragment : fragments) all = all && line.contains(fragment);
        if (all) found << line;
    }
    return found;
}
