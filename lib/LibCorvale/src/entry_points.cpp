// The exported role entry points. Each one prepares the process and calls its
// role's main function; a role's entry point is added here once that role's
// main function exists.
#include "loggerprocess/logger_process.h"
#include "network-checker/network_checker_application.h"
#include "network-checker-standalone/network_diagnostics_runner.h"
#include "rc/remote_control_main.h"
#include "service-runtime/roles/role_entry.h"
#include "service/application/attended_main.h"
#include "ui/attended_ui_main.h"
#include "unattended-ui/unattended_ui_main.h"
#include "unattended/application/unattended_main.h"

HELMORA_ROLE_ENTRY(NetworkCheckerEntry, corvale::networkchecker::NetworkCheckerMain)
HELMORA_ROLE_ENTRY(NetworkCheckerStandaloneEntry, corvale::networkchecker::NetworkCheckerStandaloneMain)
HELMORA_ROLE_ENTRY(AttendedEntry, corvale::service::AttendedMain)
HELMORA_ROLE_ENTRY(AttendedUiEntry, corvale::ui::AttendedUiMain)
HELMORA_ROLE_ENTRY(UnattendedEntry, corvale::unattended::UnattendedMain)
HELMORA_ROLE_ENTRY(UnattendedUiEntry, corvale::unattended::UnattendedUiMain)
HELMORA_ROLE_ENTRY(LoggerProcessEntry, loggerprocess::LoggerProcessMain)
HELMORA_ROLE_ENTRY(RemoteControlEntry, rc::RemoteControlMain)
