// Boost.JSON is used header-only. Its compiled part lives here, in the one
// library every process links, and in no other file of the project: include
// <boost/json/...> headers anywhere else, never <boost/json/src.hpp>.
#include <boost/json/src.hpp>
