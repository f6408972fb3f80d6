/*
 * Forwards the input runtime's log lines to the process log. LogWrapper creates or reuses the
 * global runtime logger and registers a LogWriter on it, and each writer converts an entry's level
 * and text for its own "QVXLogger" component logger. The two level maps are not inverses: off
 * becomes Trace, and Critical comes back as fatal.
 */
#include "input-logbridge/log_wrapper.h"

#include <memory>

#include "common/logging/ilogger.h"
#include "input/runtime/logger.h"

namespace rc {
namespace {

QVXLOG_LEVEL toRuntimeLevel(common::LogLevel level)
{
    switch (level) {
    case common::LogLevel::trace:
    case common::LogLevel::off:
        return QVXLOG_TRACE;
    case common::LogLevel::debug:
        return QVXLOG_DEBUG;
    case common::LogLevel::info:
        return QVXLOG_INFO;
    case common::LogLevel::warning:
        return QVXLOG_WARNING;
    case common::LogLevel::error:
        return QVXLOG_ERROR;
    case common::LogLevel::fatal:
        return QVXLOG_CRITICAL;
    }
    return QVXLOG_ERROR;
}

common::LogLevel toProgramLevel(QVXLOG_LEVEL level)
{
    // Runtime levels without a program counterpart fold together: Emergency with Critical, Alert
    // with Error, Notice with Info. An unknown value gives error.
    switch (level) {
    case QVXLOG_EMERGENCY:
    case QVXLOG_CRITICAL:
        return common::LogLevel::fatal;
    case QVXLOG_ALERT:
    case QVXLOG_ERROR:
        return common::LogLevel::error;
    case QVXLOG_WARNING:
        return common::LogLevel::warning;
    case QVXLOG_NOTICE:
    case QVXLOG_INFO:
        return common::LogLevel::info;
    case QVXLOG_DEBUG:
        return common::LogLevel::debug;
    case QVXLOG_TRACE:
        return common::LogLevel::trace;
    }
    return common::LogLevel::error;
}

// Hands each runtime line, without its line end, to "QVXLogger".
class LogWriter final : public CQVXLogWriter {
public:
    LogWriter() : logger_(common::ILogger::create("QVXLogger")) {}

    void Registered() override {}
    void Unregistered() override {}

    bool AddEntry(CQVXLogEntry* entry) override
    {
        if (!entry)
            return false;
        TQVXString<char> text = entry->GetTextA();
        // Only CR LF pairs are removed, so a lone line feed inside the text stays in the message.
        text.Replace("\r\n", 2, "", 0);
        logger_->log(toProgramLevel(entry->GetLevel()), text.str());
        // The text is copied: the entry goes back to the runtime's pool.
        return false;
    }

    void Flush() override {}
    bool FlushFinished() override { return true; }
    std::uint32_t RequiredFormat() override { return kNarrowText; }

private:
    std::unique_ptr<common::ILogger> logger_;
};

} // namespace

LogWrapper::~LogWrapper()
{
    // The global is set to null before the delete, so a later setLogLevel sees no logger and a
    // later init creates a fresh one.
    delete g_pQVXLogger.exchange(nullptr);
}

bool LogWrapper::init(common::LogLevel level)
{
    // An existing logger keeps its level; the given level is used only when the logger is created
    // here.
    if (!g_pQVXLogger)
        g_pQVXLogger = new CQVXLogger(toRuntimeLevel(level), L"", false, 50);
    auto writer = std::make_unique<LogWriter>();
    // On refusal the unique_ptr still owns the writer and deletes it on return.
    if (!g_pQVXLogger.load()->RegisterWriter(writer.get()))
        return false;
    writer.release(); // the runtime's logger owns it now
    return true;
}

void LogWrapper::setLogLevel(common::LogLevel level)
{
    if (CQVXLogger* logger = g_pQVXLogger)
        logger->SetLogLevel(toRuntimeLevel(level));
}

} // namespace rc
