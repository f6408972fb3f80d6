// The technician's "/diag " chat commands.
#include "service/diagnostics/diagnostics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast/try_lexical_convert.hpp>
#include <boost/tokenizer.hpp>

#include "common/logging/ilog_manager.h"
#include "common/logging/ilogger.h"
#include "common/util/application_paths.h"
#include "common/util/strings.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/messages/ipcmessages.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/params/secret_parameters.h"
#include "service-runtime/settings/build_settings.h"
#include "service/filemanager/ifile_manager.h"

namespace corvale::service {
namespace {

namespace ipc = interprocess::ipcmessages;
using common::ApplicationType;

// Matched with its trailing space, so "/diag" alone or "/diagx" is not a command; the words come
// from what follows it.
constexpr std::string_view kPrefix = "/diag ";
// Levels are read as unsigned, so the settable range runs from 0 up to fatal's value.
constexpr unsigned kHighestSettableLogLevel = static_cast<unsigned>(common::LogLevel::fatal);

// A word read as T the way boost::lexical_cast reads it; empty when it does not read.
template <class T>
std::optional<T> read(std::string const& word)
{
    // The value comes back only when boost reads the whole word; for bool that means "0" or "1",
    // so "true" does not read.
    T value{};
    if (!boost::conversion::try_lexical_convert(word, value))
        return std::nullopt;
    return value;
}

std::string diagText(ipc::DiagCommandVariant command)
{
    // Wraps a diagnostics command in a DiagCommand envelope and serializes it. Messages built with
    // IpcMessage directly, as for wallpaper and video settings below, go without that envelope.
    return ipc::IpcMessage(ipc::DiagCommand{std::move(command)}).ToString();
}

// The message as a log may show it: the value a "set_param" writes to a
// secret key is masked.
std::string loggableRequest(std::string const& text, Diagnostics::Words const& words)
{
    // Three words are needed to have a value to mask. The rebuilt text keeps only the command and
    // key, so any words after the value are dropped from the log and extra spaces collapse.
    // Shorter or non-secret requests are logged as typed.
    if (words.size() >= 3 && words[0] == "set_param" && common::isSecretParameter(words[1]))
        return std::string(kPrefix) + "set_param " + words[1] + " " + std::string(common::kMaskedParameterValue);
    return text;
}

} // namespace

// The logger is named "Diagnostics", and the log folder comes from the user write path through the
// delegating constructor.
std::unique_ptr<IDiagnostics> IDiagnostics::create(ISessionController& sessionController, common::IParams& params,
                                                   interprocess::IIpcController& ipc, RcSender rcSender,
                                                   filemanagerV1::IFileManager& fileManager)
{
    return std::make_unique<Diagnostics>(sessionController, params, ipc, std::move(rcSender), fileManager,
                                         common::ILogger::create("Diagnostics"));
}

Diagnostics::Diagnostics(ISessionController& sessionController, common::IParams& params,
                         interprocess::IIpcController& ipc, RcSender rcSender,
                         filemanagerV1::IFileManager& fileManager, std::unique_ptr<common::ILogger> logger)
    : Diagnostics(sessionController, params, ipc, std::move(rcSender), fileManager, std::move(logger),
                  common::util::getUserWritePath())
{
}

// Takes the log folder explicitly; the other constructor passes the user write path.
Diagnostics::Diagnostics(ISessionController& sessionController, common::IParams& params,
                         interprocess::IIpcController& ipc, RcSender rcSender,
                         filemanagerV1::IFileManager& fileManager, std::unique_ptr<common::ILogger> logger,
                         std::filesystem::path logFolder)
    : sessionController_(sessionController),
      params_(params),
      ipc_(ipc),
      fileManager_(fileManager),
      logger_(std::move(logger)),
      logFolder_(std::move(logFolder)),
      rcSender_(std::move(rcSender))
{
    // Registered as an observer for chat messages; the destructor removes it again, so the session
    // controller does not keep a pointer to a destroyed object.
    sessionController_.addObserver(this);
    registerCommands();
}

Diagnostics::~Diagnostics()
{
    sessionController_.removeObserver(this);
}

void Diagnostics::onSessionControllerChatMessageReceived(std::string text, bool history)
{
    // History lines are skipped, so replayed chat history runs no command.
    if (history || text.compare(0, kPrefix.size(), kPrefix) != 0)
        return;
    const auto words = tokenize(text.substr(kPrefix.size()));
    // Logged before the empty check, with secret set_param values masked.
    logger_->debug("diagnostics request received: '%s'", loggableRequest(text, words).c_str());
    if (words.empty())
        return;
    // The visible table is searched first, so a name present in both runs the visible command.
    // Unknown names are only logged, and the chat gets no answer.
    auto found = commands_.find(words[0]);
    if (found == commands_.end()) {
        found = hiddenCommands_.find(words[0]);
        if (found == hiddenCommands_.end()) {
            logger_->debug("unknown command: '%s'", words[0].c_str());
            return;
        }
    }
    found->second(words);
}

Diagnostics::Words Diagnostics::tokenize(std::string const& text)
{
    // Split on spaces only, with empty tokens dropped, so runs of spaces collapse: "set_param  A
    // B" gives [set_param, A, B]. Trim then removes other whitespace, such as a tab or line end,
    // from each token.
    const boost::char_separator<char> separator(" ");
    const boost::tokenizer<boost::char_separator<char>> tokens(text, separator);
    Words words;
    for (auto token : tokens) {
        boost::algorithm::trim(token);
        words.push_back(std::move(token));
    }
    return words;
}

std::vector<std::filesystem::path> Diagnostics::getLogFiles() const
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // An error opening or reading the folder ends the scan quietly, keeping what was found so far.
    for (std::filesystem::directory_iterator entry(logFolder_, error), end;
         !error && entry != end; entry.increment(error)) {
        // The extension test is exact, so "a.LOG" or "a.log.1" is skipped.
        if (entry->path().extension() != ".log")
            continue;
        // The folder is open to every user: only the service's own files,
        // never a link or anything else planted there.
        struct stat status {};
        if (::lstat(entry->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
            logger_->warning("logupload skips '%s': not a regular file of the service's own",
                             common::util::escapedForLog(entry->path().string()).c_str());
            continue;
        }
        files.push_back(entry->path());
    }
    return files;
}

void Diagnostics::answer(std::string const& text)
{
    // Answers go back through the chat as ordinary messages.
    sessionController_.requestSendChatMessage(text);
}

void Diagnostics::sendToWindow(std::string const& text)
{
    ipc_.send(ApplicationType::AttendedUi, text);
}

void Diagnostics::sendToRc(std::string const& text)
{
    // Without an RC sender the text is dropped.
    if (rcSender_)
        rcSender_(text);
}

// Fills the two tables. commands_ is what help lists, while hiddenCommands_ runs the same way but
// is never listed.
void Diagnostics::registerCommands()
{
    // Commands that only send one message to the remote-control process, or
    // that also set one flag first.
    const auto toRc = [this](ipc::DiagCommandVariant command) {
        // The message text is built once at registration, and the same string is sent on every
        // run.
        return [this, text = diagText(std::move(command))](Words const&) { sendToRc(text); };
    };
    const auto flagToRc = [this](std::string key, bool enable, ipc::DiagCommandVariant command) {
        // Sets the flag in the parameters before telling the remote-control process; any words
        // typed after the command are ignored.
        return [this, key = std::move(key), enable, text = diagText(std::move(command))](Words const&) {
            params_.setValueAs<bool>(key, enable);
            sendToRc(text);
        };
    };
    const auto bind = [this](void (Diagnostics::*member)(Words const&)) {
        // Adapts a member function that takes the words into a table entry.
        return [this, member](Words const& words) { (this->*member)(words); };
    };

    commands_["?"] = bind(&Diagnostics::help);
    commands_["help"] = bind(&Diagnostics::help);
    commands_["get_log_level"] = [this](Words const&) {
        // Reports this object's own logger level as its numeric value.
        answer("get_log_level == " + std::to_string(static_cast<int>(logger_->getLevel())));
    };
    commands_["set_log_level"] = bind(&Diagnostics::setLogLevel);
    commands_["list_params"] = [this](Words const&) {
        // Only the key names are listed, joined with ", "; no values are shown.
        const auto keys = params_.getKeys();
        answer("list_params " + boost::algorithm::join(keys, ", "));
    };
    commands_["get_param"] = bind(&Diagnostics::getParam);
    commands_["set_param"] = bind(&Diagnostics::setParam);
    commands_["set_safe_mode_timeout"] = bind(&Diagnostics::setSafeModeTimeout);

    // A real fatal signal, so that the crash handler keeps a report of it.
    hiddenCommands_["sim_crash_service"] = [](Words const&) { std::raise(SIGSEGV); };
    // Sent to the window as a diagnostics command, not raised in this process.
    hiddenCommands_["sim_crash_ui"] = [this](Words const&) { sendToWindow(diagText(ipc::SimulateCrash{})); };
    hiddenCommands_["sim_crash_rc"] = toRc(ipc::SimulateCrash{});
    hiddenCommands_["sim_crash_logger"] = [this](Words const&) {
        // Only writes one debug line with this text; nothing is sent to another process.
        logger_->debug("LOGGERPROCESS: SIMULATE LOGGER PROCESS CRASH");
    };
    hiddenCommands_["enable_chat"] = [this](Words const&) {
        params_.setValueAs<bool>("ChatEnabled", true);
        // persistArguments runs before the crash request, so the value is in place when the window
        // starts again.
        params_.persistArguments({"ChatEnabled"});
        // The window is started again and reads "ChatEnabled" from its command line.
        sendToWindow(diagText(ipc::SimulateCrash{}));
    };

    commands_["event_playback"] = flagToRc("EventPlaybackEnabled", true, ipc::EventPlaybackEnabled{true});
    commands_["event_playback_off"] = flagToRc("EventPlaybackEnabled", false, ipc::EventPlaybackEnabled{false});
    commands_["event_filter_mm"] =
        flagToRc("EventPlaybackFilterMousemoves", true, ipc::EventPlaybackFilterMouseMoves{true});
    commands_["event_filter_mm_off"] =
        flagToRc("EventPlaybackFilterMousemoves", false, ipc::EventPlaybackFilterMouseMoves{false});
    commands_["event_mask_keys"] = flagToRc("EventPlaybackMaskKeys", true, ipc::EventPlaybackMaskKeys{true});
    commands_["event_mask_keys_off"] = flagToRc("EventPlaybackMaskKeys", false, ipc::EventPlaybackMaskKeys{false});

    hiddenCommands_["sim_broken_datachannel"] = toRc(ipc::SimulateBrokenDataChannel{});
    hiddenCommands_["media_fatal_error"] = toRc(ipc::SimulateMediaSessionError{});
    hiddenCommands_["sim_screen_capture_error"] = toRc(ipc::SimulateScreenCaptureError{});
    hiddenCommands_["agent_input_logging"] = [this](Words const& words) {
        // Any integer other than 0 enables logging. A missing or unreadable argument is only
        // logged, with no chat answer.
        const auto value = words.size() >= 2 ? read<int>(words[1]) : std::nullopt;
        if (!value) {
            logger_->debug("agent_input_logging, invalid arguments");
            return;
        }
        sendToRc(diagText(ipc::AgentInputLogging{*value != 0}));
    };
    hiddenCommands_["heartbeat_settings"] = bind(&Diagnostics::heartbeatSettings);
    hiddenCommands_["datachannel_ping_settings"] = bind(&Diagnostics::pingSettings);

    commands_["logupload"] = bind(&Diagnostics::logUpload);
    commands_["get_applet_version"] = [this](Words const&) {
        answer("applet_version == " + std::string(common::util::programVersion()));
    };
    commands_["reboot"] = bind(&Diagnostics::reboot);

    hiddenCommands_["test_log_levels"] = [this](Words const&) {
        logger_->trace("Trace Log Level Test Message");
        logger_->debug("Debug Log Level Test Message");
        logger_->info("Info Log Level Test Message");
        logger_->warning("Warning Log Level Test Message");
        logger_->error("Error Log Level Test Message");
        logger_->fatal("Fatal Log Level Test Message");
    };
    hiddenCommands_["set_video_bandwidth_estimate"] = bind(&Diagnostics::videoBandwidthEstimate);
    hiddenCommands_["set_video_max_quantization"] = bind(&Diagnostics::videoMaxQuantization);
    hiddenCommands_["sim_mainthread_stuck"] = bind(&Diagnostics::mainThreadStuck);
    hiddenCommands_["set_jingle_log_level"] = bind(&Diagnostics::jingleLogLevel);
    hiddenCommands_["disable_wallpaper"] = [this](Words const&) {
        // Built with IpcMessage directly rather than diagText, so the remote-control process gets
        // a plain wallpaper command, the same text the remote-control bridge sends.
        sendToRc(ipc::IpcMessage(ipc::WallpaperToggleCommand{ipc::WallpaperToggleCommand::Command::Disable}).ToString());
    };
    hiddenCommands_["restore_wallpaper"] = [this](Words const&) {
        sendToRc(ipc::IpcMessage(ipc::WallpaperToggleCommand{ipc::WallpaperToggleCommand::Command::Restore}).ToString());
    };
    hiddenCommands_["set_video_settings"] = bind(&Diagnostics::videoSettings);
    // Unlike most hidden commands, this one and delayed_login_request act on the session
    // controller, not on another process.
    hiddenCommands_["sim_be_lost"] = [this](Words const&) { sessionController_.simulateBackendHostShutdown(); };
    hiddenCommands_["use_screen_server"] = toRc(ipc::UseScreenServer{});
    hiddenCommands_["use_desktop_duplication"] = toRc(ipc::UseDesktopDuplicaton{});
    hiddenCommands_["delayed_login_request"] = [this](Words const&) { sessionController_.simulateLoginRequest(); };
    hiddenCommands_["set_cursor"] = bind(&Diagnostics::setCursor);
    hiddenCommands_["change_desktop_session"] = bind(&Diagnostics::changeDesktopSession);
    // Only answers that the query is for another platform.
    hiddenCommands_["get_desktop_session_ids"] = [this](Words const&) { answer("Windows only query"); };
    hiddenCommands_["set_autologin"] = bind(&Diagnostics::setAutologin);
}

void Diagnostics::help(Words const&)
{
    // Sends one chat answer per visible command, in the table's iteration order; hidden commands
    // are never shown.
    for (auto const& [name, command] : commands_)
        answer(std::string(kPrefix) + name);
}

void Diagnostics::setLogLevel(Words const& words)
{
    if (words.size() < 2) {
        answer("set_log_level, invalid arguments");
        return;
    }
    // Trace: "set_log_level 2" sets the file sink, stores LogLevel=2, sends the same command text
    // to the window and the remote-control process, and answers "set_log_level == 2". A value
    // above fatal's stops at "invalid value" with nothing changed.
    const auto level = read<unsigned>(words[1]);
    if (!level) {
        answer("set_log_level, unable to parse");
        return;
    }
    if (*level > kHighestSettableLogLevel) {
        answer("set_log_level, invalid value");
        return;
    }
    const auto logLevel = static_cast<common::LogLevel>(*level);
    common::ILogManager::getSingletonInstance()->setLevel(common::SinkType::File, logLevel);
    params_.setValueAs<unsigned>("LogLevel", *level);
    const auto text = diagText(ipc::SetLogLevel{logLevel});
    sendToWindow(text);
    sendToRc(text);
    answer("set_log_level == " + std::to_string(*level));
}

bool Diagnostics::refusedParameter(std::string const& command, std::string const& key)
{
    // Refuses both reads and writes of secret and customer-consent keys, logging the escaped key
    // and answering in the chat.
    if (!common::isSecretParameter(key) && !common::isCustomerConsentParameter(key))
        return false;
    logger_->warning("%s refused for the key '%s'", command.c_str(), common::util::escapedForLog(key).c_str());
    answer(command + " refused: " + key + " holds a secret or the customer's consent");
    return true;
}

void Diagnostics::getParam(Words const& words)
{
    if (words.size() < 2) {
        answer("get_param invalid arguments");
        return;
    }
    auto const& key = words[1];
    if (refusedParameter("get_param", key))
        return;
    if (!params_.hasValue(key)) {
        answer("get_param no value for key");
        return;
    }
    // A secret is never shown in the chat.
    answer("get_param " + key + " == " + common::loggableParameterValue(key, params_.getValue(key, {})));
}

void Diagnostics::setParam(Words const& words)
{
    if (words.size() < 3) {
        answer("set_param invalid arguments");
        return;
    }
    auto const& key = words[1];
    if (refusedParameter("set_param", key))
        return;
    // Only the third word is stored, so a value with spaces is cut: "set_param K a b" stores "a".
    // The answer reads the value back, so it shows what the parameters now hold.
    params_.setValue(key, words[2], false);
    answer("set_param " + key + " == " + common::loggableParameterValue(key, params_.getValue(key, {})));
}

void Diagnostics::setSafeModeTimeout(Words const& words)
{
    if (words.size() < 2) {
        answer("Missing argument, usage: set_safe_mode_timeout [minutes]");
        return;
    }
    // atoi gives 0 for text that is not a number, and 0 ends the command silently:
    // "set_safe_mode_timeout abc" does nothing and answers nothing.
    const int minutes = std::atoi(words[1].c_str());
    if (minutes == 0)
        return;
    // Broadcast to every observer of the session controller as a safe-mode timeout in minutes.
    sessionController_.notifyObservers(&ISessionControllerClient::onSessionControllerSetSafeModeTimeout,
                                       std::chrono::minutes(minutes));
}

void Diagnostics::heartbeatSettings(Words const& words)
{
    if (words.size() < 3) {
        answer("heartbeat_settings invalid arguments");
        return;
    }
    const auto period = read<unsigned>(words[1]);
    const auto timeout = read<unsigned>(words[2]);
    if (!period || !timeout) {
        answer("heartbeat_settings, unable to parse");
        return;
    }
    // Heartbeat settings stay in the service; the ping settings below also go to the
    // remote-control process.
    sessionController_.setHeartbeatSettings(*period, *timeout);
}

void Diagnostics::pingSettings(Words const& words)
{
    if (words.size() < 3) {
        answer("datachannel_ping_settings invalid arguments");
        return;
    }
    const auto period = read<unsigned>(words[1]);
    const auto timeout = read<unsigned>(words[2]);
    if (!period || !timeout) {
        answer("datachannel_ping_settings, unable to parse");
        return;
    }
    sessionController_.setDataChannelPingSettings(*period, *timeout);
    // The session controller is updated first; then the same period and timeout go to the
    // remote-control process as a diagnostics command.
    sendToRc(diagText(ipc::DataChannelPingSettings{*period, *timeout}));
}

void Diagnostics::logUpload(Words const&)
{
    // The session controller outlives both this object and the file manager.
    auto& session = sessionController_;
    // Each of the service's own .log files is offered to the file manager separately, and the
    // callback hands the transfer info to the session controller. With no such file nothing
    // happens, and the chat gets no answer.
    for (auto const& file : getLogFiles())
        fileManager_.prepareFileSending(file.string(), common::TransferType::LogUpload,
                                        [&session](common::FileTransferInfo info) {
                                            session.requestSendFileTransferGuid(info);
                                        });
}

void Diagnostics::reboot(Words const& words)
{
    static const std::map<std::string, common::reboot::RebootMode> kModes = {
        {"normal", common::reboot::RebootMode::Normal},
        {"forced", common::reboot::RebootMode::Force},
        {"safe", common::reboot::RebootMode::Safe},
    };
    // A missing word, or one other than normal, forced or safe, gives the usage answer; extra
    // words are ignored.
    const auto mode = words.size() >= 2 ? kModes.find(words[1]) : kModes.end();
    if (mode == kModes.end()) {
        answer("Missing argument, usage: reboot [normal|forced|safe]");
        return;
    }
    sessionController_.onRebootRequestRecieved(mode->second);
}

void Diagnostics::videoBandwidthEstimate(Words const& words)
{
    if (words.size() < 3) {
        answer("set_video_bandwidth_estimate invalid arguments");
        return;
    }
    const auto minimum = read<int>(words[1]);
    const auto maximum = read<int>(words[2]);
    if (!minimum || !maximum) {
        answer("set_video_bandwidth_estimate, unable to parse");
        return;
    }
    // Both numbers are forwarded as read; no order between minimum and maximum is checked here.
    sendToRc(diagText(ipc::VideoBandwidthEstimateRequest{*minimum, *maximum}));
}

void Diagnostics::videoMaxQuantization(Words const& words)
{
    if (words.size() < 2) {
        answer("set_video_max_quantization invalid arguments");
        return;
    }
    const auto maxQp = read<int>(words[1]);
    if (!maxQp) {
        answer("set_video_max_quantization, unable to parse");
        return;
    }
    sendToRc(diagText(ipc::VideoMaxQuantizationRequest{*maxQp}));
}

void Diagnostics::mainThreadStuck(Words const& words)
{
    if (words.size() < 2) {
        answer("Missing argument: time in seconds for how long the applet needs to be stuck");
        return;
    }
    // Blocks the thread that delivered the chat message for that many seconds. Zero or a negative
    // number returns at once, and no answer is sent either way.
    const auto seconds = read<int>(words[1]);
    if (!seconds) {
        answer("sim_mainthread_stuck, unable to parse");
        return;
    }
    // Every task queue of the process waits meanwhile: that is the point.
    if (*seconds > 0)
        std::this_thread::sleep_for(std::chrono::seconds(*seconds));
}

void Diagnostics::jingleLogLevel(Words const& words)
{
    if (words.size() < 2) {
        answer("set_jingle_loglevel invalid arguments");
        return;
    }
    // Exactly one character is accepted. Its character code, not its digit value, is sent, while
    // the word itself is stored and echoed.
    if (words[1].size() != 1) {
        answer("set_jingle_loglevel, unable to parse");
        return;
    }
    sendToRc(diagText(ipc::SetJingleLogLevel{static_cast<std::uint8_t>(words[1][0])}));
    params_.setValue("JingleLogLevel", words[1], false);
    answer("set_jingle_log_level == " + words[1]);
}

void Diagnostics::videoSettings(Words const& words)
{
    static constexpr char kUsage[] = "/diag set_video_settings <bandwidth in kbps> [<max width> <max height>]";
    // Takes exactly three words or at least five. Four words give the usage answer, and words past
    // the fifth are ignored.
    const bool withResolution = words.size() >= 5;
    if (words.size() != 3 && !withResolution) {
        answer(kUsage);
        return;
    }
    std::vector<unsigned> numbers;
    for (std::size_t i = 1; i < (withResolution ? 5u : 3u); ++i) {
        const auto number = read<unsigned>(words[i]);
        if (!number) {
            answer(kUsage);
            return;
        }
        numbers.push_back(*number);
    }
    ipc::SetVideoSettings settings;
    // The first two numbers fill the bandwidth pair; with five or more words the next two give the
    // resolution. Trace: "set_video_settings 300 900" sends VideoBandwidth{300, 900} and no
    // resolution.
    settings.bandwidth =
        ipc::VideoBandwidth{static_cast<std::int32_t>(numbers[0]), static_cast<std::int32_t>(numbers[1])};
    if (withResolution)
        settings.resolution = common::shapes::Resolution{numbers[2], numbers[3]};
    // Sent as a plain SetVideoSettings message, not wrapped by diagText.
    sendToRc(ipc::IpcMessage(settings).ToString());
}

void Diagnostics::setCursor(Words const& words)
{
    // Exactly one argument is taken; more or fewer words fail like a bad number. Trace: 0.5
    // passes, while 1.5 fails with the usage answer.
    const auto transparency = words.size() == 2 ? read<float>(words[1]) : std::nullopt;
    // Written so that a value that is not a number fails as well.
    if (!transparency || !(*transparency >= 0.0f && *transparency <= 1.0f)) {
        answer("/diag set_cursor <transparency>");
        return;
    }
    sessionController_.simulateSetCursor(*transparency);
}

void Diagnostics::changeDesktopSession(Words const& words)
{
    // A wrong word count is only logged at trace level, with no chat answer, unlike a bad number
    // below.
    if (words.size() != 2) {
        logger_->trace("change_desktop_session, invalid arguments");
        return;
    }
    const auto id = read<unsigned>(words[1]);
    if (!id) {
        answer("change_desktop_session, unable to parse");
        return;
    }
    logger_->trace("change_desktop_session, destinationSessionId: %u", *id);
    sessionController_.requestChangeDesktopSession(common::SessionId(*id));
}

void Diagnostics::setAutologin(Words const& words)
{
    // Extra words are ignored, and the second argument passed to the session controller from here
    // is always false.
    const auto flag = words.size() >= 2 ? read<bool>(words[1]) : std::nullopt;
    if (!flag) {
        answer("Missing argument, usage: set_autologin [0|1]");
        return;
    }
    sessionController_.onSetAutoLoginReceived(*flag, false);
}

} // namespace corvale::service
