#pragma once
// The CAs a process trusts for TLS besides the system's.
//
// When the environment variable HELMORA_EXTRA_CA_FILE names a PEM file, its
// certificates are trusted as well, process-wide (Qt's default TLS
// configuration); tests and the demo trust their own CA this way. Nothing
// ever turns verification off. The network platform applies the setting when
// it is made; a process without a platform (the logger process) applies it at
// start-up.

namespace common {
class ILogger;
}

namespace QtPlatform {

// Reads the setting now. Once extras were added, a later call without the
// setting goes back to the system's CAs alone. A file without certificates
// is reported to `logger` and adds nothing.
void applyExtraCaSetting(common::ILogger& logger);

} // namespace QtPlatform
