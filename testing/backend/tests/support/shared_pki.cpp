/*
 * Creates the test PKI once, in a process-lifetime folder; null on failure.
 */
#include "shared_pki.h"

#include "fixtures/temp_dir.h"

backend::TestPki const* sharedPki()
{
    static fixtures::TempDir folder;
    static std::optional<backend::TestPki> const pki = backend::TestPki::create(folder.path());
    return pki ? &*pki : nullptr;
}
