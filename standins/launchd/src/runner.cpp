#include "launchd/runner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "child_setup.h"
#include "launchd/domain.h"
#include "launchd/errors.h"
#include "launchd/job.h"
#include "launchd/protocol.h"

extern char** environ;

namespace launchd {

namespace {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;
using Clock = std::chrono::steady_clock;

// A client has this long to send its request.
constexpr auto requestTimeout = std::chrono::seconds(10);
// After a failed accept (out of descriptors, most likely) the runner waits
// before it tries again, twice as long after each failure in a row.
constexpr auto firstAcceptRetry = std::chrono::milliseconds(10);
constexpr auto longestAcceptRetry = std::chrono::seconds(1);
// The exit code of a job whose program could not be started (EX_CONFIG).
constexpr int jobSetupFailed = 78;

template <typename... Args>
void logLine(fmt::format_string<Args...> format, Args&&... args)
{
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    fmt::print(stderr, "{:%F %T} launchd[{}]: {}\n", now, ::getpid(), fmt::format(format, std::forward<Args>(args)...));
    std::fflush(stderr);
}

std::string describeStatus(int status)
{
    if (WIFSIGNALED(status))
        return fmt::format("was killed by signal {}", WTERMSIG(status));
    return fmt::format("exited with status {}", WEXITSTATUS(status));
}

class JobRunner;

// One client connection: one request, one reply.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(JobRunner& runner, Local::socket socket, uid_t peer, std::shared_ptr<int> liveCount)
        : runner_(runner), socket_(std::move(socket)), deadline_(socket_.get_executor()),
          buffer_(maxRequestSize), peer_(peer), liveCount_(std::move(liveCount))
    {
        ++*liveCount_;
    }
    ~Session() { --*liveCount_; }

    uid_t peer() const { return peer_; }
    void start();
    void reply(Reply const& reply);

private:
    JobRunner& runner_;
    Local::socket socket_;
    asio::steady_timer deadline_;
    asio::streambuf buffer_;
    std::string out_;
    bool replied_ = false;
    uid_t peer_;
    std::shared_ptr<int> liveCount_;
};

class JobRunner {
public:
    JobRunner(RunnerFiles files, RunnerTimings timings)
        : files_(std::move(files)), timings_(timings), acceptor_(io_), childSignals_(io_, SIGCHLD),
          stopSignals_(io_, SIGTERM, SIGINT), idleTimer_(io_)
    {
    }

    int run();
    void handle(std::shared_ptr<Session> const& session, Request const& request);

private:
    struct Job {
        explicit Job(asio::io_context& io) : timer(io) {}
        enum class State { Waiting, Running, Stopping };
        std::string key;  // "<domain>/<label>"
        std::uint64_t serial = 0;  // tells a job from a later one under the same key
        JobSpec spec;
        std::optional<UserAccount> user;  // set when the job runs as another user
        State state = State::Waiting;
        pid_t pid = 0;
        unsigned starts = 0;
        Clock::time_point lastStart{};
        asio::steady_timer timer;  // restart throttle, or the SIGKILL deadline
        std::vector<std::shared_ptr<Session>> waiters;  // bootouts to answer when it has ended
    };

    bool listen();
    void accept();
    void acceptFailed(boost::system::error_code ec);
    void waitForChildren();
    void reapChildren();
    void waitForStopSignal();
    void checkIdle();
    void shutDown();

    bool mayChange(uid_t peer, Domain const& domain) const;
    Reply bootstrap(Domain const& domain, JobSpec const& spec);
    void start(Job& job);
    void scheduleStart(Job& job);
    void stop(Job& job);
    void signalJob(Job const& job, int sig) const;
    void jobEnded(Job& job, int status);
    void remove(Job& job);
    // The job a timer was set for, unless it has been removed since: a
    // timer that has already fired still runs its handler after a cancel.
    Job* stillLoaded(std::string const& key, std::uint64_t serial);
    void writeState() const;

    RunnerFiles files_;
    RunnerTimings timings_;
    asio::io_context io_;
    Local::acceptor acceptor_;
    asio::signal_set childSignals_;
    asio::signal_set stopSignals_;
    asio::steady_timer idleTimer_;
    asio::steady_timer acceptRetry_{io_};
    std::chrono::milliseconds acceptDelay_{0};
    unsigned failedAccepts_ = 0;
    bool idleTimerArmed_ = false;
    bool shuttingDown_ = false;
    std::shared_ptr<int> liveSessions_ = std::make_shared<int>(0);
    std::map<std::string, std::unique_ptr<Job>> jobs_;
    std::uint64_t lastSerial_ = 0;
    int devNull_ = -1;
};

void Session::start()
{
    deadline_.expires_after(requestTimeout);
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec)
            self->socket_.close();
    });
    asio::async_read_until(socket_, buffer_, '\n',
        [self = shared_from_this()](boost::system::error_code ec, std::size_t length) {
            self->deadline_.cancel();
            if (ec)
                return;
            std::string line(asio::buffers_begin(self->buffer_.data()),
                asio::buffers_begin(self->buffer_.data()) + static_cast<std::ptrdiff_t>(length - 1));
            auto request = decodeRequest(line);
            if (!request) {
                self->reply({IoError, "malformed request"});
                return;
            }
            self->runner_.handle(self, *request);
        });
}

void Session::reply(Reply const& reply)
{
    if (replied_)
        return;
    replied_ = true;
    out_ = encode(reply) + "\n";
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        self->socket_.shutdown(Local::socket::shutdown_both, ignored);
        self->socket_.close(ignored);
    });
}

int JobRunner::run()
{
    ::umask(022);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    std::string error;
    if (!prepareRunnerDir(files_.dir, error)) {
        logLine("cannot use the state folder: {}", error);
        return RunnerFailed;
    }
    // The lock decides which runner serves this root; it is held until the
    // process ends and released by the kernel even after a crash.
    const int lock = ::open(files_.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (lock < 0) {
        logLine("cannot open {}: {}", files_.lock.string(), std::strerror(errno));
        return RunnerFailed;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? RunnerAlreadyRunning : RunnerFailed;
    const auto pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock, 0) != 0 || ::pwrite(lock, pid.data(), pid.size(), 0) < 0)
        logLine("cannot write {}: {}", files_.lock.string(), std::strerror(errno));

    devNull_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull_ < 0 || !listen())
        return RunnerFailed;

    logLine("serving {}", files_.socket.string());
    accept();
    waitForChildren();
    waitForStopSignal();
    checkIdle();
    // Whatever one request or one job does wrong, the runner goes on serving
    // the others: ending would orphan every job it keeps.
    for (;;) {
        try {
            io_.run();
            break;
        } catch (std::exception const& error) {
            logLine("a handler failed, going on: {}", error.what());
        }
    }

    ::unlink(files_.jobs.c_str());
    logLine("no jobs left, ending");
    return RunnerDone;
}

bool JobRunner::listen()
{
    boost::system::error_code ec;
    // Holding the lock, a socket file left there can only be a dead runner's.
    ::unlink(files_.socket.c_str());
    acceptor_.open(Local(), ec);
    if (!ec)
        acceptor_.bind(Local::endpoint(files_.socket.string()), ec);
    // Every user may connect; each request is checked against its sender.
    if (!ec && ::chmod(files_.socket.c_str(), 0666) != 0)
        ec.assign(errno, boost::system::system_category());
    if (!ec)
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        logLine("cannot listen on {}: {}", files_.socket.string(), ec.message());
    return !ec;
}

void JobRunner::accept()
{
    acceptor_.async_accept([this](boost::system::error_code ec, Local::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open())
            return;
        if (ec) {
            acceptFailed(ec);
            return;
        }
        if (failedAccepts_ > 0) {
            logLine("accepting again after {} failed accepts", failedAccepts_);
            failedAccepts_ = 0;
            acceptDelay_ = std::chrono::milliseconds(0);
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
            std::make_shared<Session>(*this, std::move(socket), peer.uid, liveSessions_)->start();
        accept();
    });
}

void JobRunner::acceptFailed(boost::system::error_code ec)
{
    // The connection waits in the backlog: trying again at once would fail
    // again at once. One line per streak of failures, then a wait.
    if (failedAccepts_++ == 0)
        logLine("accept failed: {}; trying again after a pause", ec.message());
    acceptDelay_ = std::clamp(acceptDelay_ * 2, std::chrono::milliseconds(firstAcceptRetry),
                              std::chrono::milliseconds(longestAcceptRetry));
    acceptRetry_.expires_after(acceptDelay_);
    acceptRetry_.async_wait([this](boost::system::error_code waited) {
        if (!waited && acceptor_.is_open())
            accept();
    });
}

void JobRunner::waitForChildren()
{
    childSignals_.async_wait([this](boost::system::error_code ec, int) {
        if (ec)
            return;
        reapChildren();
        waitForChildren();
    });
}

void JobRunner::reapChildren()
{
    for (;;) {
        // Look before reaping: while the job's process is a zombie its
        // process-group id cannot be reused, so the group can be killed safely.
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            return;
        const pid_t pid = info.si_pid;
        ::kill(-pid, SIGKILL);
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return;
        for (auto& [key, job] : jobs_) {
            if (job->pid == pid) {
                jobEnded(*job, status);
                break;
            }
        }
    }
}

void JobRunner::waitForStopSignal()
{
    stopSignals_.async_wait([this](boost::system::error_code ec, int sig) {
        if (ec)
            return;
        logLine("signal {}: stopping every job", sig);
        shutDown();
    });
}

void JobRunner::checkIdle()
{
    if (idleTimerArmed_ || !jobs_.empty())
        return;
    idleTimerArmed_ = true;
    idleTimer_.expires_after(timings_.idleLinger);
    idleTimer_.async_wait([this](boost::system::error_code ec) {
        idleTimerArmed_ = false;
        if (ec)
            return;
        if (jobs_.empty() && *liveSessions_ == 0)
            shutDown();
        else
            checkIdle();
    });
}

void JobRunner::shutDown()
{
    if (!shuttingDown_) {
        shuttingDown_ = true;
        // New clients now find no runner and start a fresh one, which takes
        // over once this process has released the lock.
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        acceptRetry_.cancel();
        ::unlink(files_.socket.c_str());
        std::vector<Job*> all;
        for (auto& [key, job] : jobs_)
            all.push_back(job.get());
        for (auto* job : all)
            if (job->state != Job::State::Stopping)
                stop(*job);
    }
    if (jobs_.empty()) {
        idleTimer_.cancel();
        childSignals_.cancel();
        stopSignals_.cancel();
        io_.stop();
    }
}

bool JobRunner::mayChange(uid_t peer, Domain const& domain) const
{
    const uid_t self = ::geteuid();
    if (peer == 0 || peer == self)
        return true;
    // Only a root runner can run a job as its user, so only then may a
    // user manage its own gui domain.
    return self == 0 && domain.kind == Domain::Kind::Gui && domain.uid == peer;
}

void JobRunner::handle(std::shared_ptr<Session> const& session, Request const& request)
{
    // An ending runner answers nothing: launchctl then retries with the
    // runner that takes over.
    if (shuttingDown_)
        return;
    auto domain = parseDomain(request.domain);
    if (!domain || (domain->kind == Domain::Kind::Gui && !lookupUser(domain->uid))) {
        session->reply({NoSuchDomain, ""});
        return;
    }
    if (!mayChange(session->peer(), *domain)) {
        session->reply({NotPermitted, fmt::format("user {} may not change the domain {}", session->peer(), domain->name())});
        return;
    }
    if (request.command == Request::Command::Bootstrap) {
        session->reply(bootstrap(*domain, request.job));
        return;
    }
    if (!validLabel(request.label)) {
        session->reply({InvalidLabel, ""});
        return;
    }

    auto it = jobs_.find(domain->name() + "/" + request.label);
    if (it != jobs_.end() && it->second->state == Job::State::Stopping) {
        session->reply({TemporarilyUnavailable, "the service is being stopped"});
        return;
    }
    if (request.command == Request::Command::Enable) {
        session->reply({Success, ""});
        return;
    }
    if (it == jobs_.end()) {
        session->reply({NoSuchService, ""});
        return;
    }
    it->second->waiters.push_back(session);
    stop(*it->second);
}

Reply JobRunner::bootstrap(Domain const& domain, JobSpec const& spec)
{
    auto checked = validateJob(spec);
    if (checked.code != Success)
        return {checked.code, checked.message};
    if (!allowsSessionType(spec, domain.sessionType()))
        return {WrongSessionType, fmt::format("{} may not be loaded in a {} session", spec.label, domain.sessionType())};

    const auto key = domain.name() + "/" + spec.label;
    if (auto it = jobs_.find(key); it != jobs_.end()) {
        if (it->second->state == Job::State::Stopping)
            return {TemporarilyUnavailable, "the service is being stopped"};
        return {AlreadyLoaded, key + ": service already loaded"};
    }

    auto job = std::make_unique<Job>(io_);
    job->key = key;
    job->serial = ++lastSerial_;
    job->spec = spec;
    if (::geteuid() == 0 && domain.userId() != 0) {
        job->user = lookupUser(domain.userId());
        if (!job->user)
            return {NoSuchDomain, ""};
    }
    auto& added = *jobs_.emplace(key, std::move(job)).first->second;
    logLine("loaded {}", key);
    if (spec.runAtLoad || spec.keepAlive)
        start(added);
    writeState();
    return {Success, ""};
}

void JobRunner::start(Job& job)
{
    // Everything the child needs is made before fork: after it, the child
    // calls only async-signal-safe functions.
    std::vector<char*> argv;
    for (auto& argument : job.spec.arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        if (job.user && (name == "HOME" || name == "USER" || name == "LOGNAME" || name == "SHELL"))
            continue;
        environment.emplace_back(entry);
    }
    if (job.user) {
        environment.push_back("HOME=" + job.user->home);
        environment.push_back("USER=" + job.user->name);
        environment.push_back("LOGNAME=" + job.user->name);
        environment.push_back("SHELL=" + job.user->shell);
    }
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string directory = job.spec.workingDirectory.empty() ? "/" : job.spec.workingDirectory;
    UserAccount const* user = job.user ? &*job.user : nullptr;

    // Signals stay blocked across fork so that no handler of this process
    // runs in the child before the child has reset them.
    sigset_t all, previous;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        setUpDetachedChild(devNull_, devNull_, devNull_);
        if (user
            && (::setgroups(user->groups.size(), user->groups.data()) != 0 || ::setgid(user->gid) != 0
                || ::setuid(user->uid) != 0))
            ::_exit(jobSetupFailed);
        if (::chdir(directory.c_str()) != 0)
            ::_exit(jobSetupFailed);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(jobSetupFailed);
    }
    const int forkError = errno;
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);

    job.lastStart = Clock::now();
    ++job.starts;
    if (pid < 0) {
        logLine("cannot start {}: {}", job.key, std::strerror(forkError));
        job.state = Job::State::Waiting;
        if (job.spec.keepAlive)
            scheduleStart(job);
        return;
    }
    job.pid = pid;
    job.state = Job::State::Running;
    logLine("started {} as process {}{}", job.key, pid, job.user ? " for user " + job.user->name : "");
}

void JobRunner::scheduleStart(Job& job)
{
    const auto due = job.lastStart + timings_.throttle;
    job.timer.expires_at(std::max(due, Clock::now()));
    job.timer.async_wait([this, key = job.key, serial = job.serial](boost::system::error_code ec) {
        Job* job = ec ? nullptr : stillLoaded(key, serial);
        if (!job || job->state != Job::State::Waiting || shuttingDown_)
            return;
        start(*job);
        writeState();
    });
}

void JobRunner::stop(Job& job)
{
    if (job.state != Job::State::Running) {
        remove(job);
        return;
    }
    job.state = Job::State::Stopping;
    signalJob(job, SIGTERM);
    job.timer.expires_after(timings_.exitTimeout);
    job.timer.async_wait([this, key = job.key, serial = job.serial](boost::system::error_code ec) {
        Job* job = ec ? nullptr : stillLoaded(key, serial);
        if (!job || job->state != Job::State::Stopping)
            return;
        logLine("{} did not end within {} ms, killing it", job->key, timings_.exitTimeout.count());
        signalJob(*job, SIGKILL);
    });
    writeState();
}

void JobRunner::signalJob(Job const& job, int sig) const
{
    // job.pid is a child not reaped yet, so neither it nor its group id
    // can name another process. Right after fork the child may not lead its
    // own group yet.
    if (job.pid > 0 && ::kill(-job.pid, sig) != 0)
        ::kill(job.pid, sig);
}

void JobRunner::jobEnded(Job& job, int status)
{
    logLine("{} (process {}) {}", job.key, job.pid, describeStatus(status));
    job.pid = 0;
    if (job.state == Job::State::Stopping || shuttingDown_) {
        remove(job);
        return;
    }
    job.state = Job::State::Waiting;
    if (job.spec.keepAlive)
        scheduleStart(job);
    writeState();
}

void JobRunner::remove(Job& job)
{
    job.timer.cancel();
    // A reply may leave at once, so the waiters hear of the removal only
    // once the job list no longer names the job.
    const auto waiters = std::move(job.waiters);
    const std::string key = job.key;
    logLine("removed {}", key);
    jobs_.erase(key);
    writeState();
    for (auto const& waiter : waiters)
        waiter->reply({Success, ""});
    if (shuttingDown_)
        shutDown();
    else
        checkIdle();
}

JobRunner::Job* JobRunner::stillLoaded(std::string const& key, std::uint64_t serial)
{
    const auto found = jobs_.find(key);
    return found != jobs_.end() && found->second->serial == serial ? found->second.get() : nullptr;
}

void JobRunner::writeState() const
{
    static constexpr const char* stateNames[] = {"waiting", "running", "stopping"};
    std::string content;
    for (auto const& [key, job] : jobs_) {
        content += fmt::format("{}\t{}\t{}\t{}\n", key, job->pid > 0 ? std::to_string(job->pid) : "-",
            stateNames[static_cast<int>(job->state)], job->starts);
    }
    std::string error;
    if (!replaceFile(files_.jobs, content, 0644, error))
        logLine("cannot write the job list: {}", error);
}

} // namespace

int runJobRunner(RunnerFiles const& files, RunnerTimings const& timings)
{
    return JobRunner(files, timings).run();
}

} // namespace launchd
