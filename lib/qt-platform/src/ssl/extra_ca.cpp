/*
 * Adds CA certificates from a PEM file, named by an environment variable, to Qt's default SSL
 * configuration on top of the system certificates.
 */
#include "qtplatform/extra_ca.h"

#include <cstdlib>

#include <QSslCertificate>
#include <QSslConfiguration>

#include "common/logging/ilogger.h"

namespace QtPlatform {

namespace {

constexpr char kExtraCaFileVariable[] = "HELMORA_EXTRA_CA_FILE";

} // namespace

void applyExtraCaSetting(common::ILogger& logger)
{
    // Records whether extras are in the default configuration. A later call with the variable
    // unset rebuilds the configuration from the system certificates alone. With nothing wanted and
    // nothing applied, the call returns early.
    static bool extrasApplied = false;
    char const* const file = std::getenv(kExtraCaFileVariable);
    bool const wanted = file && *file;
    if (!wanted && !extrasApplied)
        return;

    auto certificates = QSslConfiguration::systemCaCertificates();
    if (wanted) {
        auto const extras = QSslCertificate::fromPath(QString::fromLocal8Bit(file), QSsl::Pem);
        // An unreadable or empty file is logged but still applied, which leaves only the system
        // certificates and sets extrasApplied to true.
        if (extras.isEmpty())
            logger.error("%s: no CA certificate could be read from %s", kExtraCaFileVariable, file);
        else
            logger.info("Trusting %d extra CA certificates from %s", static_cast<int>(extras.size()), file);
        certificates += extras;
    }
    auto configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    extrasApplied = wanted;
}

} // namespace QtPlatform
