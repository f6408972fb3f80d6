#pragma once
// The input library's logger.
//
// The input library does not log through the program's logging stack but
// through this logger: a call formats one line
//   "<yyyy-mm-dd hh:mm:ss.mmm> - <level> - <logger> - <facility> - <object> - <message>\r\n"
// (local time; level names padded to nine characters), stores it in a
// pooled entry and offers the entry to up to ten registered writers. The
// process has one logger, g_pQVXLogger, which the program's log bridge
// creates (input-logbridge/log_wrapper.h); it is null until then.
//
// Any thread may log. Lines reach the writers one at a time, in the order of
// their timestamps, under the logger's lock: a writer's AddEntry must not
// block on another thread that logs.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>

#include "input/runtime/clock.h"
#include "input/runtime/text.h"

// Severity; a lower value is more severe. A logger at level L keeps the
// calls at L and below.
enum QVXLOG_LEVEL : std::uint32_t {
    QVXLOG_EMERGENCY = 0,
    QVXLOG_ALERT = 1,
    QVXLOG_CRITICAL = 2,
    QVXLOG_ERROR = 3,
    QVXLOG_WARNING = 4,
    QVXLOG_NOTICE = 5,
    QVXLOG_INFO = 6,
    QVXLOG_DEBUG = 7,
    QVXLOG_TRACE = 8,
};

// One logged line. Only the text forms that a registered writer asks for
// (CQVXLogWriter::RequiredFormat) are kept up to date.
class CQVXLogEntry {
public:
    TQVXString<wchar_t> const& GetTextW() const { return textW_; }
    TQVXString<char> const& GetTextA() const { return textA_; }
    CQVXTimeEx const& GetTime() const { return time_; }
    QVXLOG_LEVEL GetLevel() const { return level_; }

private:
    friend class CQVXLoggerImpl;
    std::uint32_t holders_ = 0; // one bit per writer that kept the entry
    TQVXString<wchar_t> textW_;
    TQVXString<char> textA_;
    CQVXTimeEx time_;
    QVXLOG_LEVEL level_ = QVXLOG_EMERGENCY;
};

class CQVXLogger;

// What the logger hands its lines to. Once registered a writer belongs to
// the logger, which deletes it when the logger is destroyed.
class CQVXLogWriter {
public:
    // Bits of RequiredFormat.
    static constexpr std::uint32_t kWideText = 1;
    static constexpr std::uint32_t kNarrowText = 2;

    virtual ~CQVXLogWriter() = default;
    virtual void Registered() = 0;
    virtual void Unregistered() = 0;
    // Called for every line, under the logger's lock. True keeps the entry:
    // it then stays with the logger until the logger is destroyed, so a
    // writer that only reads the text answers false.
    virtual bool AddEntry(CQVXLogEntry* entry) = 0;
    virtual void Flush() = 0;
    virtual bool FlushFinished() = 0;
    // kWideText and/or kNarrowText: the text forms the writer reads.
    virtual std::uint32_t RequiredFormat() = 0;

    // The logger it is registered with (null before) and its bit there.
    CQVXLogger* GetOwner() const { return owner_; }
    std::uint32_t GetBit() const { return bit_; }

private:
    friend class CQVXLoggerImpl;
    CQVXLogger* owner_ = nullptr;
    std::uint32_t bit_ = 0;
};

class CQVXLoggerImpl;

class CQVXLogger {
public:
    static constexpr std::uint32_t kMaxWriters = 10;

    // `omitEmptyParts` leaves out the separator before an empty logger name,
    // facility or object name. The last argument is not used.
    CQVXLogger(QVXLOG_LEVEL level, const wchar_t* name, bool omitEmptyParts, std::uint64_t unused);
    // Calls Unregistered() on each writer and deletes it.
    ~CQVXLogger();
    CQVXLogger(CQVXLogger const&) = delete;
    CQVXLogger& operator=(CQVXLogger const&) = delete;

    // Refuses null, a writer registered anywhere already and an eleventh
    // writer; a refused writer stays the caller's.
    bool RegisterWriter(CQVXLogWriter* writer);
    // False, and the level unchanged, above QVXLOG_TRACE.
    bool SetLogLevel(QVXLOG_LEVEL level);
    QVXLOG_LEVEL GetLogLevel() const;

    // A line at `level` from `objectName` of `facility` (either may be
    // null); the message is formatted with the runtime's formatter (text.h).
    // Levels above QVXLOG_TRACE or above the logger's level are dropped.
    void Log(QVXLOG_LEVEL level, const char* facility, const char* objectName, const char* format, ...);
    void LogV(QVXLOG_LEVEL level, const char* facility, const char* objectName, const char* format, va_list args);
    void Log(QVXLOG_LEVEL level, const wchar_t* facility, const wchar_t* objectName, const wchar_t* format, ...);
    void LogV(QVXLOG_LEVEL level, const wchar_t* facility, const wchar_t* objectName, const wchar_t* format,
              va_list args);

private:
    std::unique_ptr<CQVXLoggerImpl> impl_;
};

// The process's runtime logger; null until the log bridge creates it.
extern std::atomic<CQVXLogger*> g_pQVXLogger;
