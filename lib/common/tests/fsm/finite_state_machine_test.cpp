/*
 * Tests the finite state machine through a Controller that registers member handlers per state and
 * event, acts as the machine's delegate, and records what the delegate is told. Do runs the
 * handler registered for the current state and event only when the passed arguments match its
 * parameter types exactly, and the state that handler returns becomes current. The delegate hears
 * "will" before a handler runs, "change" only when the state differs, and "dropped" when no
 * handler fits. Further cases cover a Do from inside a handler, replacing a registration, running
 * without a delegate, a throwing handler, and replacing the delegate.
 */
#include "common/fsm/finite_state_machine.h"

#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"

namespace {

// States count up from 0 so that name can index a table; events appear in the log as integers:
// Start 0, Text 1, Number 2, Nested 3, Stay 4, Fail 5.
enum class State { Idle = 0, Connecting, Connected, Closed };
enum class Event { Start, Text, Number, Nested, Stay, Fail };

// Declared ahead so the Machine alias can name it before the class body.
class Controller;
using Machine = common::FiniteStateMachine<Controller, State, Event>;

// Owns the machine and hears it, recording what the delegate is told.
class Controller : public common::FiniteStateMachineDelegate<Controller, State, Event> {
public:
    Controller()
    {
        machine.add(State::Idle, Event::Start, &Controller::onStart);
        machine.add(State::Connecting, Event::Text, &Controller::onText);
        machine.add(State::Connecting, Event::Number, &Controller::onNumber);
        machine.add(State::Connecting, Event::Stay, &Controller::onStay);
        machine.add(State::Idle, Event::Nested, &Controller::onNested);
        machine.add(State::Idle, Event::Fail, &Controller::onFail);
        // The delegate is set after the table is filled; the machine starts in Idle, as the first
        // test checks.
        machine.setDelegate(this);
    }

    void finiteStateMachineDidChangeState(Machine const&, State const& from, State const& to) const override
    {
        log.push_back("change " + name(from) + "->" + name(to));
    }
    void finiteStateMachineWillDoEvent(Machine const&, State const& state, Event const& event) const override
    {
        log.push_back("will " + name(state) + " " + std::to_string(static_cast<int>(event)));
    }
    void finiteStateMachineDroppedEvent(Machine const&, State const& state, Event const& event) const override
    {
        log.push_back("dropped " + name(state) + " " + std::to_string(static_cast<int>(event)));
    }

    static std::string name(State s)
    {
        const char* names[] = {"Idle", "Connecting", "Connected", "Closed"};
        // Indexes by the enum value, so it holds only for the four states listed.
        return names[static_cast<int>(s)];
    }

    State onStart() { return State::Connecting; }
    State onText(std::string text, int count)
    {
        received = text + std::to_string(count);
        return State::Connected;
    }
    State onNumber(int value)
    {
        received = std::to_string(value);
        return State::Closed;
    }
    // Returns the state it is called in, so Do sees no difference and reports no change.
    State onStay() { return machine.currentState(); }
    // Fires Start (Idle -> Connecting) from inside, then decides on Closed.
    State onNested()
    {
        // Runs while the outer Do is still in progress; the test expects this inner transition to
        // be reported before the outer handler's Closed takes over.
        machine.Do(Event::Start);
        log.push_back("inner done in " + name(machine.currentState()));
        return State::Closed;
    }
    // The exception leaves Do, and the state stays Idle.
    State onFail() { throw std::runtime_error("handler failed"); }

    // The machine is given this controller, on which the member-pointer handlers act, as the
    // changes to received show.
    Machine machine{this};
    // Mutable because the delegate callbacks are const.
    mutable std::vector<std::string> log;
    std::string received;
};

} // namespace

TEST(FiniteStateMachine, RunsTheHandlerOfTheCurrentStateAndTellsTheDelegate)
{
    Controller c;
    EXPECT_EQ(c.machine.currentState(), State::Idle);
    c.machine.Do(Event::Start);
    c.machine.Do(Event::Text, std::string("hi"), 2);
    EXPECT_EQ(c.machine.currentState(), State::Connected);
    EXPECT_EQ(c.received, "hi2");
    // Start logs "will Idle 0" and then its change; Text logs "will Connecting 1" and then its
    // change.
    EXPECT_EQ(c.log, (std::vector<std::string>{"will Idle 0", "change Idle->Connecting", "will Connecting 1",
                                               "change Connecting->Connected"}));
}

TEST(FiniteStateMachine, EventsWithoutAHandlerAreDropped)
{
    Controller c;
    c.machine.Do(Event::Text, std::string("x"), 1); // no handler in Idle
    c.machine.Do(Event::Start);
    c.machine.Do(Event::Start);                    // nothing for Start in Connecting
    // Erases "dropped Idle 1", "will Idle 0" and "change Idle->Connecting".
    c.log.erase(c.log.begin(), c.log.begin() + 3); // the first drop and the transition
    EXPECT_EQ(c.log, std::vector<std::string>{"dropped Connecting 0"});
    EXPECT_EQ(c.machine.currentState(), State::Connecting);

    // A state that has no entry in the table at all.
    c.machine.Do(Event::Number, 5);
    // Number moved the machine to Closed, a state with no registrations at all.
    c.log.clear();
    c.machine.Do(Event::Start);
    EXPECT_EQ(c.log, std::vector<std::string>{"dropped Closed 0"});
}

// The rule the header documents: argument types must match exactly.
TEST(FiniteStateMachine, ArgumentsOfOtherTypesAreDropped)
{
    Controller c;
    c.machine.Do(Event::Start);
    c.log.clear();

    c.machine.Do(Event::Number);                         // too few
    c.machine.Do(Event::Number, std::string("5"));       // wrong type
    c.machine.Do(Event::Number, 5L);                     // long, not int
    c.machine.Do(Event::Number, 5u);                     // unsigned, not int
    // The explicit template argument passes int const&, which does not match the handler's int
    // parameter.
    c.machine.Do<int const&>(Event::Number, 5);          // a reference, not a value
    c.machine.Do(Event::Text, "literal", 1);             // const char*, not std::string
    c.machine.Do(Event::Text, std::string("x"), 1, 2);   // too many
    // The five Number attempts each log "dropped Connecting 2" and the two Text attempts "dropped
    // Connecting 1"; received stays empty, showing that no handler ran.
    std::vector<std::string> expected(5, "dropped Connecting 2");
    expected.insert(expected.end(), 2, "dropped Connecting 1");
    EXPECT_EQ(c.log, expected);
    EXPECT_EQ(c.machine.currentState(), State::Connecting);
    EXPECT_TRUE(c.received.empty());

    c.machine.Do(Event::Number, 5);
    EXPECT_EQ(c.received, "5");
    EXPECT_EQ(c.machine.currentState(), State::Closed);
}

TEST(FiniteStateMachine, StayingInTheStateIsNoChange)
{
    Controller c;
    c.machine.Do(Event::Start);
    c.log.clear();
    c.machine.Do(Event::Stay);
    // Only the "will" line appears, because onStay returns Connecting and nothing changed.
    EXPECT_EQ(c.log, std::vector<std::string>{"will Connecting 4"});
}

TEST(FiniteStateMachine, ReentrantEventEndsInTheOuterHandlersState)
{
    Controller c;
    c.machine.Do(Event::Nested);
    EXPECT_EQ(c.machine.currentState(), State::Closed);
    // The inner "will Idle 0" and its change come before "inner done"; the outer change is then
    // reported from Connecting, the state the inner Do left behind.
    EXPECT_EQ(c.log, (std::vector<std::string>{"will Idle 3", "will Idle 0", "change Idle->Connecting",
                                               "inner done in Connecting", "change Connecting->Closed"}));
}

TEST(FiniteStateMachine, ALaterRegistrationReplacesTheHandler)
{
    Controller c;
    // This second registration for Idle and Start replaces onStart, so a Start without an int is
    // now dropped.
    c.machine.add(State::Idle, Event::Start, &Controller::onNumber); // takes an int now
    c.machine.Do(Event::Start);
    EXPECT_EQ(c.machine.currentState(), State::Idle);
    c.machine.Do(Event::Start, 9);
    EXPECT_EQ(c.machine.currentState(), State::Closed);
    EXPECT_EQ(c.received, "9");
}

TEST(FiniteStateMachine, WorksWithoutADelegate)
{
    Controller c;
    c.machine.setDelegate(nullptr);
    c.machine.Do(Event::Start);
    c.machine.Do(Event::Start);
    EXPECT_EQ(c.machine.currentState(), State::Connecting);
    EXPECT_TRUE(c.log.empty());
}

TEST(FiniteStateMachine, AThrowingHandlerLeavesTheStateAndTheLock)
{
    Controller c;
    EXPECT_THROW(c.machine.Do(Event::Fail), std::runtime_error);
    EXPECT_EQ(c.machine.currentState(), State::Idle);

    // Still usable, also from another thread (the lock was released).
    std::thread other([&] { c.machine.Do(Event::Start); });
    other.join();
    EXPECT_EQ(c.machine.currentState(), State::Connecting);
}

TEST(FiniteStateMachine, ReplacingTheDelegateIsReported)
{
    fixtures::LogCapture log;
    Controller c;
    Controller other;
    c.machine.setDelegate(&other);
    // The replacement is reported as an assertion error yet still takes effect: other receives the
    // "will" and "change" lines.
    EXPECT_TRUE(log.has("assert", "error", "Don't replace delegate"));
    c.machine.Do(Event::Start);
    EXPECT_TRUE(c.log.empty());
    EXPECT_EQ(other.log.size(), 2u);
}
