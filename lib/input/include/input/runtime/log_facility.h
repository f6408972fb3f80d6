#pragma once
// A class's name in the runtime's log: the facility it belongs to ("TISrv",
// "QVXKeyboard") and the object's own name. Its calls go to the process's
// runtime logger (g_pQVXLogger) and do nothing while there is none.

#include <cstdarg>

#include "input/runtime/logger.h"
#include "input/runtime/text.h"

template <class T>
class TQVXLogFacility {
public:
    // Both texts are copied; either may be null.
    TQVXLogFacility(const T* facility, const T* objectName) : facility_(facility), objectName_(objectName) {}

    void SetObjectName(const T* objectName) { objectName_.Set(objectName); }
    const T* GetObjectName() const { return objectName_.c_str(); }
    const T* GetFacility() const { return facility_.c_str(); }

    // A line at `level`, formatted with the runtime's formatter (text.h).
    void Log(QVXLOG_LEVEL level, const T* format, ...) const
    {
        va_list args;
        va_start(args, format);
        LogV(level, format, args);
        va_end(args);
    }
    void LogV(QVXLOG_LEVEL level, const T* format, va_list args) const
    {
        if (CQVXLogger* logger = g_pQVXLogger.load())
            logger->LogV(level, facility_.c_str(), objectName_.c_str(), format, args);
    }

private:
    TQVXString<T> facility_;
    TQVXString<T> objectName_;
};

using TQVXLogFacilityA = TQVXLogFacility<char>;
using TQVXLogFacilityW = TQVXLogFacility<wchar_t>;
