#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <mutex>

// Collects what the program logs while it lives, as "category: message" lines,
// and passes every message on to the handler that was there before.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList Lines() const;
    // Lines of the category that contain every one of the fragments.
    QStringList Matching(const char* category, const QStringList& fragments) const;

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    mutable std::mutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// Logging rules in force while it lives (as QT_LOGGING_RULES writes them:
// "capture.pipewire.debug=true"); the defaults again after.
class LoggingRules {
public:
    explicit LoggingRules(const QString& rules) { QLoggingCategory::setFilterRules(rules); }
    ~LoggingRules() { QLoggingCategory::setFilterRules(QString()); }
    LoggingRules(const LoggingRules&) = delete;
    LoggingRules& operator=(const LoggingRules&) = delete;
};
