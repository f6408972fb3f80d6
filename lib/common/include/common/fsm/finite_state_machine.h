#pragma once
// A table-driven state machine run synchronously in the caller's thread.
//
// The owner registers, for a pair of state and event, one of its own member
// functions as the handler; Do(event, arguments...) runs the handler
// registered for the current state, and the handler's result becomes the new
// state. A delegate (usually the owner) hears of every event before it is
// handled, of every change of state after it happened, and of every event that
// found no handler. The machine has no queue and no timer: owners call Do
// from tasks on their own task queue, one event after the other.
//
// HOW A HANDLER IS FOUND (other code relies on this rule)
// Do(event, args...) finds the handler of (current state, event) only when the
// handler's parameter list is exactly the list of Do's argument types: the
// same number and the very same types, const and reference included. Do takes
// its arguments by value, so the types are those deduced from the call:
//   State onText(std::string);         // registered handler
//   machine.Do(Event::Text, std::string("hi"));   // found
//   machine.Do(Event::Text, "hi");                // const char*: dropped
//   machine.Do(Event::Text);                      // no argument: dropped
// A handler taking `const std::string&` is reached only by naming the type:
//   machine.Do<const std::string&>(Event::Text, text);
// Any mismatch is not an error: the event is reported to the delegate with
// finiteStateMachineDroppedEvent and otherwise ignored, as an event without a
// handler in the current state is.
//
// Order inside Do, all under the machine's recursive mutex:
//  1. no handler: delegate->finiteStateMachineDroppedEvent(state, event); done.
//  2. delegate->finiteStateMachineWillDoEvent(state, event);
//  3. the handler runs with copies of the arguments and returns the next state;
//  4. `from` is the state at this moment; the result is stored;
//  5. when `from` differs from the new state,
//     delegate->finiteStateMachineDidChangeState(from, new state).
// A handler or delegate callback may fire Do on the same machine from the same
// thread: the inner event is handled in the state current at that moment
// (the outer handler's result is not stored yet), and when the outer handler
// returns, its result wins. So a handler for S that fires F (S -> T) and then
// returns U leaves the machine in U, and the delegate hears S -> T and T -> U.
// An exception from a handler leaves the state unchanged and the machine
// unlocked, and reaches the caller.
//
// Another thread calling Do, add or currentState waits until the running Do
// ends. The machine must not be destroyed while a Do runs.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "common/delegate.h"

namespace common {

template <class Owner, class State, class Event>
class FiniteStateMachine;

// What the machine tells its delegate. The references are valid during the
// call only.
template <class Owner, class State, class Event>
class FiniteStateMachineDelegate {
public:
    using Machine = FiniteStateMachine<Owner, State, Event>;

    virtual ~FiniteStateMachineDelegate() = default;
    virtual void finiteStateMachineDidChangeState(Machine const& machine, State const& from, State const& to) const = 0;
    virtual void finiteStateMachineWillDoEvent(Machine const& machine, State const& state, Event const& event) const = 0;
    virtual void finiteStateMachineDroppedEvent(Machine const& machine, State const& state, Event const& event) const = 0;
};

template <class Owner, class State, class Event>
class FiniteStateMachine : public Delegate<FiniteStateMachineDelegate<Owner, State, Event>> {
public:
    class IFunctionPointer {
    public:
        virtual ~IFunctionPointer() = default;
    };

    // A registered handler taking exactly Args..., bound to the owner.
    template <class... Args>
    class FunctionPointer final : public IFunctionPointer {
    public:
        explicit FunctionPointer(std::function<State(Args...)> function) : function_(std::move(function)) {}
        State call(Args... args) const { return function_(std::forward<Args>(args)...); }

    private:
        std::function<State(Args...)> function_;
    };

    explicit FiniteStateMachine(Owner* owner, State initial = State{}) : owner_(owner), state_(initial) {}

    // Registers `handler` for `event` in `state`, replacing one registered
    // before for the same pair.
    template <class... Args>
    void add(State const& state, Event const& event, State (Owner::*handler)(Args...))
    {
        std::lock_guard lock(mutex_);
        table_[state][event] = std::make_unique<FunctionPointer<Args...>>(
            [owner = owner_, handler](Args... args) -> State { return (owner->*handler)(std::forward<Args>(args)...); });
    }

    // Fires `event` with `args` (see the rule at the top of this file).
    template <class... Args>
    void Do(Event const& event, Args... args)
    {
        std::unique_lock lock(mutex_);
        auto* handler = find<Args...>(event);
        if (handler == nullptr) {
            if (auto* delegate = this->getDelegate())
                delegate->finiteStateMachineDroppedEvent(*this, state_, event);
            return;
        }
        if (auto* delegate = this->getDelegate())
            delegate->finiteStateMachineWillDoEvent(*this, state_, event);
        const State next = handler->call(args...);
        const State from = state_;
        state_ = next;
        if (from != state_) {
            if (auto* delegate = this->getDelegate())
                delegate->finiteStateMachineDidChangeState(*this, from, state_);
        }
    }

    State currentState() const
    {
        std::lock_guard lock(mutex_);
        return state_;
    }

private:
    template <class... Args>
    FunctionPointer<Args...>* find(Event const& event) const
    {
        const auto inState = table_.find(state_);
        if (inState == table_.end())
            return nullptr;
        const auto slot = inState->second.find(event);
        if (slot == inState->second.end() || !slot->second)
            return nullptr;
        return dynamic_cast<FunctionPointer<Args...>*>(slot->second.get());
    }

    Owner* owner_;
    State state_;
    std::map<State, std::map<Event, std::unique_ptr<IFunctionPointer>>> table_;
    mutable std::recursive_mutex mutex_;
};

} // namespace common
