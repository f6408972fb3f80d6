#include "osapi/main_bundle.h"

#include "osapi/process_paths.h"

namespace osapi {

namespace {

class ExecutableBundle final : public IMainBundle {
public:
    explicit ExecutableBundle(std::filesystem::path executable) : executable_(std::move(executable)) {}

    std::filesystem::path executablePath() const override { return executable_; }
    std::filesystem::path bundlePath() const override { return bundlePathOf(executable_); }

private:
    std::filesystem::path executable_;
};

// Asks the system every time: the program's own path does not change, but a
// test may run the same code from different copies of an executable.
class RunningProgramBundle final : public IMainBundle {
public:
    std::filesystem::path executablePath() const override { return osapi::executablePath(); }
    std::filesystem::path bundlePath() const override { return bundlePathOf(executablePath()); }
};

} // namespace

IMainBundle const& mainBundle()
{
    static const RunningProgramBundle bundle;
    return bundle;
}

std::unique_ptr<IMainBundle> bundleOfExecutable(std::filesystem::path executable)
{
    return std::make_unique<ExecutableBundle>(std::move(executable));
}

std::filesystem::path bundlePathOf(std::filesystem::path const& executable)
{
    const auto folder = executable.parent_path();
    const auto contents = folder.parent_path();
    const auto bundle = contents.parent_path();
    if (folder.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app")
        return bundle;
    return folder;
}

} // namespace osapi
