/*
 * Decides whether a host may be reached by matching it against wildcard patterns, shared by the
 * process through instance(). One mutex guards both the pattern set and a cache of earlier answers
 * per host; setAllowedHostPatterns replaces the patterns and clears the cache, so answers never
 * outlive the patterns that gave them. An empty pattern set allows every host.
 */
#include "qtplatform/host_validator.h"

#include <map>
#include <mutex>

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QUrl>

struct HostValidator::State {
    std::mutex mutex;
    QSet<QString> patterns;
    std::map<QString, bool> answers;
};

HostValidator& HostValidator::instance()
{
    static HostValidator validator;
    return validator;
}

HostValidator::HostValidator() : state_(std::make_unique<State>()) {}

HostValidator::HostValidator(std::vector<std::string> const& patterns) : HostValidator()
{
    setAllowedHostPatterns(patterns);
}

HostValidator::~HostValidator() = default;

bool HostValidator::isUrlAllowed(QUrl const& url) const
{
    return isHostAllowed(url.host(QUrl::FullyDecoded));
}

bool HostValidator::isHostAllowed(QString const& host) const
{
    std::lock_guard lock(state_->mutex);
    if (state_->patterns.isEmpty())
        return true;
    if (auto known = state_->answers.find(host); known != state_->answers.end())
        return known->second;

    bool allowed = false;
    for (QString const& pattern : state_->patterns) {
        // Each pattern is compiled again on every cache miss and anchored to the whole host, so
        // "*.example.com" matches "a.example.com" but not "example.com".
        QRegularExpression const expression(
            QRegularExpression::anchoredPattern(QRegularExpression::wildcardToRegularExpression(pattern)));
        if (expression.match(host).hasMatch()) {
            allowed = true;
            break;
        }
    }
    // Refusals are cached too; the cache grows with each distinct host until the patterns change.
    state_->answers.emplace(host, allowed);
    return allowed;
}

void HostValidator::setAllowedHostPatterns(std::vector<std::string> const& patterns)
{
    std::lock_guard lock(state_->mutex);
    state_->patterns.clear();
    for (auto const& pattern : patterns)
        state_->patterns.insert(QString::fromStdString(pattern));
    state_->answers.clear();
}
