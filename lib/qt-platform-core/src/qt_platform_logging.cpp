/*
 * Routes Qt's message output into the component logger held in `logger`. installMessageHandler
 * registers loggerMessageOutput, which maps the Qt message type to a log level and puts the
 * category name in brackets before the UTF-8 text. Lines containing a known dispatcher failure
 * text go through logWithCooldown with a ten-minute cooldown. While `logger` is null, every
 * message is dropped.
 */
#include "qt-platform-core/qt_platform_logging.h"

#include <chrono>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "common/logging/ilogger.h"

namespace QtPlatform {

common::ILogger* logger = nullptr;
std::atomic<bool> instantiated{false};

namespace {

// Lines a broken event dispatcher can repeat many times a second.
constexpr std::string_view kFloodingTexts[] = {
    "CreateWindow() for QEventDispatcherWin32 internal window failed",
    "EventDispatcherWin32::registerTimer: Failed to create a timer",
};
// 600000 ms is ten minutes.
constexpr std::chrono::milliseconds kFloodCooldown{600000};

// Returns false for a type outside the switch, and the caller then drops the message;
// QtCriticalMsg becomes error.
bool levelOf(QtMsgType type, common::LogLevel& level)
{
    switch (type) {
    case QtDebugMsg:
        level = common::LogLevel::debug;
        return true;
    case QtWarningMsg:
        level = common::LogLevel::warning;
        return true;
    case QtCriticalMsg:
        level = common::LogLevel::error;
        return true;
    case QtFatalMsg:
        level = common::LogLevel::fatal;
        return true;
    case QtInfoMsg:
        level = common::LogLevel::info;
        return true;
    }
    return false;
}

void loggerMessageOutput(QtMsgType type, QMessageLogContext const& context, QString const& message)
{
    // Read once, so the null check and the later calls all use the same pointer.
    common::ILogger* target = logger;
    common::LogLevel level;
    // Checking isEnabled first skips the string building for disabled levels.
    if (!target || !levelOf(type, level) || !target->isEnabled(level))
        return;

    std::string text;
    // For example, category "HttpQuery" and message "x" give "[ HttpQuery ] x".
    if (context.category) {
        text += "[ ";
        text += context.category;
        text += " ] ";
    }
    text += message.toUtf8().toStdString();

    // Substring search over the whole text, prefix included; the first match decides and skips the
    // plain log call.
    for (auto flooding : kFloodingTexts) {
        if (text.find(flooding) != std::string::npos) {
            target->logWithCooldown(kFloodCooldown, level, text);
            return;
        }
    }
    target->log(level, text);
}

} // namespace

void installMessageHandler()
{
    qInstallMessageHandler(loggerMessageOutput);
}

} // namespace QtPlatform
