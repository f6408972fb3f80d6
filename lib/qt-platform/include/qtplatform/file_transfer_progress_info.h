#pragma once
// Progress of an HTTP upload or download (IHttpQuery::transferFile and
// downloadFile), as the network layer reports it.

#include <cstdint>
#include <string>

namespace common {

struct FileTransferProgressInfo {
    std::int64_t totalBytes = 0;       // size of the whole transfer; -1 when the server announced no length
    std::int64_t transferredBytes = 0; // sent (upload) or received (download) so far
    std::string filePath;              // the local path given to transferFile or downloadFile (UTF-8)
};

} // namespace common
