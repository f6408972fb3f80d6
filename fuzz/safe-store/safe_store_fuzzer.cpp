// The safe store's parameter "Encrypted". An input whose first byte is even is
// the decrypted text: the target encrypts it under the store's key first, so
// that the fuzzer shapes what the store parses. An odd first byte gives the
// parameter's text itself. Whatever loads, a change keeps every other entry.

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/util/encoding.h"
#include "map_layer.h"
#include "service-runtime/safestore/safe_store.h"
#include "quiet_log.h"

namespace {

std::vector<unsigned char> const kHostId = {'h', 'o', 's', 't'};
std::vector<unsigned char> const kSalt = {'s', 'a', 'l', 't'};

// AES-256-CBC under the key the store derives from kHostId and kSalt, in
// Base64: the parameter as the store would write it for `plain`.
std::string encrypted(std::string const& plain)
{
    std::array<unsigned char, 8> salt{};
    for (std::size_t i = 0; i < kSalt.size(); ++i)
        salt[i % salt.size()] ^= kSalt[i];
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 16> iv{};
    EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt.data(), kHostId.data(), static_cast<int>(kHostId.size()), 5,
                   key.data(), iv.data());
    std::vector<unsigned char> cipher(plain.size() + 32);
    int updated = 0, finished = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(context, cipher.data(), &updated, reinterpret_cast<unsigned char const*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(context, cipher.data() + updated, &finished);
    EVP_CIPHER_CTX_free(context);
    cipher.resize(static_cast<std::size_t>(updated + finished));
    return common::util::toBase64(std::string(cipher.begin(), cipher.end()));
}

std::map<std::string, std::string> entriesOf(common::IParams const& store)
{
    std::map<std::string, std::string> entries;
    for (auto const& key : store.getKeys())
        entries[key] = store.getValue(key, {});
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string const text(reinterpret_cast<char const*>(data + 1), size - 1);
    MapLayer parameters(common::IParams::AccessLevel::ReadWrite,
                        {{"Encrypted", data[0] % 2 == 0 ? encrypted(text) : text}});
    auto const store = common::ISafeStore::create(parameters, kHostId, kSalt);
    auto before = entriesOf(*store);
    before["fuzz"] = "1";
    if (!store->setValue("fuzz", "1", false))
        std::abort();
    if (entriesOf(*store) != before)
        std::abort(); // an entry was lost or changed by a change of another
    return 0;
}
