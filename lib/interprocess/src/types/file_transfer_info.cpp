/*
 * Stamps each default-built FileTransferInfo with the current time in milliseconds.
 */
#include "interprocess/types/file_transfer_info.h"

#include "common/util/time.h"

namespace common {

FileTransferInfo::FileTransferInfo() : time(util::getCurrentTimeInMSecs()) {}

} // namespace common
