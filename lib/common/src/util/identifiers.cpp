#include "common/util/identifiers.h"

#include <cstring>
#include <random>
#include <utility>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace common::util {

std::string generateGuid()
{
    // Reads the operating system's random source; sets the version (4) and
    // variant bits of RFC 4122.
    boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

std::string generateNanoId(std::size_t length, const char* alphabet)
{
    const std::size_t size = alphabet ? std::strlen(alphabet) : 0;
    std::string id;
    if (size == 0 || length == 0)
        return id;
    // Indices straight from the device: no pseudo-random engine in between.
    std::random_device device("/dev/urandom");
    std::uniform_int_distribution<std::size_t> index(0, size - 1);
    id.reserve(length);
    for (std::size_t i = 0; i < length; ++i)
        id.push_back(alphabet[index(device)]);
    return id;
}

std::int32_t generateRandomNumber(std::int32_t min, std::int32_t max)
{
    if (min > max)
        std::swap(min, max);
    std::random_device device("/dev/urandom");
    std::mt19937 engine(device());
    return std::uniform_int_distribution<std::int32_t>(min, max)(engine);
}

} // namespace common::util
