/*
 * Keeps a device token in a file inside the given folder and schedules its renewal on a task
 * queue. start reads the stored token; if it is missing, fails verification, or expires within the
 * refresh margin, a request goes to the delegate after the first-request delay. Otherwise a
 * refresh is queued one margin before expiry and the delegate is told the file exists. Every
 * request is followed, after the answer wait, by checkAnswer, which asks again until the file
 * holds a usable token. tokenCreated writes an arriving token, clears any expiry override and
 * schedules the next refresh the same way.
 */
#include "unattended/devicetoken/device_token_handler.h"

#include <charconv>
#include <limits>

#include "common/taskscheduler/itask_queue.h"
#include "common/util/application_paths.h"
#include "common/util/files.h"
#include "osapi/files.h"
#include "service-runtime/params/iparams.h"

namespace corvale::unattended {

namespace {

using namespace std::chrono_literals;
using Priority = common::ITaskQueue::TaskPriority;

// Holds a Unix time in seconds, as text; when it parses, it takes the place of the token's own
// expiry in the refresh checks.
constexpr const char* kOverrideKey = "ExternalModuleTokenExpirationOverrideUnixTimestamp";
constexpr const char* kTokenFileName = "token.txt";
// A token is renewed this long before it expires.
constexpr std::chrono::seconds kRefreshMargin = 3600s;

// Whole seconds since the clock's epoch; the cast truncates toward zero.
std::int64_t secondsOf(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

TokenTime timeOf(std::int64_t seconds)
{
    return TokenTime(std::chrono::seconds(seconds));
}

} // namespace

DeviceTokenExpirationParam::DeviceTokenExpirationParam(common::IParams& params) : params_(params) {}

std::optional<TokenTime> DeviceTokenExpirationParam::getTokenExpirationOverride() const
{
    // A missing key yields empty text, which from_chars rejects, so there is no override.
    const auto text = params_.getValue(kOverrideKey, {});
    std::int64_t seconds = 0;
    // Only a leading decimal number with an optional minus sign is read, and any text after it is
    // ignored, so "123x" parses as 123.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // A number too large for int64 gives result_out_of_range; text with no leading digits leaves
    // end at the start.
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    // Seconds whose microseconds do not fit are as far out of range.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000;
    // The limit is about 9.2e12 seconds in either direction; anything beyond it counts as no
    // override rather than wrapping.
    if (seconds > kLimit || seconds < -kLimit)
        return std::nullopt;
    return timeOf(seconds);
}

void DeviceTokenExpirationParam::clearTokenExpirationOverride()
{
    // Writes nothing when the key is absent. Once set, the empty text reads back as no override.
    if (params_.hasValue(kOverrideKey))
        params_.setValue(kOverrideKey, "", false);
}

// Verifies the token at now, then checks the expiry (the override if one is given) against the
// refresh margin. The returned token keeps its own expiresAt. Example: now 1000 and expiry 4600
// gives 1000 + 3600 >= 4600, so the token is refused; an expiry of 4601 passes.
std::optional<common::util::DecodedToken> verifiedTokenWithExpirationOverride(
    std::string const& token, std::optional<TokenTime> const& expirationOverride, std::chrono::system_clock::time_point now)
{
    common::FmtLogger logger("verifiedTokenWithExpirationOverride");
    auto decoded = common::util::verifiedToken(token, now);
    if (!decoded)
        return std::nullopt;
    std::int64_t expiresAt = decoded->expiresAt;
    if (expirationOverride) {
        expiresAt = std::chrono::duration_cast<std::chrono::seconds>(expirationOverride->time_since_epoch()).count();
        logger.info("Using overriden expiration {}, now: {}", expiresAt, secondsOf(now));
    }
    if (secondsOf(now) + kRefreshMargin.count() >= expiresAt) {
        logger.info("Token expires soon");
        return std::nullopt;
    }
    return decoded;
}

DeviceTokenHandler::DeviceTokenHandler(std::unique_ptr<common::ITaskQueue> queue,
                                       std::unique_ptr<IDeviceTokenExpirationParam> expirationParam,
                                       std::filesystem::path const& folder)
    : DeviceTokenHandler(std::move(queue), std::move(expirationParam), folder, Options{})
{
}

DeviceTokenHandler::DeviceTokenHandler(std::unique_ptr<common::ITaskQueue> queue,
                                       std::unique_ptr<IDeviceTokenExpirationParam> expirationParam,
                                       std::filesystem::path const& folder, Options options)
    : taskQueue_(std::move(queue)),
      expirationParam_(std::move(expirationParam)),
      tokenFile_(folder / kTokenFileName),
      options_(std::move(options))
{
    // With no configured path, the token file in the application's externalmodules folder is the
    // one removed.
    const auto oldTokenFile = options_.oldTokenFile.empty()
                                  ? common::util::getApplicationMainPath() / "externalmodules" / kTokenFileName
                                  : options_.oldTokenFile;
    std::error_code error;
    // symlink_status also counts a dangling link as existing, and remove then deletes the link
    // itself. A status error leaves exists false, so nothing is attempted.
    if (std::filesystem::exists(std::filesystem::symlink_status(oldTokenFile, error))) {
        if (std::filesystem::remove(oldTokenFile, error))
            logger_.info("Old token file deleted successfully");
        else
            logger_.error("Could not delete old token file: {}", error.message());
    }
}

DeviceTokenHandler::~DeviceTokenHandler()
{
    logger_.info("Stopping device token handler");
    // The queue is finished and dropped before the delegate is cleared, and only then does the
    // object go away.
    taskQueue_->finish(common::EMPTY_TASK, true);
    taskQueue_.reset();
    setDelegate(nullptr);
}

std::chrono::system_clock::time_point DeviceTokenHandler::now() const
{
    // A clock supplied in the options replaces the system clock for every expiry and delay
    // computed here.
    return options_.now ? options_.now() : std::chrono::system_clock::now();
}

std::optional<DeviceTokenHandler::StoredToken> DeviceTokenHandler::usableTokenInFile() const
{
    std::error_code error;
    // A missing or unreadable file counts as no usable token, which makes start request one.
    const auto bytes = osapi::readFile(tokenFile_, error);
    if (error)
        return std::nullopt;
    std::string text(bytes.begin(), bytes.end());
    auto decoded = verifiedTokenWithExpirationOverride(text, expirationParam_->getTokenExpirationOverride(), now());
    if (!decoded)
        return std::nullopt;
    // Stores the token's own expiry, not the override; start reapplies the override when it
    // schedules.
    return StoredToken{std::move(text), decoded->expiresAt};
}

void DeviceTokenHandler::start()
{
    logger_.info("Starting device token handler");
    auto stored = usableTokenInFile();
    if (!stored) {
        requestToken(options_.firstRequestDelay);
        return;
    }
    const auto expirationOverride = expirationParam_->getTokenExpirationOverride();
    // The override wins for scheduling. Example: an expiry two hours away queues the refresh in
    // one hour.
    const auto expiresAt = expirationOverride ? *expirationOverride : timeOf(stored->expiresAt);
    token_ = std::move(stored->text);
    queueTokenRefreshTask(std::chrono::duration_cast<std::chrono::microseconds>(expiresAt - now()) - kRefreshMargin);
    tellTokenFileAvailable();
}

// Two stages on the queue: after the delay the delegate is asked for a token, then checkAnswer is
// queued after the answer wait. With no delegate, the check is still queued, so requests keep
// repeating.
void DeviceTokenHandler::requestToken(std::chrono::milliseconds delay)
{
    taskQueue_->push(
        [this](bool&, std::size_t) {
            if (auto* delegate = getDelegate())
                delegate->onNewTokenRequest();
            taskQueue_->push([this](bool&, std::size_t) { checkAnswer(); }, options_.answerWait, Priority::Normal);
        },
        delay, Priority::Normal);
}

void DeviceTokenHandler::checkAnswer()
{
    // Success is judged only by the file, so a token written there by tokenCreated ends the loop.
    if (usableTokenInFile())
        return;
    logger_.warning("Token response did not arrive in time or it was invalid, requesting again.");
    requestToken(0ms);
    // An older token stays available through getToken while it still verifies, and is dropped once
    // it does not.
    if (token_ && !common::util::verifiedToken(*token_, now()))
        token_.reset();
}

void DeviceTokenHandler::queueTokenRefreshTask(std::chrono::microseconds delay)
{
    logger_.debug("Queue token refresh task in {}.", std::to_string(delay.count()) + " us");
    // A zero or negative delay schedules no refresh at all.
    if (delay <= 0us) {
        logger_.error("Token refresh task can not be queued, the delay is smaller than zero.");
        return;
    }
    // At most one refresh is pending; a token arriving meanwhile keeps the earlier refresh time.
    if (refreshTaskQueued_) {
        logger_.warning("Token refresh task is already queued");
        return;
    }
    const auto id = taskQueue_->push(
        [this](bool&, std::size_t) {
            requestToken(0ms);
            // The flag is cleared only after the request is pushed, so the next tokenCreated can
            // queue the following refresh.
            refreshTaskQueued_ = false;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(delay), Priority::Urgent);
    if (id == common::kNoTaskId) {
        logger_.error("Token refresh task could not have been queued.");
        return;
    }
    refreshTaskQueued_ = true;
    logger_.debug("Token refresh task is queued successfully.");
}

void DeviceTokenHandler::tokenCreated(std::string const& token)
{
    // A new token is judged by its own expiry: the override stands for the
    // token held so far, and a new token is what ends it.
    const auto decoded = verifiedTokenWithExpirationOverride(token, std::nullopt, now());
    if (!decoded)
        return;
    // If the file cannot be written, the token, the override and the schedule all stay as they
    // were.
    if (!common::util::createRestrictedFileWithContent(tokenFile_, token)) {
        logger_.fatal("Could not create device token file.");
        return;
    }
    logger_.debug("Device token received, expires at: {}", decoded->expiresAt);
    token_ = token;
    // Cleared only after the new token is stored, so an override that is in force survives a
    // failed write.
    expirationParam_->clearTokenExpirationOverride();
    queueTokenRefreshTask(std::chrono::duration_cast<std::chrono::microseconds>(timeOf(decoded->expiresAt) - now()) -
                          kRefreshMargin);
    tellTokenFileAvailable();
}

// Empty until start finds a usable file token or tokenCreated accepts one.
std::optional<std::string> DeviceTokenHandler::getToken() const
{
    return token_;
}

void DeviceTokenHandler::tellTokenFileAvailable()
{
    if (auto* delegate = getDelegate())
        delegate->onTokenFileAvailable(tokenFile_.string());
}

} // namespace corvale::unattended
