/*
 * Converts launchctl domain and service-target text into Domain values and back. It also checks
 * labels and gathers a user's account data, including supplementary groups. parseServiceTarget
 * finds where the domain part ends and hands that part to parseDomain. lookupUser combines the
 * user-database entry with the group list from getgrouplist.
 */
#include "launchd/domain.h"

#include <grp.h>

#include <charconv>

#include "osapi/user_database.h"

namespace launchd {

namespace {

constexpr std::string_view guiPrefix = "gui/";

} // namespace

std::string Domain::name() const
{
    switch (kind) {
    case Kind::System: return "system";
    case Kind::LoginWindow: return "loginwindow";
    case Kind::Gui: return std::string(guiPrefix) + std::to_string(uid);
    }
    // Reached only when kind holds a value outside the enum, because the switch covers every
    // enumerator.
    return {};
}

std::string_view Domain::sessionType() const
{
    switch (kind) {
    case Kind::System: return "System";
    case Kind::LoginWindow: return "LoginWindow";
    case Kind::Gui: return "Aqua";
    }
    return {};
}

std::optional<Domain> parseDomain(std::string_view text)
{
    if (text == "system")
        return Domain{Domain::Kind::System, 0};
    if (text == "loginwindow")
        return Domain{Domain::Kind::LoginWindow, 0};
    // Anything other than the two fixed names must start with "gui/", so "gui" and "guix/1" both
    // give nullopt here.
    if (text.substr(0, guiPrefix.size()) != guiPrefix)
        return std::nullopt;

    const auto digits = text.substr(guiPrefix.size());
    // Only digits may follow, so "gui/" alone, a sign or a letter give nullopt.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return std::nullopt;
    std::uint32_t uid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
    // A value above 4294967295 gives result_out_of_range, and trailing characters such as
    // "gui/501x" leave end short of the text's end; both are rejected.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return Domain{Domain::Kind::Gui, uid};
}

std::optional<ServiceTarget> parseServiceTarget(std::string_view text)
{
    // "gui/<uid>" holds a slash of its own, so the label starts after the
    // first slash that ends a known domain.
    auto slash = text.find('/');
    // For "gui/501/com.example.job" the first slash is at 3 and the prefix is "gui", so the second
    // slash at 7 is used: domain "gui/501", label "com.example.job".
    if (text.substr(0, slash) == "gui" && slash != std::string_view::npos)
        slash = text.find('/', slash + 1);
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto domain = parseDomain(text.substr(0, slash));
    if (!domain)
        return std::nullopt;
    // The label may be empty, as in "system/", or may hold more slashes; callers check it with
    // validLabel.
    return ServiceTarget{*domain, std::string(text.substr(slash + 1))};
}

bool validLabel(std::string_view label)
{
    if (label.empty())
        return false;
    // Bytes below 0x20 and DEL count as control characters; bytes from 0x80 up pass, so UTF-8
    // labels are accepted.
    for (unsigned char c : label)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

std::optional<UserAccount> lookupUser(std::uint32_t uid)
{
    auto entry = osapi::lookupUser(static_cast<uid_t>(uid));
    if (!entry)
        return std::nullopt;

    UserAccount account;
    account.uid = entry->uid;
    account.gid = entry->gid;
    account.name = std::move(entry->name);
    account.home = std::move(entry->home);
    account.shell = std::move(entry->shell);

    // When the buffer is too small, getgrouplist fails and reports a count in wanted. The buffer
    // grows to that count, or doubles when the count is no bigger, for at most four tries, e.g.
    // 32, 64, 128, 256.
    int count = 32;
    for (int attempt = 0; attempt < 4; ++attempt) {
        account.groups.resize(static_cast<std::size_t>(count));
        int wanted = count;
        if (::getgrouplist(account.name.c_str(), account.gid, account.groups.data(), &wanted) >= 0) {
            account.groups.resize(static_cast<std::size_t>(wanted));
            return account;
        }
        count = wanted > count ? wanted : count * 2;
    }
    // After four failed tries, only the primary group is kept.
    account.groups = {account.gid};
    return account;
}

} // namespace launchd
