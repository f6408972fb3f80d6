/*
 * Specialises persistence::RecordTraits for Rect, Resolution and FileTransferInfo, so the message
 * records can read and write these plain types as JSON objects although the types declare no
 * Persist of their own. Each specialisation names its members in one chain, which serves both
 * reading and writing.
 */
#pragma once
// The JSON members of the value types (interprocess/types) that travel inside
// interprocess messages; the types themselves stay plain.

#include "interprocess/types/file_transfer_info.h"
#include "interprocess/types/rect.h"
#include "interprocess/types/resolution.h"
#include "persistence/persist.h"

namespace persistence {

// The JSON names keep the fields' leading underscore: a text must carry "_left", not "left", for
// the value to reach rect._left.
template <>
struct RecordTraits<common::shapes::Rect> {
    template <class Archive>
    static void Persist(Archive& archive, common::shapes::Rect& rect)
    {
        archive & member("_left", rect._left) & member("_top", rect._top) & member("_right", rect._right)
                & member("_bottom", rect._bottom);
    }
};

template <>
struct RecordTraits<common::shapes::Resolution> {
    template <class Archive>
    static void Persist(Archive& archive, common::shapes::Resolution& resolution)
    {
        archive & member("width", resolution.width) & member("height", resolution.height);
    }
};

// Eleven members, all through member(), so a text that lacks one leaves that field at its
// FileTransferInfo default; FileTransferItem nests this object under "info".
template <>
struct RecordTraits<common::FileTransferInfo> {
    template <class Archive>
    static void Persist(Archive& archive, common::FileTransferInfo& info)
    {
        archive & member("sender", info.sender)
                & member("cancelledBy", info.cancelledBy)
                & member("path", info.path)
                & member("name", info.name)
                & member("size", info.size)
                & member("progress", info.progress)
                & member("guid", info.guid)
                & member("transferType", info.transferType)
                & member("status", info.status)
                & member("isAutoDownload", info.isAutoDownload)
                & member("time", info.time);
    }
};

} // namespace persistence
