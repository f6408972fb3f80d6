/*
 * Stamps each new FileTransferInfo with the wall-clock time it was made, in milliseconds since
 * 1970.
 */
#include "common/file_transfer_info.h"

#include <chrono>

namespace common {

FileTransferInfo::FileTransferInfo()
    : time(std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count())
{
}

} // namespace common
