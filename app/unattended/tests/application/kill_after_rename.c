/* A test preloads this (LD_PRELOAD) into the agent's processes to kill the
 * agent in the middle of an update, as an OOM kill or a power cut would: the
 * program whose executable's file name is HELMORA_KILL_PROGRAM gets SIGKILL
 * right after its HELMORA_KILL_AFTER_RENAME-th successful rename (rename,
 * renameat, renameat2) that moves or swaps a file named HELMORA_KILL_NAME.
 * Only one process is killed, once: it first makes the file HELMORA_KILL_MARK,
 * and where that file is there already nobody is. Every other process, and
 * every process without these variables, renames as usual.
 *
 * C, and built without the sanitizers: it is loaded into programs of the
 * system that are not instrumented (the unzip tool) as well. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int armed;
static long killAfter;
static atomic_long renames;

static int isNamedProgram(char const* program)
{
    char path[4096];
    ssize_t const length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    char const* name = strrchr(path, '/');
    return strcmp(name ? name + 1 : path, program) == 0;
}

__attribute__((constructor)) static void arm(void)
{
    char const* program = getenv("HELMORA_KILL_PROGRAM");
    char const* after = getenv("HELMORA_KILL_AFTER_RENAME");
    if (!program || !after || !getenv("HELMORA_KILL_NAME") || !getenv("HELMORA_KILL_MARK"))
        return;
    killAfter = strtol(after, NULL, 10);
    armed = killAfter > 0 && isNamedProgram(program);
}

static int names(char const* path, char const* name)
{
    char const* last = strrchr(path, '/');
    return strcmp(last ? last + 1 : path, name) == 0;
}

static void afterRename(int result, char const* from, char const* to)
{
    if (!armed || result != 0)
        return;
    char const* name = getenv("HELMORA_KILL_NAME");
    if (!names(from, name) && !names(to, name))
        return;
    if (atomic_fetch_add(&renames, 1) + 1 != killAfter)
        return;
    int const mark = open(getenv("HELMORA_KILL_MARK"), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (mark < 0)
        return;
    close(mark);
    kill(getpid(), SIGKILL);
}

int rename(char const* from, char const* to)
{
    int (*const real)(char const*, char const*) = (int (*)(char const*, char const*))dlsym(RTLD_NEXT, "rename");
    int const result = real(from, to);
    afterRename(result, from, to);
    return result;
}

int renameat(int fromFolder, char const* from, int toFolder, char const* to)
{
    int (*const real)(int, char const*, int, char const*) =
        (int (*)(int, char const*, int, char const*))dlsym(RTLD_NEXT, "renameat");
    int const result = real(fromFolder, from, toFolder, to);
    afterRename(result, from, to);
    return result;
}

int renameat2(int fromFolder, char const* from, int toFolder, char const* to, unsigned flags)
{
    int (*const real)(int, char const*, int, char const*, unsigned) =
        (int (*)(int, char const*, int, char const*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    int const result = real(fromFolder, from, toFolder, to, flags);
    afterRename(result, from, to);
    return result;
}
