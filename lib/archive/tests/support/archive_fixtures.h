#pragma once
// Zip archives made by tests, entry by entry with libzip: names the zip tool
// would never write ("/etc/x", "../x"), symbolic links, and folder trees as
// they are on disk (a signed bundle with its signature files).

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace archive::fixtures {

struct Entry {
    enum class Kind { File, Folder, Link };

    std::string name;
    std::string content{}; // a file's bytes, or a link's target
    Kind kind = Kind::File;
    unsigned mode = 0644;
};

// Writes `entries` in this order, uncompressed, into a new archive `file`
// (replaced).
inline void writeZip(std::filesystem::path const& file, std::vector<Entry> const& entries)
{
    std::filesystem::remove(file);
    int error = 0;
    zip_t* const archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    ASSERT_NE(archive, nullptr) << "libzip error " << error;
    for (auto const& entry : entries) {
        zip_int64_t index = -1;
        unsigned type = S_IFREG;
        if (entry.kind == Entry::Kind::Folder) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
            type = S_IFDIR;
        } else {
            // libzip frees the copy it is given when the archive is written.
            void* const copy = ::malloc(entry.content.size() + 1);
            std::memcpy(copy, entry.content.data(), entry.content.size());
            zip_source_t* const source = zip_source_buffer(archive, copy, entry.content.size(), 1);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
            if (entry.kind == Entry::Kind::Link)
                type = S_IFLNK;
        }
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
        // Stored as they are, so a test can find and change an entry's bytes.
        ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
        ASSERT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                   (type | entry.mode) << 16),
                  0);
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// The tree under `folder`/`top` as entries named from `top` on: folders,
// files and symbolic links with their modes, in a stable order.
inline std::vector<Entry> entriesOf(std::filesystem::path const& folder, std::string const& top)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> paths{folder / top};
    for (auto const& item : fs::recursive_directory_iterator(folder / top))
        paths.push_back(item.path());
    std::sort(paths.begin(), paths.end());
    std::vector<Entry> entries;
    for (auto const& path : paths) {
        std::string const name = fs::relative(path, folder).string();
        auto const status = fs::symlink_status(path);
        unsigned const mode = static_cast<unsigned>(status.permissions()) & 07777;
        if (fs::is_symlink(status)) {
            entries.push_back({name, fs::read_symlink(path).string(), Entry::Kind::Link, 0777});
        } else if (fs::is_directory(status)) {
            entries.push_back({name + "/", "", Entry::Kind::Folder, mode});
        } else {
            std::ifstream in(path, std::ios::binary);
            entries.push_back(
                {name, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                 Entry::Kind::File, mode});
        }
    }
    return entries;
}

} // namespace archive::fixtures
