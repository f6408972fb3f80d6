#pragma once
// The power-event logger: one log line (component logger "PowerEvent") per
// power notice of the machine, for the agent's log. It follows kPowerNotice
// on the machine's notification hub (osapi/notification_hub.h) from its
// creation to its destruction:
//
//   CanSystemSleep       answered at once (allowPowerChange), no line
//   SystemWillSleep      info "System is entering sleep mode.", then answered
//   SystemWillNotSleep   info "Sleep has been cancelled."
//   SystemHasPoweredOn   info "System has powered on or resumed from sleep mode."
//   SystemWillPowerOn    info "System will power on."
//   any other code       warning "Unhandled system power event <code in hex>,
//                        argument <argument as a pointer>", not answered
//
// When the hub can't be followed it logs the error "IORegisterForSystemPower
// failed" and stays silent. Make it and destroy it on the main thread, after
// the process's application object exists: the notices are handled there.

#include <memory>

class IPowerEventLogger {
public:
    virtual ~IPowerEventLogger() = default;

    static std::unique_ptr<IPowerEventLogger> create();
};
