// One message of the agent's link or one REST reply, as the agent reads it:
// the frame cut at its first NUL, read as each command and reply record (what
// reads must write back to a text that reads as the same record), the
// "Forced" flag, the region health reply and the vault reply.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/logging/ilogger.h"
#include "persistence/json_persistence.h"
#include "quiet_log.h"
#include "record_round_trip.h"
#include "unattended/rest/api_replies.h"
#include "unattended/wire/framing.h"
#include "unattended/wire/h7m_commands.h"
#include "unattended/wire/quenlo_commands.h"

using namespace corvale::unattended;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const text = messageText(std::vector<unsigned char>(data, data + size));
    if (text.find('\0') != std::string::npos)
        std::abort();

    fuzzing::readAndWriteBack<h7mcommands::MessageType>(text);
    fuzzing::readAndWriteBack<h7mcommands::CompanyTokenAccepted>(text);
    fuzzing::readAndWriteBack<h7mcommands::DownloadApplet>(text);
    fuzzing::readAndWriteBack<h7mcommands::UpdateYourself>(text);
    fuzzing::readAndWriteBack<h7mcommands::SetDeviceName>(text);
    fuzzing::readAndWriteBack<h7mcommands::UpdateDeviceToken>(text);
    fuzzing::readAndWriteBack<h7mcommands::Reconnect>(text);
    fuzzing::readAndWriteBack<h7mcommands::MigrateToQuenlo>(text);
    fuzzing::readAndWriteBack<common::quenlocommands::UpdateYourself>(text);
    fuzzing::readAndWriteBack<common::quenlocommands::RemoteExecutionUpdateParams>(text);
    fuzzing::readAndWriteBack<common::quenlocommands::DeviceTouchTokenCreated>(text);

    h7mcommands::DownloadApplet applet;
    if (persistence::json_deserialize(text, applet))
        static_cast<void>(h7mcommands::isForced(applet));

    static auto const logger = common::ILogger::create("ApiEndpointCalls");
    auto const response = readAwsRegionHealth(text, *logger);
    std::vector<common::quenlocommands::VaultEntriesParams> entries;
    if (readVaultEntries(text, entries, *logger) == entries.empty())
        std::abort(); // a good vault reply has entries, a bad one none
    static_cast<void>(response);
    return 0;
}
