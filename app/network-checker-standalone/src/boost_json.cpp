// Boost.JSON is used header-only: its compiled part lives in this one file of
// the program, with nothing else beside it.
#include <boost/json/src.hpp>
