#pragma once
// Assertions in this program.
//
// BOOST_ASSERT(condition) and BOOST_ASSERT_MSG(condition, message) are active
// in every build (the library enables the user-supplied handler for everything
// that links it), and they are not fatal: a failed assertion writes one error
// line through the component logger "assert",
//   "<file>:<line> Assertion failed:(<condition>) with message: "<message>" in function <signature>"
// (without the message part for BOOST_ASSERT), and execution continues on
// the code's default path. Code that reports an unconditional failure writes
// BOOST_ASSERT_MSG(false, "...").

#include <boost/assert.hpp>
