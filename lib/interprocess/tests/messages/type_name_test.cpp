// The "$" name of a variant alternative: its class name without namespaces,
// whatever compiler printed the signature it is taken from.
#include <gtest/gtest.h>

#include "interprocess/messages/ipcmessages.h"
#include "interprocess/networkchecker/network_checker_messages.h"
#include "persistence/type_name.h"

namespace outer::inner {
// Nested namespaces must both be dropped from the name.
struct Plain {};
struct Holder {
    // Only the innermost name remains; the enclosing class is dropped like a namespace.
    struct Nested {};
};
// A template's arguments stay in the name, as the Box cases below show.
template <class T>
struct Box {};
} // namespace outer::inner

namespace {
// Compilers print the anonymous namespace as "{anonymous}" or "(anonymous namespace)", and either
// form is stripped.
struct Hidden {};
} // namespace

// A type with no scope keeps its name as it is.
struct Global {};

using persistence::raw_type_name;

// The names this compiler gives, checked at compile time.
static_assert(raw_type_name<interprocess::ipcmessages::ProxyPasswordRequest>() == "ProxyPasswordRequest");
static_assert(raw_type_name<interprocess::ipcmessages::UseDesktopDuplicaton>() == "UseDesktopDuplicaton");
static_assert(raw_type_name<corvale::networkchecker::NetworkTestResultNotification>() ==
              "NetworkTestResultNotification");
static_assert(raw_type_name<outer::inner::Plain>() == "Plain");
static_assert(raw_type_name<outer::inner::Holder::Nested>() == "Nested");
static_assert(raw_type_name<Hidden>() == "Hidden");
static_assert(raw_type_name<Global>() == "Global");
// A builtin type comes out unchanged.
static_assert(raw_type_name<int>() == "int");

// Feeds typeNameFromSignature the raw_type_name signatures in both g++ and clang forms, so both
// forms are checked whichever compiler builds this test.
TEST(TypeName, TakenFromEitherCompilersSignatureForm)
{
    struct Case {
        const char* signature;
        const char* name;
    };
    // g++ writes "[with T = ...]" and may append "; name = type" bindings that end the type. Clang
    // writes "[T = ...]". Template arguments keep their namespaces, since only the prefix of the
    // outer name is dropped. A signature with neither marker gives an empty name.
    const Case cases[] = {
        // g++
        {"constexpr auto persistence::raw_type_name() [with T = interprocess::ipcmessages::ProxyPasswordRequest]",
         "ProxyPasswordRequest"},
        {"constexpr auto persistence::raw_type_name() [with T = Global]", "Global"},
        {"constexpr auto persistence::raw_type_name() [with T = {anonymous}::Hidden]", "Hidden"},
        {"constexpr auto persistence::raw_type_name() [with T = a::Holder::Nested]", "Nested"},
        {"constexpr std::string_view persistence::raw_type_name() [with T = a::b::Name; std::string_view = "
         "std::basic_string_view<char>]",
         "Name"},
        {"constexpr auto persistence::raw_type_name() [with T = a::Box<std::__cxx11::basic_string<char> >]",
         "Box<std::__cxx11::basic_string<char> >"},
        // clang
        {"auto persistence::raw_type_name() [T = corvale::networkchecker::NetworkTestResultNotification]",
         "NetworkTestResultNotification"},
        {"auto persistence::raw_type_name() [T = (anonymous namespace)::Hidden]", "Hidden"},
        {"auto persistence::raw_type_name() [T = a::Box<std::basic_string<char>>]", "Box<std::basic_string<char>>"},
        {"auto persistence::raw_type_name() [T = platform::SystemParameters]", "SystemParameters"},
        // neither
        {"auto f()", ""},
    };
    // The signature is printed with any failure, to show which form broke.
    for (auto const& c : cases)
        EXPECT_EQ(persistence::detail::typeNameFromSignature(c.signature), c.name) << c.signature;
}
