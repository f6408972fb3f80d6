/*
 * Gives each network test a current result (text, issue, severity) that is reset, overwritten and
 * finally sent to the delegate, and builds an HTTP probe on top of it. run() issues one query; the
 * error and finished handlers turn its outcome into a result, and the finished handler then
 * releases the query and dispatches. Subclasses supply the URL, the operation, the severity used
 * for faults, and how an error or a successful body is judged. abort() cancels the query, and the
 * aborting_ flag lets the finished handler tell that apart from a timeout.
 */
#include "network-checker/network_test.h"

#include "qtplatform/iqt_platform.h"

namespace corvale::networkchecker {

namespace {

// Relies on the order of IHttpQuery::Error: values up to UnknownNetworkError count as connection
// problems, those after it up to UnknownProxyError as proxy problems, and the rest as Unknown.
NetworkTestResultIssue issueOf(IHttpQuery::Error error)
{
    if (error <= IHttpQuery::UnknownNetworkError)
        return NetworkTestResultIssue::ConnectionIssue;
    if (error <= IHttpQuery::UnknownProxyError)
        return NetworkTestResultIssue::ProxyIssue;
    return NetworkTestResultIssue::Unknown;
}

} // namespace

void NetworkTest::setResult(std::string result, NetworkTestResultIssue issue, NetworkTestResultSeverity severity)
{
    result_ = std::move(result);
    issue_ = issue;
    severity_ = severity;
}

// The state before any outcome; onQueryFinished reads a still-Unknown severity as "no error was
// reported".
void NetworkTest::resetResult()
{
    setResult("Unknown", NetworkTestResultIssue::NoIssue, NetworkTestResultSeverity::Unknown);
}

void NetworkTest::dispatchResult()
{
    if (auto* delegate = getDelegate())
        delegate->onNetworkTestResult(getName(), result_, issue_, severity_);
}

NetworkTestRest::NetworkTestRest(std::string name, common::FmtLogger logger, IQtNetworkPlugin const& plugin,
                                 std::chrono::milliseconds transferTimeout)
    : NetworkTest(std::move(name)), logger_(std::move(logger)), plugin_(plugin), transferTimeout_(transferTimeout)
{
}

NetworkTestRest::~NetworkTestRest() = default;

void NetworkTestRest::updateUrl(std::string_view url)
{
    url_ = url;
}

// One query at a time: a second run() while one is outstanding only logs and reports nothing.
void NetworkTestRest::run()
{
    const auto url = getUrl();
    const auto operation = getOperation();
    if (query_) {
        logger_.warning("Test already running");
        return;
    }
    resetResult();
    // An empty URL reports Unknown at once without creating a query; the diagnostic counts it like
    // any other result.
    if (url.empty()) {
        logger_.info("Url is not set yet");
        setResult("Unknown", NetworkTestResultIssue::NoIssue, NetworkTestResultSeverity::Unknown);
        dispatchResult();
        return;
    }
    logger_.debug("Testing url: {} {}", toString(operation), url);

    query_ = plugin_.createQuery();
    query_->setPurpose(IHttpQuery::Test);
    // The timeout is passed as seconds in floating point, so 1500 ms becomes 1.5.
    query_->setTransferTimeout(std::chrono::duration<double>(transferTimeout_).count());
    query_->setUrl(url);
    query_->setOperation(operation);
    query_->disableReplyErrorLogs();
    query_->setErrorHandler([this](IHttpQuery::Error error) { onQueryError(error); });
    query_->setFinishedHandler([this](bool) { onQueryFinished(); });
    // A refused host reports (and this test releases the query) before
    // execute() returns; the query itself goes only later, on its thread.
    query_->execute();
}

// exchange lets only the first abort of a query reach query_->abort(); onQueryFinished clears the
// flag again.
void NetworkTestRest::abort()
{
    if (!query_ || aborting_.exchange(true))
        return;
    logger_.info("Aborting test");
    query_->abort();
}

void NetworkTestRest::onQueryError(IHttpQuery::Error error)
{
    // A cancelled query is told apart in the finished handler.
    if (error == IHttpQuery::NoError || error == IHttpQuery::OperationCanceledError)
        return;
    // A fault first takes the subclass's faulty severity. handleError may then change it, and the
    // error is logged only if it did not.
    setResult(toString(error), issueOf(error), getFaultySeverity());
    handleError(error);
    if (severity() == getFaultySeverity())
        logger_.error("Http query failed with: {}", toString(error));
}

// A cancelled query is an abort if abort() was asked for, and a timeout otherwise. An uncancelled
// query with severity still Unknown had no error, so it becomes NoError/Success and handleResponse
// may overwrite that; a result set by an error stands.
void NetworkTestRest::onQueryFinished()
{
    if (query_->isCanceled()) {
        if (aborting_) {
            setResult("Aborted", NetworkTestResultIssue::NoIssue, NetworkTestResultSeverity::Unknown);
            logger_.debug("Http query aborted");
        } else {
            setResult("Timeout", NetworkTestResultIssue::ConnectionIssue, getFaultySeverity());
            logger_.debug("Http query timed out");
        }
    } else if (severity() == NetworkTestResultSeverity::Unknown) {
        setResult("NoError", NetworkTestResultIssue::NoIssue, NetworkTestResultSeverity::Success);
        logger_.trace("Http query response received");
        handleResponse(query_->getStringResponse());
    }
    // The query is released and the flag cleared before dispatching, so the test is idle again by
    // the time its result goes out.
    query_.reset();
    aborting_ = false;
    logger_.trace("Http query finished!");
    dispatchResult();
}

} // namespace corvale::networkchecker
