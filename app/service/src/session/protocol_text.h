#pragma once
// A text of a received session-protocol message, read in place.

#include <string>

#include <flatbuffers/flatbuffers.h>

namespace corvale::service {

// The text, or an empty one when the field is absent.
inline std::string textOf(flatbuffers::String const* text)
{
    return text != nullptr ? text->str() : std::string();
}

} // namespace corvale::service
