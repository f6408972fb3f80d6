#pragma once
// The runtime logger's lines, for tests of code that logs through it.
//
// The first RuntimeLog of a process starts the runtime and creates the
// process's runtime logger (at trace level) with one recording writer; they
// stay to the end of the process, as in the program. Each RuntimeLog sees
// the lines logged while it lives.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "input/runtime/init.h"
#include "input/runtime/logger.h"

namespace input_test {

class RuntimeLog {
public:
    RuntimeLog()
    {
        static bool const started = [] {
            QVXInit(L"Test", L"Test", L"Test", 1, 0, 0, 0, false);
            auto* logger = new CQVXLogger(QVXLOG_TRACE, L"", false, 0);
            logger->RegisterWriter(new Writer());
            g_pQVXLogger.store(logger);
            return true;
        }();
        (void)started;
        std::lock_guard lock(shared().mutex);
        shared().lines.clear();
    }

    // The lines so far, without their time and line end: "Warning   -  -
    // QVXKeyboard - HostScancodeHandler - Invalid transfercode 5".
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(shared().mutex);
        return shared().lines;
    }

    // How many lines end with `message` (after the object's " - ").
    int count(std::string const& message) const
    {
        auto const all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](std::string const& line) {
            return line.size() >= message.size() + 3 &&
                   line.compare(line.size() - message.size() - 3, std::string::npos, " - " + message) == 0;
        }));
    }

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    static Shared& shared()
    {
        static Shared instance;
        return instance;
    }

    class Writer final : public CQVXLogWriter {
    public:
        void Registered() override {}
        void Unregistered() override {}
        bool AddEntry(CQVXLogEntry* entry) override
        {
            std::string text = entry->GetTextA().str();
            // "yyyy-mm-dd hh:mm:ss.mmm - " first, "\r\n" last.
            text = text.size() > 26 ? text.substr(26) : text;
            if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
                text.resize(text.size() - 2);
            std::lock_guard lock(shared().mutex);
            shared().lines.push_back(text);
            return false;
        }
        void Flush() override {}
        bool FlushFinished() override { return true; }
        std::uint32_t RequiredFormat() override { return kNarrowText; }
    };
};

} // namespace input_test
