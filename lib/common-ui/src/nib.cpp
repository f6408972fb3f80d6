/*
 * Keeps every registered nib builder in one map by name; loading runs the builder it finds, so
 * each call gives a fresh widget tree.
 */
#include "common-ui/nib.h"

#include <map>

#include <QWidget>

namespace {

std::map<std::string, NibBuilder>& nibs()
{
    // Built on first use, so registrations made by static objects in any file find it ready.
    static std::map<std::string, NibBuilder> registered;
    return registered;
}

} // namespace

NibRegistration::NibRegistration(std::string name, NibBuilder builder)
{
    nibs()[std::move(name)] = std::move(builder);
}

std::unique_ptr<QWidget> loadNib(std::string const& name)
{
    const auto nib = nibs().find(name);
    return nib == nibs().end() ? nullptr : nib->second();
}
