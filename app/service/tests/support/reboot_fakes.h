#pragma once
// The machine's restart and URL opener for the reboot controller's tests:
// they write what they are asked into a record the test owns (which
// outlives the controller) and answer as the record says.

#include <string>
#include <system_error>
#include <vector>

#include "osapi/system_restart.h"
#include "osapi/url_opener.h"

namespace servicetest {

struct MachineRecord {
    int restarts = 0;
    std::error_code restartAnswer;
    std::vector<std::string> opened;
};

class RecordingRestart final : public osapi::ISystemRestart {
public:
    explicit RecordingRestart(MachineRecord& record) : record_(record) {}

    std::error_code restart() override
    {
        ++record_.restarts;
        return record_.restartAnswer;
    }

private:
    MachineRecord& record_;
};

class RecordingOpener final : public osapi::IUrlOpener {
public:
    explicit RecordingOpener(MachineRecord& record) : record_(record) {}

    std::error_code openUrl(std::string const& url) override
    {
        record_.opened.push_back(url);
        return {};
    }

private:
    MachineRecord& record_;
};

} // namespace servicetest
