#pragma once

#include <set>

namespace common::util {

// The keys of a map, as an ordered set.
template <class Map>
std::set<typename Map::key_type> extractKeys(Map const& map)
{
    std::set<typename Map::key_type> keys;
    for (auto const& entry : map)
        keys.insert(entry.first);
    return keys;
}

} // namespace common::util
