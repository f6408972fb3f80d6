#pragma once
// What was unpacked: the fresh folder it goes into, the modes it keeps, the
// signature it must carry before anything of it runs or moves on.

#include <filesystem>
#include <optional>
#include <string>

namespace archive {

// A new, empty folder "<prefix>-XXXXXX" inside `parent` that only this user
// may enter; none when it cannot be made.
std::optional<std::filesystem::path> makeUnpackFolder(std::filesystem::path const& parent,
                                                      std::string const& prefix);

// Takes the write permission of group and others off everything under
// `folder` that is not a symbolic link: what the archive says of its modes
// must not let other users change what we run. False when a mode could not
// be changed.
bool keepWritableByOwnerOnly(std::filesystem::path const& folder);

// The file or folder carries a valid code signature of an accepted signer
// (common/util/file_security.h).
bool hasValidSignature(std::filesystem::path const& code);

} // namespace archive
