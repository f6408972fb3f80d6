#pragma once
// Everything a capture holds as one text, for checking what must never be logged.

#include <string>

#include "fixtures/log_capture.h"

inline std::string loggedText(fixtures::LogCapture const& log)
{
    std::string text;
    for (auto const& line : log.lines())
        text.append(line.facility).append(" ").append(line.message).append("\n");
    return text;
}
