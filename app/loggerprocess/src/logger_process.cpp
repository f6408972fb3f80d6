#include "loggerprocess/logger_process.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkProxyFactory>

#include "common/application/application_type.h"
#include "common/logging/ilogger.h"
#include "common/logging/spdlog_log_manager.h"
#include "common/util/application_paths.h"
#include "common/util/md5_digest.h"
#include "common/util/safe_name.h"
#include "local_socket_server.h"
#include "logger_timings.h"
#include "network_proxy_factory.h"
#include "qt-platform-core/qt_platform_logging.h"
#include "qt-platform-core/termination_signal.h"
#include "qtplatform/extra_ca.h"
#include "service-runtime/crash/crash_handler.h"
#include "service-runtime/params/command_line_params.h"
#include "service-runtime/params/json_params.h"
#include "service-runtime/params/params.h"
#include "service-runtime/params/secret_parameters.h"
#include "service-runtime/params/secret_params_file.h"
#include "service-runtime/processmutex/process_mutex.h"

namespace loggerprocess {

namespace {

namespace fs = std::filesystem;

Q_LOGGING_CATEGORY(LoggerProcessLog, "LoggerProcess", QtDebugMsg)

// Also the application name of its log's events, by which the collector knows its own lines.
constexpr auto const& kProcessName = LogCollector::kOwnApplication;
constexpr char kParameterFileName[] = "logger.json";
// Followed by the name of the folder that holds the application bundle.
constexpr char kSingleInstanceKey[] = "53b557a4-2a61-11eb-adc1-0242ac120002";

// Parameter layers, the higher one wins.
constexpr int kCommandLineLayer = 0;
constexpr int kParameterFileLayer = 1; // "logger.json"; later the owner's parameter file
constexpr int kSecretsLayer = 2;       // the parent's secrets, read-only

constexpr int kDefaultLogLevel = static_cast<int>(common::LogLevel::info);

// Keys that "logger.json" never holds: the installation id comes from the
// command line only, and secrets (with the file that brings them) never reach
// a file that is attached to crash reports.
bool keptOutOfParameterFile(std::string const& key)
{
    return key == "InstallationId" || key == common::kSecretParamsFileKey || common::isSecretParameter(key);
}

// One logger per application folder: a lock held for the life of the process
// on a file named after the key and the folder (a folder name that is not a
// plain name part is replaced by its digest). Null, after a warning, when
// another logger holds it; the process then ends. A lock that cannot be taken
// for another reason is logged, and the logger runs without it.
std::unique_ptr<common::ProcessMutex> checkIfSingleInstance()
{
    auto const folder = common::util::getApplicationMainPath().filename().string();
    auto const name =
        kSingleInstanceKey + (common::util::isSafeNamePart(folder) ? folder : common::util::calculateMD5Digest(folder));
    auto lock = std::make_unique<common::ProcessMutex>(name, common::ProcessMutex::MutexMode::User);
    if (lock->createMutex() == common::ProcessMutex::kHeldElsewhere) {
        qCWarning(LoggerProcessLog) << "Could not initialize shared memory for logger process, exiting. Error message: "
                                    << "another logger process holds" << QString::fromStdString(lock->path().string());
        return nullptr;
    }
    qCDebug(LoggerProcessLog) << "Application started successfully.";
    return lock;
}

// The command line, with the parent's secrets beside it.
std::unique_ptr<common::Params> commandLineParameters(std::vector<std::string> const& arguments)
{
    auto params = std::make_unique<common::Params>();
    params->addLayer(
        std::make_unique<common::CommandLineParams>(arguments, common::IParams::AccessLevel::ReadRemove),
        kCommandLineLayer, false);
    if (auto secrets = common::openSecretParamsFile(*params))
        params->addLayer(std::move(secrets), kSecretsLayer, false);
    return params;
}

// Writes the parameters into "logger.json" in the current folder and stacks
// the file found in `workFolder` above the command line.
void stackParameterFile(common::Params& params, fs::path const& workFolder)
{
    std::set<std::string> excluded;
    for (auto const& key : params.getKeys())
        if (keptOutOfParameterFile(key))
            excluded.insert(key);
    common::Params::persistAllParametersToFile(params, kParameterFileName, excluded);

    auto const file = workFolder / kParameterFileName;
    if (!fs::exists(file))
        qCInfo(LoggerProcessLog) << "cant find: " << QString::fromStdString(file.string());
    auto layer = std::make_unique<common::JsonFileParams>(file, common::IParams::AccessLevel::ReadWrite);
    for (auto const& key : layer->getKeys())
        if (keptOutOfParameterFile(key))
            layer->removeValue(key);
    params.addLayer(std::move(layer), kParameterFileLayer, false);
}

// argv for the application object, alive as long as this.
struct ArgumentVector {
    explicit ArgumentVector(std::vector<std::string> arguments) : texts(std::move(arguments))
    {
        for (auto& text : texts)
            pointers.push_back(text.data());
        pointers.push_back(nullptr);
        count = static_cast<int>(texts.size());
    }
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    int count = 0;
};

} // namespace

int LoggerProcessMain(std::vector<std::string> const& arguments)
{
    std::string const program = arguments.empty() ? std::string(kProcessName) : arguments.front();

    auto const logFile = common::defaultFileLogSinkPath(program, ".log");
    common::SinkFactories sinks;
    sinks.push_back(std::make_unique<common::SpdlogSinkFactory<common::SinkType::File>>(logFile));
    sinks.push_back(std::make_unique<common::SpdlogSinkFactory<common::SinkType::CustomJson>>());
    common::ILogManager::setSingletonInstance(
        common::SpdlogLogManager::create(kProcessName, program, common::ApplicationType::LoggerProcess, sinks));
    auto qtLogger = common::ILogger::create("QtPlatform");
    QtPlatform::logger = qtLogger.get();
    QtPlatform::installMessageHandler();

    int exitCode = 0;
    {
        ArgumentVector argv(arguments);
        QCoreApplication application(argv.count, argv.pointers.data());

        auto const instanceLock = checkIfSingleInstance();
        if (instanceLock) {
            QNetworkProxyFactory::setApplicationProxyFactory(new NetworkProxyFactory);

            auto params = commandLineParameters(arguments);
            auto const workFolderValue = params->getValue("WorkFolder", {});
            fs::path const workFolder =
                workFolderValue.empty() ? common::util::getApplicationMainPath() : fs::path(workFolderValue);
            common::util::setWorkingPath(workFolder);
            stackParameterFile(*params, workFolder);

            common::ILogManager::getSingletonInstance()->setLevel(
                common::SinkType::File,
                static_cast<common::LogLevel>(params->tryGetValueAs<int>("LogLevel").value_or(kDefaultLogLevel)));
            qCInfo(LoggerProcessLog).noquote() << QString::fromStdString(params->toString());

            common::setupCrashHandler(*params, kProcessName,
                                      {{kParameterFileName, (workFolder / kParameterFileName).string()},
                                       {logFile.filename().string(), logFile.string()}});
            QtPlatform::applyExtraCaSetting(*qtLogger);

            LogCollector::Options options;
            options.timings = LoggerTimings::fromEnvironment();
            // SIGTERM is taken over before the server listens: one that comes
            // as soon as a client can connect is carried out by the event
            // loop (which runs only once the server exists), not by the
            // signal's default action, which would lose what was sent.
            std::unique_ptr<LocalSocketServer> server;
            QtPlatform::TerminationSignal termination([&server] { server->shutdown(); });
            server = std::make_unique<LocalSocketServer>(*params, std::move(options));
            QObject::connect(&application, &QCoreApplication::aboutToQuit, server.get(),
                             &LocalSocketServer::onAboutToQuit);
            QObject::connect(server.get(), &LocalSocketServer::finished, &application, &QCoreApplication::quit,
                             Qt::QueuedConnection);
            exitCode = QCoreApplication::exec();
        }
    }

    QtPlatform::logger = nullptr;
    qInstallMessageHandler(nullptr);
    return exitCode;
}

} // namespace loggerprocess
