#include "safe_store_linux.h"

#include <array>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "jsontext/parse.h"

namespace common {

namespace {

constexpr const char* kEncryptedParameter = "Encrypted";
// Every cipher output buffer is the input's length plus this margin.
constexpr std::size_t kOutputMargin = 32;

// Runs the update and final steps of a context that was just restarted.
// Returns the bytes of both steps; `ok` tells whether both succeeded.
std::vector<unsigned char> runCipher(EVP_CIPHER_CTX* context, unsigned char const* input, int length, bool& ok)
{
    std::vector<unsigned char> output(static_cast<std::size_t>(length) + kOutputMargin);
    int updated = 0;
    int finished = 0;
    const bool updateOk = EVP_CipherUpdate(context, output.data(), &updated, input, length) == 1;
    if (!updateOk)
        updated = 0;
    const bool finalOk = updateOk && EVP_CipherFinal_ex(context, output.data() + updated, &finished) == 1;
    if (!finalOk)
        finished = 0;
    ok = finalOk;
    output.resize(static_cast<std::size_t>(updated + finished));
    return output;
}

// The map from its JSON text: an object whose members are all strings; a
// later member of the same name replaces an earlier one. The text is the
// decrypted store and never goes to the log.
bool readStoreJson(std::string const& text, SafeStore::Map& store)
{
    rapidjson::Document document;
    if (const auto parsed = jsontext::parse(document, text); !parsed) {
        ILogger::create("json_deserialize")
            ->error("Unable to convert json: (%zu bytes withheld), error: %s", text.size(), parsed.message().c_str());
        return false;
    }
    if (!document.IsObject())
        return false;
    SafeStore::Map read;
    for (auto const& member : document.GetObject()) {
        if (!member.value.IsString())
            return false;
        read.insert_or_assign(std::string(member.name.GetString(), member.name.GetStringLength()),
                              std::string(member.value.GetString(), member.value.GetStringLength()));
    }
    store = std::move(read);
    return true;
}

std::optional<std::string> writeStoreJson(SafeStore::Map const& store)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    bool ok = writer.StartObject();
    for (auto const& [key, value] : store)
        ok = ok && writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()))
            && writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    ok = ok && writer.EndObject();
    if (!ok)
        return std::nullopt;
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace

std::unique_ptr<ISafeStore> ISafeStore::create(IParams& parameters, std::vector<unsigned char> const& keyBytes,
                                               std::vector<unsigned char> const& saltBytes)
{
    return std::make_unique<SafeStoreLinux>(AccessLevel::ReadWrite, parameters, keyBytes, saltBytes);
}

SafeStoreLinux::SafeStoreLinux(AccessLevel accessLevel, IParams& parameters,
                               std::vector<unsigned char> const& keyBytes, std::vector<unsigned char> const& saltBytes)
    : SafeStore(accessLevel, parameters), encryption_(EVP_CIPHER_CTX_new()), decryption_(EVP_CIPHER_CTX_new())
{
    std::array<unsigned char, 8> salt{};
    for (std::size_t i = 0; i < saltBytes.size(); ++i)
        salt[i % salt.size()] ^= saltBytes[i];

    // The derivation skips everything for a null data pointer, so empty key
    // material is passed as an empty range that is not null.
    static const unsigned char noKeyMaterial = 0;
    const unsigned char* material = keyBytes.empty() ? &noKeyMaterial : keyBytes.data();

    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 16> iv{};
    const EVP_CIPHER* cipher = EVP_aes_256_cbc();
    ready_ = encryption_ && decryption_
        && EVP_BytesToKey(cipher, EVP_sha1(), salt.data(), material, static_cast<int>(keyBytes.size()), 5, key.data(),
                          iv.data())
            == static_cast<int>(key.size())
        && EVP_CIPHER_CTX_reset(encryption_) == 1
        && EVP_EncryptInit_ex(encryption_, cipher, nullptr, key.data(), iv.data()) == 1
        && EVP_CIPHER_CTX_reset(decryption_) == 1
        && EVP_DecryptInit_ex(decryption_, cipher, nullptr, key.data(), iv.data()) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(iv.data(), iv.size());
    if (!ready_)
        FmtLogger("SafeStore").error("The safe store's cipher could not be set up; the store stays empty");
}

SafeStoreLinux::~SafeStoreLinux()
{
    EVP_CIPHER_CTX_free(encryption_);
    EVP_CIPHER_CTX_free(decryption_);
}

boost::system::result<SafeStore::Map> SafeStoreLinux::loadStore() const
{
    const FmtLogger logger("loadStore");
    Map store;

    // The value may come from a command line or a hand-edited file: text
    // that is not Base64 is logged by the decoder and reads as empty.
    const auto encrypted = util::tryBase64Decode(parameters_.getValue(kEncryptedParameter, ""));
    std::vector<unsigned char> decrypted;
    if (encrypted && ready_ && EVP_DecryptInit_ex(decryption_, nullptr, nullptr, nullptr, nullptr) == 1) {
        bool complete = false; // not examined: unreadable text fails as JSON below
        decrypted = runCipher(decryption_, encrypted->data(), static_cast<int>(encrypted->size()), complete);
    }

    if (decrypted.empty()) {
        logger.info("SafeStore is empty");
        return store;
    }
    if (!readStoreJson(std::string(decrypted.begin(), decrypted.end()), store)) {
        logger.error("Failed to deserialize in loadStore");
        store.clear();
    }
    OPENSSL_cleanse(decrypted.data(), decrypted.size());
    return store;
}

bool SafeStoreLinux::saveStore(Map const& store)
{
    auto text = writeStoreJson(store);
    if (!text || !ready_ || EVP_EncryptInit_ex(encryption_, nullptr, nullptr, nullptr, nullptr) != 1)
        return false;
    bool ok = false;
    const auto encrypted = runCipher(encryption_, reinterpret_cast<unsigned char const*>(text->data()),
                                     static_cast<int>(text->size()), ok);
    OPENSSL_cleanse(text->data(), text->size());
    if (!ok)
        return false;
    return parameters_.setValue(kEncryptedParameter, util::base64Encode(encrypted.data(), encrypted.size()), false);
}

} // namespace common
