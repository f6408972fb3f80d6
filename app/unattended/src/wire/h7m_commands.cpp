#include "unattended/wire/h7m_commands.h"

#include <cstddef>

namespace corvale::unattended::h7mcommands {

namespace {

// The blanks atoi skips (isspace in the C locale).
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool isForced(DownloadApplet const& command)
{
    if (!command.Forced)
        return false;
    std::string const& text = *command.Forced;
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    // The number is non-zero when any of its leading digits is.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (text[at] != '0')
            return true;
    }
    return false;
}

} // namespace corvale::unattended::h7mcommands
