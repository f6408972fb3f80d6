/*
 * Parses the command line, builds layered parameters from the agent folder's JSON files and/or one
 * config file, then runs every network test once on a task scheduler and returns the exit code. A
 * parse error, a missing folder and config option, or a missing config file prints the usage and
 * returns 1 before any scheduler exists. The run's completion closes the diagnostic, whose own
 * completion quits the scheduler; afterwards the runner is destroyed first so a JSON formatter
 * prints its array, then the platform, the parameters and the scheduler.
 */
#include <filesystem>
#include <iostream>

#include <boost/program_options.hpp>
#include <fmt/core.h>
#include <fmt/ostream.h>

#include "common/application/session_id.h"
#include "common/credentials/credential_storage.h"
#include "common/logging/spdlog_log_manager.h"
#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "common/taskscheduler/taskscheduler.h"
#include "network-checker-standalone/network_diagnostics_runner.h"
#include "qtplatform/qt_core_platform.h"

namespace po = boost::program_options;

namespace corvale::networkchecker {

namespace {

enum class OutputFormat {
    Human = 0,
    Json = 1,
    PrettyJson = 2,
};

// "--format" takes exactly one of the three words.
void validate(boost::any& value, std::vector<std::string> const& values, OutputFormat*, int)
{
    // A second --format is an error, not an override.
    po::validators::check_first_occurrence(value);
    std::string const& text = po::validators::get_single_string(values);
    // Empty text or text with whitespace is refused with the text itself in the message; any other
    // unknown word gets a fixed message.
    if (text.empty() || text.find_first_of(" \t\n\v\f\r") != std::string::npos)
        throw po::invalid_option_value(text);
    if (text == "human")
        value = OutputFormat::Human;
    else if (text == "json")
        value = OutputFormat::Json;
    else if (text == "prettyjson")
        value = OutputFormat::PrettyJson;
    else
        throw po::invalid_option_value("Invalid Algorithm");
}

po::options_description commandLineOptions()
{
    po::options_description options(
        "\nMandatory arguments marked with '*'.\nInvocation : <program> [-l,--list-tests] [--verbose arg] "
        "[--no-progress] [-f,format] ([-a,--appdir arg] | [-c,--config])*\nArguments");
    // The --format default is shown as "text" in the usage but stands for OutputFormat::Human.
    options.add_options()
        ("list-tests,l", po::bool_switch(), "  List all available tests.")
        ("verbose,v", po::value<unsigned>()->default_value(0),
         "  Verbose mode: 0-Off, 1-Critical, 2-Error, 3-Warning, 4-Info, 5-Debug, 6-Trace")
        ("no-progress", po::bool_switch(), "  Disable progress indicator")
        ("format,f", po::value<OutputFormat>()->default_value(OutputFormat::Human, "text"),
         "  Output format: Text or Json")
        ("appdir,a", po::value<std::string>(), "  Path to unattended")
        ("config,c", po::value<std::string>(), "  Path to config json");
    return options;
}

common::LogLevel logLevelFor(unsigned verbosity)
{
    // 0 never gets here because startLogging returns first; 6 and any larger number fall to trace.
    switch (verbosity) {
    case 1:
        return common::LogLevel::fatal;
    case 2:
        return common::LogLevel::error;
    case 3:
        return common::LogLevel::warning;
    case 4:
        return common::LogLevel::info;
    case 5:
        return common::LogLevel::debug;
    default:
        return common::LogLevel::trace;
    }
}

// Logs go to standard error, and only when asked for.
void startLogging(unsigned verbosity)
{
    // With verbosity 0 no log manager is installed at all.
    if (verbosity == 0)
        return;
    common::SinkFactories factories;
    factories.push_back(std::make_unique<common::SpdlogSinkFactory<common::SinkType::Stderr>>());
    auto manager =
        common::SpdlogLogManager::create("main", "NetworkChecker", common::ApplicationType::None, factories);
    manager->setLevel(common::SinkType::Stderr, logLevelFor(verbosity));
    common::ILogManager::setSingletonInstance(std::move(manager));
}

int usageError(std::string const& message, po::options_description const& options)
{
    fmt::print(std::cout, "{}\n", message);
    std::cout << options << "\n";
    return 1;
}

void addParameterFile(common::Params& params, std::filesystem::path const& file, int priority)
{
    // Each file becomes a read-only layer; the priority orders it among the other layers.
    params.addLayer(std::make_unique<common::JsonFileParams>(file, common::IParams::AccessLevel::ReadOnly), priority,
                    false);
}

} // namespace

int NetworkCheckerStandaloneMain(std::vector<std::string> const& arguments)
{
    const auto options = commandLineOptions();
    po::variables_map variables;
    try {
        // Words that are no options, the program's path among them, are ignored.
        po::store(po::command_line_parser(arguments).options(options).run(), variables);
        po::notify(variables);
    } catch (po::error const& error) {
        // Any parse or validation error, validate's throws included, ends in the usage and exit
        // code 1.
        return usageError(fmt::format("ERROR: {}", error.what()), options);
    }
    const bool hasAppdir = variables.count("appdir") > 0;
    const bool hasConfig = variables.count("config") > 0;
    // Checked after notify, so a bad --format is reported before the lack of both options.
    if (!hasAppdir && !hasConfig)
        return usageError("ERROR: One of --appdir or --config is mandatory", options);

    startLogging(variables["verbose"].as<unsigned>());
    common::FmtLogger logger("Main");

    CredentialStorage credentialStorage;
    auto scheduler = common::TaskScheduler::create(std::chrono::milliseconds(10), common::SessionId(),
                                                   common::ILogger::create("TaskScheduler"));

    auto params = std::make_unique<common::Params>();
    // The writable in-memory layer at priority 0 sits below every file layer, which take 1 to 3.
    params->addLayer(std::make_unique<common::WritableInMemoryParams>(), 0, false);
    if (hasAppdir) {
        const std::filesystem::path folder = variables["appdir"].as<std::string>();
        // Priorities advance even for a missing file, so mandatory.json always gets 3 and the
        // other two keep 1 and 2.
        int priority = 1;
        for (const char* name : {"unattended.json", "externalmodulehandler.json", "mandatory.json"}) {
            const auto file = folder / name;
            if (std::error_code ignored; std::filesystem::exists(file, ignored))
                addParameterFile(*params, file, priority);
            else
                logger.info("{} does not exists. Skipping...", file.string());
            ++priority;
        }
    }
    if (hasConfig) {
        // Refused by the parameters (with their warning) when the folder had a "mandatory.json".
        const std::filesystem::path file = variables["config"].as<std::string>();
        // Unlike the folder's files, which are skipped when missing, a missing config file is a
        // usage error.
        if (std::error_code ignored; !std::filesystem::exists(file, ignored))
            return usageError(fmt::format("{} does not exists!", file.string()), options);
        addParameterFile(*params, file, 3);
    }
    // Logged at info level, so the merged parameters show only with -v 4 or higher.
    logger.info("{}", params->toString());

    auto platform = createQtCorePlatform(scheduler.get(), &credentialStorage);
    auto runner = std::make_unique<NetworkDiagnosticsRunner>(*scheduler, *params, *platform,
                                                             NetworkCheckSettings::fromEnvironment());
    // --list-tests returns before any formatter is set or any test runs.
    if (variables["list-tests"].as<bool>()) {
        for (auto const& name : runner->availableTests())
            std::cout << name << "\n";
        return 0;
    }

    switch (variables["format"].as<OutputFormat>()) {
    case OutputFormat::Json:
        runner->setFormatter(std::make_unique<JsonOutputFormatter>(false));
        break;
    case OutputFormat::PrettyJson:
        runner->setFormatter(std::make_unique<JsonOutputFormatter>(true));
        break;
    // Human, the default, is the only other value.
    default:
        runner->setFormatter(std::make_unique<TextOutputFormatter>(!variables["no-progress"].as<bool>()));
        break;
    }
    // Completion chain: when all tests have reported, done calls close, and close's completion
    // quits the scheduler, ending run below.
    runner->run([&] { runner->close([&] { scheduler->quit(0); }); });
    const int exitCode = scheduler->run(arguments);

    runner.reset(); // prints the JSON output
    // The runner refers to the platform, the parameters and the scheduler, so it goes before them
    // and the scheduler goes last.
    platform.reset();
    params.reset();
    scheduler.reset();
    return exitCode;
}

} // namespace corvale::networkchecker
