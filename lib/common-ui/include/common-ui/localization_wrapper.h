#pragma once
// The windows' texts: numbered messages of the localisation store
// ("messages.bin", common/localization/message_map.h) in the session's
// language, with their placeholders "${0}", "${1}", ... filled.
//
// One wrapper serves every window of a process; its owner makes it with the
// main window and hands it out as a shared pointer. Main thread only (the
// store itself may be shared between threads).
//
//   auto loc = std::make_shared<LocalizationWrapper>("de-AT");
//   button->setText(loc->getLocMessage(70));
//   label->setText(loc->getLocMessage(3, agentName)); // "${0}" -> agentName

#include <cstdint>
#include <filesystem>
#include <memory>

#include <QString>
#include <QStringList>

namespace common {
class MessageMap;
}

class LocalizationWrapper {
public:
    // Loads the bundle's store (which selects "en"), then selects `language`:
    // the code itself ignoring case, else the part before its first '-'
    // ("de-AT" gives "de"). A language the store lacks gives the store's
    // default texts; an id the store lacks gives the empty text.
    explicit LocalizationWrapper(QString const& language);
    // The same with the store in `resourceFolder` instead of the bundle's.
    LocalizationWrapper(QString const& language, std::filesystem::path const& resourceFolder);
    ~LocalizationWrapper();
    LocalizationWrapper(LocalizationWrapper const&) = delete;
    LocalizationWrapper& operator=(LocalizationWrapper const&) = delete;

    // The text of message `id`, placeholders left as they are.
    QString getLocMessage(std::uint32_t id) const;
    // The first "${0}" of the text replaced by `param1`.
    QString getLocMessage(std::uint32_t id, QString const& param1) const;
    // The first "${i}" of the text replaced by params[i], for each i.
    QString getLocMessage(std::uint32_t id, QStringList const& params) const;

    // The store, owned by the wrapper.
    common::MessageMap* msgMap() const { return msgMap_.get(); }

private:
    std::unique_ptr<common::MessageMap> msgMap_;
};
