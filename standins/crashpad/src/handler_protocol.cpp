/*
 * Turns handler options into "--name=value" arguments and back again. handlerArguments writes the
 * socket and report folder first, then the optional folder and address only when they are
 * non-empty, one argument per annotation and attachment, and finally the extras unchanged.
 * parseHandlerArguments matches each argument against the known names through option(), and keeps
 * whatever matches none in unknown, so the extras survive a round trip. A socket number that is
 * malformed or negative, or a missing socket or report folder, makes the whole parse fail.
 */
#include "handler_protocol.h"

#include <charconv>
#include <string_view>

namespace crashpad::protocol {

namespace {

// The value of "--<name>=<value>" when `argument` has that form.
std::optional<std::string_view> option(std::string_view argument, std::string_view name)
{
    if (!argument.starts_with("--"))
        return std::nullopt;
    argument.remove_prefix(2);
    // The size check keeps the index in range. The '=' check stops a longer name from matching:
    // for "--attachment=x" and the name "attach", position 6 holds 'm', so no value is returned.
    if (!argument.starts_with(name) || argument.size() == name.size() || argument[name.size()] != '=')
        return std::nullopt;
    // The value may be empty. For "--report-folder=" the result is empty, and the parse then fails
    // at the final check.
    return argument.substr(name.size() + 1);
}

} // namespace

std::vector<std::string> handlerArguments(HandlerOptions const& options, std::vector<std::string> const& extra)
{
    std::vector<std::string> arguments;
    arguments.push_back("--client-socket=" + std::to_string(options.clientFd));
    arguments.push_back("--report-folder=" + options.database.string());
    if (!options.metricsDir.empty())
        arguments.push_back("--metrics-folder=" + options.metricsDir.string());
    if (!options.url.empty())
        arguments.push_back("--upload-address=" + options.url);
    // The parser splits at the first '=', so a value may itself hold '='. "--annotate=note=a=b c"
    // gives key "note" and value "a=b c".
    for (auto const& [key, value] : options.annotations)
        arguments.push_back("--annotate=" + key + "=" + value);
    for (auto const& attachment : options.attachments)
        arguments.push_back("--attach=" + attachment.string());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

std::optional<HandlerOptions> parseHandlerArguments(std::vector<std::string> const& arguments)
{
    HandlerOptions options;
    // When an option repeats, the last value wins for the single-valued options and for the same
    // annotation key. Attachments accumulate.
    for (std::string_view argument : arguments) {
        if (auto fd = option(argument, "client-socket")) {
            // The end check rejects trailing characters such as "3x", and from_chars rejects "x3"
            // and overflow. "-1" parses but fails the sign check.
            const auto [end, error] = std::from_chars(fd->data(), fd->data() + fd->size(), options.clientFd);
            if (error != std::errc() || end != fd->data() + fd->size() || options.clientFd < 0)
                return std::nullopt;
        } else if (auto database = option(argument, "report-folder")) {
            options.database = std::string(*database);
        } else if (auto metrics = option(argument, "metrics-folder")) {
            options.metricsDir = std::string(*metrics);
        } else if (auto url = option(argument, "upload-address")) {
            options.url = std::string(*url);
        } else if (auto annotation = option(argument, "annotate")) {
            const auto equals = annotation->find('=');
            // An annotation with no '=' or with an empty key is kept as unknown rather than
            // failing the parse.
            if (equals == std::string_view::npos || equals == 0)
                options.unknown.emplace_back(argument);
            else
                options.annotations[std::string(annotation->substr(0, equals))] =
                    std::string(annotation->substr(equals + 1));
        } else if (auto attachment = option(argument, "attach")) {
            options.attachments.emplace_back(std::string(*attachment));
        } else {
            options.unknown.emplace_back(argument);
        }
    }
    // clientFd keeps its default of -1 when no socket argument was seen.
    if (options.clientFd < 0 || options.database.empty())
        return std::nullopt;
    return options;
}

} // namespace crashpad::protocol
