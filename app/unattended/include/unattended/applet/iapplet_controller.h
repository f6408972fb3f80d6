#pragma once
// The agent's applet controller as its session controller drives it: the
// parameters of a remote session to host, and the applet package that can
// run one on its own.

#include <functional>
#include <string>

namespace corvale::unattended {

class IAppletController {
public:
    virtual ~IAppletController() = default;

    // Fetches the applet (or the fallback package) and the session's
    // parameters, unpacks the applet and starts it.
    virtual void startApplet(std::string const& fallbackUrl, std::string const& appletUrl,
                             std::string const& paramsUrl, std::string const& version) = 0;
    // Fetches the applet of `version` into the cache without starting it.
    virtual void updateApplet(std::string const& appletUrl, std::string const& version) = 0;
    // Fetches the session's parameters and stores them where the hosted
    // session reads them; `done` runs once afterwards, stored or not.
    virtual void downloadParams(std::string const& paramsUrl, std::function<void()> done) = 0;
};

} // namespace corvale::unattended
