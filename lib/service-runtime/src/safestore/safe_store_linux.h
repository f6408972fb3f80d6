#pragma once
// The safe store's cipher: AES-256-CBC through OpenSSL.

#include <openssl/evp.h>

#include "service-runtime/safestore/safe_store.h"

namespace common {

class SafeStoreLinux final : public SafeStore {
public:
    // Derives the key and IV and sets up both cipher contexts (see
    // ISafeStore::create). A failure of the cipher library is logged; the
    // store then reads as empty and every save fails.
    SafeStoreLinux(AccessLevel accessLevel, IParams& parameters, std::vector<unsigned char> const& keyBytes,
                   std::vector<unsigned char> const& saltBytes);
    ~SafeStoreLinux() override;
    SafeStoreLinux(SafeStoreLinux const&) = delete;
    SafeStoreLinux& operator=(SafeStoreLinux const&) = delete;

    boost::system::result<Map> loadStore() const override;
    bool saveStore(Map const& store) override;

private:
    bool ready_ = false;
    EVP_CIPHER_CTX* encryption_;
    EVP_CIPHER_CTX* decryption_;
};

} // namespace common
