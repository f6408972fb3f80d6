/*
 * Formats log lines and hands them to registered writers. CQVXLogger is a thin front that forwards
 * each call to CQVXLoggerImpl. The impl filters by level and builds one timestamped line per call
 * in the caller's character width. It converts the line to the other width only if some writer
 * asked for it, then offers the entry to each writer. Entries that a writer keeps are parked with
 * that writer's bit marked; the rest return to a bounded pool for reuse. One critical section
 * guards writer registration, the pool and the formatting.
 */
#include "input/runtime/logger.h"

#include <array>
#include <list>
#include <vector>

#include "input/runtime/sync.h"

std::atomic<CQVXLogger*> g_pQVXLogger{nullptr};

class CQVXLoggerImpl {
public:
    static const char* const s_aszLevel[9];
    static const wchar_t* const s_awszLevel[9];

    CQVXLoggerImpl(CQVXLogger* owner, QVXLOG_LEVEL level, const wchar_t* name, bool omitEmptyParts)
        : name_(name), level_(level), omitEmptyParts_(omitEmptyParts), owner_(owner)
    {
    }

    // The logger owns its writers: each one is told it is unregistered and then deleted.
    ~CQVXLoggerImpl()
    {
        for (std::uint32_t i = 0; i < writerCount_; ++i) {
            writers_[i]->Unregistered();
            delete writers_[i];
        }
    }

    // Null writers are rejected, as are writers that already have an owner and any writer once
    // kMaxWriters are registered. The writer gets the lowest bit not yet in use, so with
    // bitsInUse_ at 0b011 it gets 0b100.
    bool RegisterWriter(CQVXLogWriter* writer)
    {
        if (!writer)
            return false;
        CQVXLock lock(&section_);
        if (writer->owner_ || writerCount_ == CQVXLogger::kMaxWriters)
            return false;
        std::uint32_t bit = 1;
        while (bitsInUse_ & bit)
            bit <<= 1;
        writers_[writerCount_++] = writer;
        // formats_ collects every writer's required format, which decides whether LogV converts
        // each line to the other width.
        formats_ |= writer->RequiredFormat();
        writer->owner_ = owner_;
        writer->bit_ = bit;
        bitsInUse_ |= bit;
        writer->Registered();
        return true;
    }

    // Levels past Trace are rejected because they would index beyond the nine level names. level_
    // is atomic, so it is read without the lock.
    bool SetLogLevel(QVXLOG_LEVEL level)
    {
        if (level > QVXLOG_TRACE)
            return false;
        level_ = level;
        return true;
    }

    QVXLOG_LEVEL GetLogLevel() const { return level_; }

    template <class T>
    void LogV(QVXLOG_LEVEL level, const T* facility, const T* objectName, const T* format, va_list args)
    {
        // Lower values are more severe. With level_ at Warning, a Debug message is dropped before
        // any entry is taken.
        if (level > QVXLOG_TRACE || level > level_)
            return;
        // The entry is taken before the main lock is acquired, because takeEntry acquires the same
        // section on its own.
        std::unique_ptr<CQVXLogEntry> entry = takeEntry();

        CQVXLock lock(&section_);
        entry->time_.Conv(CQVXTime(true));
        entry->level_ = level;
        CQVXTimeEx const& t = entry->time_;
        if constexpr (std::is_same_v<T, char>) {
            TQVXString<char>& text = entry->textA_;
            // The line reads "date time - Level - name - facility - object - " followed by the
            // message. The narrow format uses %S because the logger's name is stored wide.
            text.Format("%04u-%02u-%02u %02u:%02u:%02u.%03u - %s%s%S%s%s%s%s - ", t.year, t.month, t.day, t.hour,
                        t.minute, t.second, t.millisecond, s_aszLevel[level], separatorBefore<T>(name_.c_str()),
                        name_.c_str(), separatorBefore<T>(facility), facility, separatorBefore<T>(objectName), objectName);
            text.CatFormatV(format, args);
            text.Cat("\r\n");
            if (formats_ & CQVXLogWriter::kWideText)
                entry->textW_.SetUTF8(text);
        } else {
            TQVXString<wchar_t>& text = entry->textW_;
            text.Format(L"%04u-%02u-%02u %02u:%02u:%02u.%03u - %s%s%s%s%s%s%s - ", t.year, t.month, t.day, t.hour,
                        t.minute, t.second, t.millisecond, s_awszLevel[level], separatorBefore<T>(name_.c_str()),
                        name_.c_str(), separatorBefore<T>(facility), facility, separatorBefore<T>(objectName), objectName);
            text.CatFormatV(format, args);
            text.Cat(L"\r\n");
            if (formats_ & CQVXLogWriter::kNarrowText)
                entry->textA_.SetUTF8(text);
        }

        // A writer that returns true keeps the entry, and its bit in holders_ records that.
        for (std::uint32_t i = 0; i < writerCount_; ++i)
            if (writers_[i]->AddEntry(entry.get()))
                entry->holders_ |= writers_[i]->bit_;
        // Entries that no writer holds go back to the pool up to kPoolLimit. Beyond that limit,
        // the unique_ptr frees them at scope end.
        if (entry->holders_)
            held_.push_back(std::move(entry));
        else if (free_.size() < kPoolLimit)
            free_.push_back(std::move(entry));
    }

private:
    static constexpr std::size_t kPoolLimit = 100;

    // A reused entry has its holders_ cleared so that bits from earlier writers do not carry over.
    std::unique_ptr<CQVXLogEntry> takeEntry()
    {
        CQVXLock lock(&section_);
        if (free_.empty())
            return std::make_unique<CQVXLogEntry>();
        std::unique_ptr<CQVXLogEntry> entry = std::move(free_.back());
        free_.pop_back();
        entry->holders_ = 0;
        return entry;
    }

    // " - " (in the line's width T) before a part, or nothing before an
    // empty one when empty parts are left out.
    template <class T, class Part>
    const T* separatorBefore(const Part* part) const
    {
        const bool empty = !part || !*part;
        if constexpr (std::is_same_v<T, char>)
            return omitEmptyParts_ && empty ? "" : " - ";
        else
            return omitEmptyParts_ && empty ? L"" : L" - ";
    }

    CQVXCriticalSection section_;
    const TQVXString<wchar_t> name_;
    std::atomic<QVXLOG_LEVEL> level_;
    const bool omitEmptyParts_;
    std::uint32_t formats_ = 0;
    std::uint32_t bitsInUse_ = 0;
    std::array<CQVXLogWriter*, CQVXLogger::kMaxWriters> writers_{};
    std::uint32_t writerCount_ = 0;
    std::vector<std::unique_ptr<CQVXLogEntry>> free_;
    std::list<std::unique_ptr<CQVXLogEntry>> held_;
    CQVXLogger* const owner_;
};

// The names are indexed by level value and padded to nine characters so the columns line up.
const char* const CQVXLoggerImpl::s_aszLevel[9] = {"Emergency", "Alert    ", "Critical ", "Error    ", "Warning  ",
                                                   "Notice   ", "Info     ", "Debug    ", "Trace    "};
const wchar_t* const CQVXLoggerImpl::s_awszLevel[9] = {L"Emergency", L"Alert    ", L"Critical ",
                                                       L"Error    ", L"Warning  ", L"Notice   ",
                                                       L"Info     ", L"Debug    ", L"Trace    "};

// The last argument is unused.
CQVXLogger::CQVXLogger(QVXLOG_LEVEL level, const wchar_t* name, bool omitEmptyParts, std::uint64_t)
    : impl_(std::make_unique<CQVXLoggerImpl>(this, level, name, omitEmptyParts))
{
}

CQVXLogger::~CQVXLogger() = default;

bool CQVXLogger::RegisterWriter(CQVXLogWriter* writer)
{
    return impl_->RegisterWriter(writer);
}

bool CQVXLogger::SetLogLevel(QVXLOG_LEVEL level)
{
    return impl_->SetLogLevel(level);
}

QVXLOG_LEVEL CQVXLogger::GetLogLevel() const
{
    return impl_->GetLogLevel();
}

// Each varargs overload captures its arguments and forwards them to the template LogV in the
// matching width.
void CQVXLogger::Log(QVXLOG_LEVEL level, const char* facility, const char* objectName, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    impl_->LogV(level, facility, objectName, format, args);
    va_end(args);
}

void CQVXLogger::LogV(QVXLOG_LEVEL level, const char* facility, const char* objectName, const char* format,
                      va_list args)
{
    impl_->LogV(level, facility, objectName, format, args);
}

void CQVXLogger::Log(QVXLOG_LEVEL level, const wchar_t* facility, const wchar_t* objectName, const wchar_t* format,
                     ...)
{
    va_list args;
    va_start(args, format);
    impl_->LogV(level, facility, objectName, format, args);
    va_end(args);
}

void CQVXLogger::LogV(QVXLOG_LEVEL level, const wchar_t* facility, const wchar_t* objectName, const wchar_t* format,
                      va_list args)
{
    impl_->LogV(level, facility, objectName, format, args);
}
