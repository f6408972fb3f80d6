// Boost.URL's compiled part: Debian ships the library as sources only.
#include <boost/url/src.hpp>
