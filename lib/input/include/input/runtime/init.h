#pragma once
// Process-wide start and end of the input library's runtime.
//
// QVXInit must have succeeded before anything else of the runtime is used:
// it creates the per-thread slots (the running thread object, each thread's
// error texts), registers the per-thread start-up and clean-up of the error
// texts, records the tick origin and primes the time-zone cache. QVXCleanup
// undoes it at the end of the process, after the last runtime thread has
// ended. Both are called once per process, on the same thread.

#include <cstdint>

// Copies the names and the version, then sets up threads, errors and time.
// Returns false at the first step that fails, leaving the earlier ones in
// place: when a thread-local slot cannot be created or the per-thread
// procedure table is full. `flag` is not used.
bool QVXInit(const wchar_t* appName, const wchar_t* appNameSafe, const wchar_t* appNameAbbr, std::uint32_t major,
             std::uint32_t minor, std::uint32_t fix, std::uint32_t build, bool flag);
// The work of QVXInit.
bool QVXBaseInitFn(const wchar_t* appName, const wchar_t* appNameSafe, const wchar_t* appNameAbbr,
                   std::uint32_t major, std::uint32_t minor, std::uint32_t fix, std::uint32_t build, bool flag);
// Frees the time-zone cache, the calling thread's error texts, the slots and
// the identity below.
void QVXCleanup();

// The application's identity between QVXInit and QVXCleanup (null outside).
// The narrow texts are the UTF-8 forms of the wide ones. The version texts
// are "major.minor.fix.build" and "major.minor.build", both empty when the
// four numbers are 0.
extern const wchar_t* s_pswAppName;
extern const wchar_t* s_pswAppNameSafe;
extern const wchar_t* s_pswAppNameAbbr;
extern const wchar_t* s_pswAppVer;
extern const wchar_t* s_pswAppVerShort;
extern const char* s_psAppName;
extern const char* s_psAppNameSafe;
extern const char* s_psAppNameAbbr;
extern const char* s_psAppVer;
extern const char* s_psAppVerShort;
extern std::uint32_t s_dwAppVerMajor;
extern std::uint32_t s_dwAppVerMinor;
extern std::uint32_t s_dwAppVerFix;
extern std::uint32_t s_dwAppVerBuild;
