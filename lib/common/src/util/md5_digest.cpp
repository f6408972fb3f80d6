/*
 * Computes the lowercase-hex MD5 digest of a string's bytes with OpenSSL's EVP interface. Empty
 * input and any failing EVP step both log a warning and return an empty string.
 */
#include "common/util/md5_digest.h"

#include <array>
#include <memory>

#include <openssl/evp.h>

#include "common/logging/ilogger.h"
#include "common/util/encoding.h"

namespace common::util {

template <class String>
std::string calculateMD5Digest(String const& text)
{
    auto logger = ILogger::create("calculateMD5Digest");
    if (text.empty()) {
        logger->warning("calculateMD5Digest called with empty arguments");
        return {};
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context) {
        logger->warning("calculateMD5Digest: EVP_MD_CTX_new() failed");
        return {};
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // Byte count is the element count times the element size; only std::string is instantiated
    // below, so this is one byte per char.
    if (EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), text.data(), text.size() * sizeof(typename String::value_type)) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
        logger->warning("calculateMD5Digest failed");
        return {};
    }
    // For MD5, length comes back as 16, which gives 32 hex characters.
    return bytesToLowercaseHex(std::span<const unsigned char>(digest.data(), length));
}

template std::string calculateMD5Digest<std::string>(std::string const&);

} // namespace common::util
