#pragma once
// Signing code the way osapi/code_signature.h checks it: a file gets
// "<file>.sig"; a folder gets its manifest and the manifest's signature.

#include <filesystem>
#include <string>

#include "codesign/identity.h"

namespace codesign {

// Signs `code` with `signer`; false with the reason in `error`.
bool sign(std::filesystem::path const& code, Identity const& signer, std::string& error);

} // namespace codesign
