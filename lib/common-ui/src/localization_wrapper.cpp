/*
 * Wraps a message map for Qt callers: construction loads message array 0 from a resource folder,
 * the application's by default, and sets the language by its code. Each lookup turns Qt strings
 * into wide strings and back.
 */
#include "common-ui/localization_wrapper.h"

#include <string>
#include <vector>

#include "common/localization/message_map.h"
#include "common/util/application_paths.h"

LocalizationWrapper::LocalizationWrapper(QString const& language)
    : LocalizationWrapper(language, common::util::getResourcePath())
{
}

LocalizationWrapper::LocalizationWrapper(QString const& language, std::filesystem::path const& resourceFolder)
    : msgMap_(std::make_unique<common::MessageMap>(resourceFolder))
{
    msgMap_->loadMessageArray(0);
    msgMap_->setLanguageByCode(language.toStdWString().c_str());
}

LocalizationWrapper::~LocalizationWrapper() = default;

QString LocalizationWrapper::getLocMessage(std::uint32_t id) const
{
    return QString::fromStdWString(msgMap_->getLocMessage(id, 0));
}

QString LocalizationWrapper::getLocMessage(std::uint32_t id, QString const& param1) const
{
    // One parameter goes through the list overload as a one-element list.
    return getLocMessage(id, QStringList{param1});
}

QString LocalizationWrapper::getLocMessage(std::uint32_t id, QStringList const& params) const
{
    std::vector<std::wstring> arguments;
    // One slot per parameter; the order is kept, so the first list entry is the message's first
    // argument.
    arguments.reserve(static_cast<std::size_t>(params.size()));
    for (auto const& param : params)
        arguments.push_back(param.toStdWString());
    return QString::fromStdWString(msgMap_->getLocMessage(id, arguments));
}
