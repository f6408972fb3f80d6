/*
 * Sets up and tears down process-wide runtime state: the application's name and version, published
 * through global pointers in wide and narrow form, a thread-local slot for each thread's
 * CQVXThread, per-thread error texts, and time. QVXInit forwards to QVXBaseInitFn. That function
 * stores the identity, allocates the thread slot, creates the error-text keys and registers the
 * per-thread hooks, then starts time. QVXCleanup undoes these steps in reverse order, so the
 * identity goes last.
 */
#include "input/runtime/init.h"

#include <string>

#include "input/runtime/text.h"
#include "input/runtime/thread.h"
#include "runtime_internal.h"

// The ten string pointers point into the Identity storage below. They are null before QVXInit and
// after QVXCleanup.
const wchar_t* s_pswAppName = nullptr;
const wchar_t* s_pswAppNameSafe = nullptr;
const wchar_t* s_pswAppNameAbbr = nullptr;
const wchar_t* s_pswAppVer = nullptr;
const wchar_t* s_pswAppVerShort = nullptr;
const char* s_psAppName = nullptr;
const char* s_psAppNameSafe = nullptr;
const char* s_psAppNameAbbr = nullptr;
const char* s_psAppVer = nullptr;
const char* s_psAppVerShort = nullptr;
// All four numbers stay zero when QVXInit was given no version.
std::uint32_t s_dwAppVerMajor = 0;
std::uint32_t s_dwAppVerMinor = 0;
std::uint32_t s_dwAppVerFix = 0;
std::uint32_t s_dwAppVerBuild = 0;

namespace {

// The storage behind the identity pointers.
struct Identity {
    // When no version is given, the version strings are left empty, so their published pointers
    // point to empty strings rather than being null.
    TQVXString<wchar_t> name, nameSafe, nameAbbr, version, versionShort;
    TQVXString<char> nameA, nameSafeA, nameAbbrA, versionA, versionShortA;
};
Identity* s_identity = nullptr;

// Each thread's error texts.
QVXTLSKEY g_tlsQVXErrorStrA = QVX_TLS_INVALID_KEY;
QVXTLSKEY g_tlsQVXErrorStrW = QVX_TLS_INVALID_KEY;

// A null identity clears all ten pointers. Otherwise each pointer refers to a string owned by the
// identity, so the pointers stay valid only while that object lives.
void publishIdentity(Identity const* identity)
{
    s_pswAppName = identity ? identity->name.c_str() : nullptr;
    s_pswAppNameSafe = identity ? identity->nameSafe.c_str() : nullptr;
    s_pswAppNameAbbr = identity ? identity->nameAbbr.c_str() : nullptr;
    s_pswAppVer = identity ? identity->version.c_str() : nullptr;
    s_pswAppVerShort = identity ? identity->versionShort.c_str() : nullptr;
    s_psAppName = identity ? identity->nameA.c_str() : nullptr;
    s_psAppNameSafe = identity ? identity->nameSafeA.c_str() : nullptr;
    s_psAppNameAbbr = identity ? identity->nameAbbrA.c_str() : nullptr;
    s_psAppVer = identity ? identity->versionA.c_str() : nullptr;
    s_psAppVerShort = identity ? identity->versionShortA.c_str() : nullptr;
}

void setIdentity(const wchar_t* name, const wchar_t* nameSafe, const wchar_t* nameAbbr, std::uint32_t major,
                 std::uint32_t minor, std::uint32_t fix, std::uint32_t build)
{
    // A second call replaces the earlier identity. The published pointers are refreshed from the
    // new object at the end.
    delete s_identity;
    s_identity = new Identity;
    Identity& identity = *s_identity;
    identity.name.Set(name);
    identity.nameSafe.Set(nameSafe);
    identity.nameAbbr.Set(nameAbbr);
    // The narrow names are UTF-8 conversions of the wide ones, so both forms always carry the same
    // text.
    identity.nameA.SetUTF8(identity.name);
    identity.nameSafeA.SetUTF8(identity.nameSafe);
    identity.nameAbbrA.SetUTF8(identity.nameAbbr);
    s_dwAppVerMajor = s_dwAppVerMinor = s_dwAppVerFix = s_dwAppVerBuild = 0;
    if (major || minor || fix || build) {
        s_dwAppVerMajor = major;
        s_dwAppVerMinor = minor;
        s_dwAppVerFix = fix;
        s_dwAppVerBuild = build;
        identity.version.Format(L"%u.%u.%u.%u", major, minor, fix, build);
        // The short form leaves the fix number out.
        identity.versionShort.Format(L"%u.%u.%u", major, minor, build);
        identity.versionA.SetUTF8(identity.version);
        identity.versionShortA.SetUTF8(identity.versionShort);
    }
    publishIdentity(s_identity);
}

// The pointers are cleared before the storage is deleted, so no published pointer refers to freed
// strings.
void clearIdentity()
{
    publishIdentity(nullptr);
    delete s_identity;
    s_identity = nullptr;
    s_dwAppVerMajor = s_dwAppVerMinor = s_dwAppVerFix = s_dwAppVerBuild = 0;
}

void freeErrorTexts()
{
    // The slots are nulled after deletion, so calling this twice on one thread deletes nothing the
    // second time.
    delete static_cast<TQVXString<char>*>(QVXTlsGetValue(g_tlsQVXErrorStrA));
    delete static_cast<TQVXString<wchar_t>*>(QVXTlsGetValue(g_tlsQVXErrorStrW));
    QVXTlsSetValue(g_tlsQVXErrorStrA, nullptr);
    QVXTlsSetValue(g_tlsQVXErrorStrW, nullptr);
}

// Per-thread start-up and clean-up: every runtime thread gets an empty
// narrow and wide error text.
bool errorTextsThreadInit()
{
    if (QVXTlsSetValue(g_tlsQVXErrorStrA, new TQVXString<char>) &&
        QVXTlsSetValue(g_tlsQVXErrorStrW, new TQVXString<wchar_t>))
        return true;
    // If either slot cannot be set, both are freed, so the thread ends up with neither text.
    freeErrorTexts();
    return false;
}

void errorTextsThreadCleanup()
{
    freeErrorTexts();
}

// The keys are allocated, the per-thread hooks are registered once per process, and then the
// calling thread gets its own texts directly.
bool initErrors()
{
    g_tlsQVXErrorStrA = QVXTlsAlloc();
    g_tlsQVXErrorStrW = QVXTlsAlloc();
    if (g_tlsQVXErrorStrA == QVX_TLS_INVALID_KEY || g_tlsQVXErrorStrW == QVX_TLS_INVALID_KEY)
        return false;
    // A runtime started again in the same process keeps its first registration.
    static const bool registered = CQVXThread::RegisterInitProc(errorTextsThreadInit, errorTextsThreadCleanup);
    if (!registered)
        return false;
    return errorTextsThreadInit();
}

void cleanupErrors()
{
    // The calling thread's texts are freed while the keys still exist, because the keys are the
    // only way to reach them.
    errorTextsThreadCleanup();
    QVXTlsFree(g_tlsQVXErrorStrA);
    QVXTlsFree(g_tlsQVXErrorStrW);
    g_tlsQVXErrorStrA = QVX_TLS_INVALID_KEY;
    g_tlsQVXErrorStrW = QVX_TLS_INVALID_KEY;
}

} // namespace

bool QVXInit(const wchar_t* appName, const wchar_t* appNameSafe, const wchar_t* appNameAbbr, std::uint32_t major,
             std::uint32_t minor, std::uint32_t fix, std::uint32_t build, bool flag)
{
    // The flag is passed on but ignored by QVXBaseInitFn.
    return QVXBaseInitFn(appName, appNameSafe, appNameAbbr, major, minor, fix, build, flag);
}

bool QVXBaseInitFn(const wchar_t* appName, const wchar_t* appNameSafe, const wchar_t* appNameAbbr,
                   std::uint32_t major, std::uint32_t minor, std::uint32_t fix, std::uint32_t build, bool)
{
    setIdentity(appName, appNameSafe, appNameAbbr, major, minor, fix, build);
    // Without this slot threads simply do not know their object.
    qvx_internal::g_tsdQVXThread = QVXTlsAlloc();
    // If this fails, the identity and the thread slot set above stay in place.
    if (!initErrors())
        return false;
    qvx_internal::InitTime();
    return true;
}

void QVXCleanup()
{
    cleanupErrors();
    QVXTlsFree(qvx_internal::g_tsdQVXThread);
    qvx_internal::g_tsdQVXThread = QVX_TLS_INVALID_KEY;
    clearIdentity();
}
