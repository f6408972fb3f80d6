/*
 * Runs proxy auto-config scripts. The script is fetched without a proxy and evaluated in a
 * QJSEngine together with JavaScript versions of the standard helper functions; parseAnswer then
 * splits its FindProxyForURL answer into Proxy entries. Each run goes on a thread of its own, kept
 * by RunThreads, while the caller waits only until a deadline. A Job shared by the worker and the
 * caller holds the stop flag and a pointer to whatever the worker is blocked in, the engine or the
 * event loop, so that stop can interrupt it. The worker checks the flag before each phase, and it
 * registers and clears those pointers under the Job's mutex.
 */
#include "qtplatform/proxy_auto_config.h"

#include <cctype>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <QtCore/QEventLoop>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QHostInfo>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkInterface>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>
#include <QtQml/QJSEngine>

namespace pac {

namespace {

// The standard helpers, written on top of two native lookups.
constexpr const char* kHelpers = R"js(
function dnsResolve(host) {
    var address = __pacNative.dnsResolve(String(host));
    return address === '' ? null : address;
}
function myIpAddress() { return __pacNative.myIpAddress(); }
function isResolvable(host) { return dnsResolve(host) !== null; }
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
    host = String(host).toLowerCase();
    domain = String(domain).toLowerCase();
    return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}
function localHostOrDomainIs(host, hostdom) {
    host = String(host).toLowerCase();
    hostdom = String(hostdom).toLowerCase();
    return host === hostdom || (host.indexOf('.') < 0 && hostdom.indexOf(host + '.') === 0);
}
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function convert_addr(ipchars) {
    var b = String(ipchars).split('.');
    return (((b[0] & 0xff) << 24) | ((b[1] & 0xff) << 16) | ((b[2] & 0xff) << 8) | (b[3] & 0xff)) >>> 0;
}
function isInNet(host, pattern, mask) {
    var address = /^\d{1,3}(\.\d{1,3}){3}$/.test(String(host)) ? String(host) : dnsResolve(host);
    if (address === null)
        return false;
    var m = convert_addr(mask);
    return ((convert_addr(address) & m) >>> 0) === ((convert_addr(pattern) & m) >>> 0);
}
function shExpMatch(str, shexp) {
    var pattern = String(shexp).replace(/[.+^${}()|[\]\\\/]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
    return new RegExp('^' + pattern + '$').test(String(str));
}
function alert(message) {}

// The clock the time helpers read.
function __pacNow() { return new Date(); }
function __pacArguments(args) {
    var list = Array.prototype.slice.call(args);
    var gmt = list.length > 0 && String(list[list.length - 1]).toUpperCase() === 'GMT';
    if (gmt)
        list.pop();
    return { list: list, gmt: gmt, now: __pacNow() };
}
// Whether value lies from start to end, inclusive; a range whose end comes
// before its start wraps around when `wraps`.
function __pacInRange(start, end, value, wraps) {
    if (start <= end)
        return start <= value && value <= end;
    return wraps && (value >= start || value <= end);
}
var __pacDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __pacMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];

function weekdayRange() {
    var a = __pacArguments(arguments);
    var today = a.gmt ? a.now.getUTCDay() : a.now.getDay();
    var first = __pacDays.indexOf(String(a.list[0]).toUpperCase());
    if (first < 0 || a.list.length > 2)
        return false;
    if (a.list.length < 2)
        return today === first;
    var last = __pacDays.indexOf(String(a.list[1]).toUpperCase());
    return last >= 0 && __pacInRange(first, last, today, true);
}

function dateRange() {
    var a = __pacArguments(arguments);
    var today = {
        d: a.gmt ? a.now.getUTCDate() : a.now.getDate(),
        m: a.gmt ? a.now.getUTCMonth() : a.now.getMonth(),
        y: a.gmt ? a.now.getUTCFullYear() : a.now.getFullYear()
    };
    var fields = [];
    for (var i = 0; i < a.list.length; ++i) {
        var month = __pacMonths.indexOf(String(a.list[i]).toUpperCase());
        var number = Number(a.list[i]);
        if (month >= 0)
            fields.push({ kind: 'm', value: month });
        else if (isFinite(number) && number > 31)
            fields.push({ kind: 'y', value: number });
        else if (isFinite(number) && number >= 1)
            fields.push({ kind: 'd', value: number });
        else
            return false;
    }
    if (fields.length === 1)
        return today[fields[0].kind] === fields[0].value;
    if (fields.length === 0 || fields.length > 6 || fields.length % 2 !== 0)
        return false;
    // Both ends name the same fields; each end and today become one number,
    // year before month before day.
    var half = fields.length / 2;
    var weight = { y: 10000, m: 100, d: 1 };
    var start = 0, end = 0, now = 0, seen = {};
    for (var j = 0; j < half; ++j) {
        var kind = fields[j].kind;
        if (fields[half + j].kind !== kind || seen[kind])
            return false;
        seen[kind] = true;
        start += fields[j].value * weight[kind];
        end += fields[half + j].value * weight[kind];
        now += today[kind] * weight[kind];
    }
    return __pacInRange(start, end, now, !seen.y);
}

function timeRange() {
    var a = __pacArguments(arguments);
    var n = a.list.map(Number);
    if (n.some(function (x) { return !isFinite(x); }))
        return false;
    var h = a.gmt ? a.now.getUTCHours() : a.now.getHours();
    var m = a.gmt ? a.now.getUTCMinutes() : a.now.getMinutes();
    var s = a.gmt ? a.now.getUTCSeconds() : a.now.getSeconds();
    switch (n.length) {
    case 1: return h === n[0];
    case 2: return __pacInRange(n[0], n[1], h, true);
    case 4: return __pacInRange(n[0] * 60 + n[1], n[2] * 60 + n[3], h * 60 + m, true);
    case 6: return __pacInRange(n[0] * 3600 + n[1] * 60 + n[2], n[3] * 3600 + n[4] * 60 + n[5], h * 3600 + m * 60 + s, true);
    default: return false;
    }
}
)js";

} // namespace

// What the helpers cannot do in the script language itself.
class PacNative : public QObject {
    Q_OBJECT

public:
    // The host's first IPv4 address, or "" when it has none.
    Q_INVOKABLE QString dnsResolve(QString const& host) const
    {
        // An address literal skips DNS: an IPv4 literal comes back as it is and an IPv6 literal
        // gives "", which the script helper turns into null. Other names are looked up by a
        // blocking QHostInfo call on the worker thread.
        QHostAddress literal;
        if (literal.setAddress(host))
            return literal.protocol() == QAbstractSocket::IPv4Protocol ? literal.toString() : QString();
        for (auto const& address : QHostInfo::fromName(host).addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                return address.toString();
        return {};
    }

    // This machine's first IPv4 address outside the loopback interface.
    Q_INVOKABLE QString myIpAddress() const
    {
        // Interfaces that are down or loopback are skipped; when no other IPv4 address is found,
        // the loopback address is returned.
        for (auto const& interface : QNetworkInterface::allInterfaces()) {
            const auto flags = interface.flags();
            if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
                continue;
            for (auto const& entry : interface.addressEntries())
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                    return entry.ip().toString();
        }
        return QStringLiteral("127.0.0.1");
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// The same text serves a fetch that ran out of time and a run the caller gave up on.
std::string timeLimitText(std::chrono::milliseconds limit)
{
    return "The proxy auto-configuration script did not answer within " + std::to_string(limit.count()) + " ms";
}

// One run, shared between its worker thread and the caller, who stops it when
// the time is up.
struct Job {
    // Guards stopped, engine and loop between the worker and stop.
    std::mutex mutex;
    // Set once by stop; a phase that has not begun checks it and returns early.
    bool stopped = false;
    // engine is non-null only while evaluateIn's engine exists, and loop only while fetch waits,
    // so stop never reaches a destroyed object.
    QJSEngine* engine = nullptr;
    QEventLoop* loop = nullptr;
    // limit only feeds the timeout message; deadline covers the fetch and the evaluation together.
    std::chrono::milliseconds limit;
    Clock::time_point deadline;

    void stop()
    {
        std::lock_guard lock(mutex);
        stopped = true;
        // setInterrupted makes the engine abandon the script it is running.
        if (engine)
            engine->setInterrupted(true);
        // The loop runs on the worker thread, so quit is queued to it. A quit posted before exec
        // starts still ends the loop once exec runs.
        if (loop)
            QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
    }
};

// A failure carries only its message; its proxy list is empty.
Outcome failure(std::string error)
{
    return {Outcome::Status::Failed, std::move(error), {}};
}

// Reads the error object's lineNumber property, which gives 0 when the property is absent, and
// adds the error's text.
std::string describe(QJSValue const& error)
{
    return "Uncaught exception at line " + std::to_string(error.property(QStringLiteral("lineNumber")).toInt())
        + ": " + error.toString().toStdString();
}

Outcome evaluateIn(Job& job, std::string const& script, std::string const& url, std::string const& scriptName)
{
    // The engine and its native helper live and end on the worker thread; newQObject gives the
    // engine ownership of the parentless PacNative.
    QJSEngine engine;
    engine.globalObject().setProperty(QStringLiteral("__pacNative"), engine.newQObject(new PacNative));
    {
        // A run stopped before this point never evaluates anything.
        std::lock_guard lock(job.mutex);
        if (job.stopped)
            return failure("stopped");
        job.engine = &engine;
    }
    const auto result = [&]() -> Outcome {
        // The helpers go in first so the script can call them; a function of the same name in the
        // script replaces the helper.
        engine.evaluate(QString::fromUtf8(kHelpers));
        const auto loaded = engine.evaluate(QString::fromStdString(script), QString::fromStdString(scriptName));
        if (loaded.isError())
            return failure(describe(loaded));
        auto find = engine.globalObject().property(QStringLiteral("FindProxyForURL"));
        if (!find.isCallable())
            return failure("The script defines no function FindProxyForURL");
        const QString target = QString::fromStdString(url);
        // Called with the full URL and the host that QUrl extracts from it.
        const auto answer = find.call({target, QUrl(target).host()});
        if (answer.isError())
            return failure(describe(answer));
        // Any answer that is not a string, undefined included, counts as unreadable rather than
        // failed.
        if (!answer.isString())
            return {Outcome::Status::Unreadable, {}, {}};
        return {Outcome::Status::Answered, {}, parseAnswer(answer.toString().toStdString())};
    }();
    // The pointer is cleared before the engine goes out of scope, so a late stop cannot touch it.
    std::lock_guard lock(job.mutex);
    job.engine = nullptr;
    return result;
}

// The script's text, fetched directly (never through a proxy) before the deadline.
std::optional<std::string> fetch(Job& job, QUrl const& url, std::string& error)
{
    {
        std::lock_guard lock(job.mutex);
        if (job.stopped)
            return std::nullopt;
    }
    QNetworkAccessManager manager;
    // Fetching with no proxy means the script can be read while no proxy is known. The redirect
    // policy follows redirects except those from HTTPS to HTTP.
    manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // reply is declared after manager, so it is deleted first.
    const std::unique_ptr<QNetworkReply> reply(manager.get(request));

    // The local loop ends on the reply, on the timer or on a quit from stop through job.loop.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    {
        // Checked again now that the loop can be registered, because a stop between the two checks
        // would otherwise find no loop to quit.
        std::lock_guard lock(job.mutex);
        if (job.stopped)
            return std::nullopt;
        job.loop = &loop;
    }
    // Time left of the shared deadline: with a 5000 ms limit and 1200 ms already spent, the timer
    // gets 3800 ms. When nothing is left, or the reply has already ended, the loop is not entered.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(job.deadline - Clock::now());
    if (!reply->isFinished() && left.count() > 0) {
        timer.start(static_cast<int>(left.count()));
        loop.exec();
    }
    {
        std::lock_guard lock(job.mutex);
        job.loop = nullptr;
    }
    // An unfinished reply means the timer fired, the loop was stopped or no time was left; each of
    // these aborts and reports the time-limit message.
    if (!reply->isFinished()) {
        reply->abort();
        error = timeLimitText(job.limit);
        return std::nullopt;
    }
    // Network and HTTP errors carry the reply's own message.
    if (reply->error() != QNetworkReply::NoError) {
        error = reply->errorString().toStdString();
        return std::nullopt;
    }
    return reply->readAll().toStdString();
}

// How long a stopped run may take to end: its event loop has been told to
// quit and its script interrupted, so it ends at once unless a library call
// holds it.
constexpr std::chrono::milliseconds kStopGrace{1000};

// The threads of the runs. A run that is told to stop is waited for (at most
// kStopGrace) while the process still has its Qt objects; one that did not
// end by the time the process ends is waited for once more as it ends (a
// thread at work while the libraries' globals go would crash it), and left
// only if it still holds on then.
class RunThreads {
public:
    // A function-local static, destroyed as the process ends, which is when its destructor makes
    // the final wait.
    static RunThreads& instance()
    {
        static RunThreads threads;
        return threads;
    }

    void start(std::shared_ptr<Job> job, std::function<void()> body)
    {
        // The shared future lets start test whether a run's body has returned, without blocking.
        auto ended = std::make_shared<std::promise<void>>();
        std::shared_future<void> finished = ended->get_future().share();
        std::lock_guard lock(mutex_);
        // Those that have ended go now.
        for (auto it = runs_.begin(); it != runs_.end();) {
            // A zero wait only tests readiness: finished threads are joined and dropped, and
            // running ones stay.
            if (it->finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                it->thread.join();
                it = runs_.erase(it);
            } else {
                ++it;
            }
        }
        // The body runs before the promise is set, so a ready future means the body is done and
        // join returns promptly.
        runs_.push_back({std::move(job), finished, std::thread([body = std::move(body), ended] {
                             body();
                             ended->set_value();
                         })});
    }

    ~RunThreads()
    {
        // Each remaining run is stopped and given kStopGrace; a thread still busy after that is
        // detached.
        for (auto& run : runs_) {
            run.job->stop();
            if (run.finished.wait_for(kStopGrace) == std::future_status::ready)
                run.thread.join();
            else
                run.thread.detach();
        }
    }

private:
    struct Run {
        std::shared_ptr<Job> job;
        std::shared_future<void> finished;
        std::thread thread;
    };

    std::mutex mutex_;
    std::list<Run> runs_;
};

// Runs `work` on a thread of its own and waits for it at most `limit`. A run
// that overstays is told to stop, and given kStopGrace to end.
template <class Work>
Outcome runBounded(Work work, std::chrono::milliseconds limit)
{
    // Job and promise are shared with the worker because it may still run after this function
    // returns.
    auto job = std::make_shared<Job>();
    job->limit = limit;
    job->deadline = Clock::now() + limit;
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    RunThreads::instance().start(job, [job, promise, work = std::move(work)] { promise->set_value(work(*job)); });
    // With a 5000 ms limit, an answer that comes by then is returned as it is. Otherwise the run
    // is stopped and given up to 1000 ms more to end, but the result is the time-limit failure
    // even if an answer arrives in that grace.
    if (future.wait_until(job->deadline) == std::future_status::ready)
        return future.get();
    job->stop();
    future.wait_for(kStopGrace);
    return failure(timeLimitText(limit));
}

std::string trimmed(std::string_view text)
{
    // Strips spaces, tabs and line breaks from both ends, e.g. " PROXY p:8 " gives "PROXY p:8";
    // text that is all blanks gives "".
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    // At most five digits, so value cannot overflow. "3128" gives 3128; "65536" and "+80" give
    // nothing.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

// Splits the answer on ';' and reads each element as a keyword followed by an address. For
// example, "PROXY p:8; DIRECT" gives an HTTP entry with host p and port 8, then a direct entry.
std::vector<Proxy> parseAnswer(std::string_view answer)
{
    std::vector<Proxy> proxies;
    while (!answer.empty()) {
        const auto end = answer.find(';');
        const std::string element = trimmed(answer.substr(0, end));
        // Drops the element and its ';', or the whole rest when no ';' is left.
        answer.remove_prefix(end == std::string_view::npos ? answer.size() : end + 1);
        // Empty elements, as from "a;;b" or a trailing ';', are skipped.
        if (element.empty())
            continue;

        const auto space = element.find_first_of(" \t");
        std::string keyword = element.substr(0, space);
        // The keyword is upper-cased so "proxy" matches "PROXY".
        for (auto& c : keyword)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string address = space == std::string::npos ? std::string() : trimmed(element.substr(space));

        Proxy proxy;
        // DIRECT pushes a default-constructed Proxy, and any address after it is ignored.
        if (keyword == "DIRECT") {
            proxies.push_back(proxy);
            continue;
        }
        // An unknown keyword still yields an entry, of kind Other, with its address parsed.
        proxy.kind = keyword == "PROXY" || keyword == "HTTP" ? Proxy::Kind::Http
            : keyword == "HTTPS"                             ? Proxy::Kind::Https
            : keyword == "SOCKS" || keyword == "SOCKS4" || keyword == "SOCKS5" ? Proxy::Kind::Socks
                                                                               : Proxy::Kind::Other;
        std::string_view host = address;
        // Bracketed IPv6: "[::1]:3128" gives host "::1" and port 3128. Without ':' after ']' there
        // is no port.
        if (host.starts_with('[') && host.find(']') != std::string_view::npos) {
            const auto close = host.find(']');
            if (host.size() > close + 1 && host[close + 1] == ':')
                proxy.port = parsePort(host.substr(close + 2));
            host = host.substr(1, close - 1);
        } else if (const auto colon = host.rfind(':');
                   colon != std::string_view::npos && host.find(':') == colon) { // a bare IPv6 address has several
            // With exactly one colon, "p:8" gives host p and port 8. A bad port such as in "p:x"
            // is still cut off, leaving host p with no port.
            proxy.port = parsePort(host.substr(colon + 1));
            host = host.substr(0, colon);
        }
        // An empty address leaves host unset, and the authenticator then skips the entry.
        if (!host.empty())
            proxy.host = std::string(host);
        proxies.push_back(std::move(proxy));
    }
    return proxies;
}

Outcome evaluate(std::string const& script, std::string const& url, std::string const& scriptName,
                 std::chrono::milliseconds timeLimit)
{
    // The strings are copied into the closure because the worker may outlive this call.
    return runBounded([script, url, scriptName](Job& job) { return evaluateIn(job, script, url, scriptName); },
                      timeLimit);
}

Outcome run(std::string const& scriptUrl, std::string const& url, std::chrono::milliseconds timeLimit)
{
    // Both URLs are checked before any thread starts, and the script's URL must also be absolute.
    const QUrl location(QString::fromStdString(scriptUrl), QUrl::StrictMode);
    if (scriptUrl.empty() || !location.isValid() || location.isRelative())
        return failure("The script's URL is not valid");
    if (!QUrl(QString::fromStdString(url), QUrl::StrictMode).isValid())
        return failure("The URL is not valid");
    // The fetch and the evaluation share one deadline, so timeLimit bounds the whole run. The
    // script URL also serves as the script's name in error messages.
    return runBounded(
        [location, scriptUrl, url](Job& job) {
            std::string error;
            const auto script = fetch(job, location, error);
            if (!script)
                return failure(error);
            return evaluateIn(job, *script, url, scriptUrl);
        },
        timeLimit);
}

} // namespace pac

#include "proxy_auto_config.moc"
