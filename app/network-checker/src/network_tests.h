#pragma once
// The two tests every diagnostic runs.

#include "common/util/environment.h"
#include "network-checker/network_check_settings.h"
#include "network-checker/network_test.h"

namespace corvale::networkchecker {

// "zscaler": whether the machine's web traffic goes through the Zscaler cloud
// proxy, read from the Zscaler IP-check page:
//   the page says the request did not come from a Zscaler IP   "NotActive"     NoIssue Success
//   the page names the Zscaler cloud the request came through   "Active"        NoIssue Success
//   neither                                                     "Inconclusive"  NoIssue Warning
// The first sentence wins when the page holds both.
class NetworkTestZScaler final : public NetworkTestRest {
public:
    NetworkTestZScaler(IQtNetworkPlugin const& plugin, NetworkCheckSettings const& settings);

    NetworkTestResultSeverity getFaultySeverity() const override { return NetworkTestResultSeverity::Warning; }
    // The settings' page; updateUrl() does not change it.
    std::string getUrl() const override { return url_; }

protected:
    void handleResponse(std::string const& body) override;

private:
    std::string url_;
};

// "lodebin": whether the log-ingestion service answers its liveness endpoint
// "<base>/api/live" (the production base in Production, else the development
// base) with the JSON member "reasonPhrase" exactly "OK":
//   "OK"                       "NoError"          NoIssue Success
//   another text               "NotHealthy"       Unknown Warning
//   no such text, not JSON     "InvalidResponse"  Unknown Warning
class NetworkTestLodebin final : public NetworkTestRest {
public:
    NetworkTestLodebin(IQtNetworkPlugin const& plugin, NetworkCheckSettings const& settings,
                       common::util::Environment environment);

    NetworkTestResultSeverity getFaultySeverity() const override { return NetworkTestResultSeverity::Warning; }
    std::string getUrl() const override { return url_; }

protected:
    void handleResponse(std::string const& body) override;

private:
    std::string url_;
};

} // namespace corvale::networkchecker
