// Loaded into vorn by LD_PRELOAD: kills the process outright (SIGKILL,
// which no clean-up sees) at a named step, so that a test stops a command at
// that very point every time rather than by timing.
//
// KILL_SHIM_CALL  the call: rename, unlink, rmdir, link or mkdir
// KILL_SHIM_PATH  a text one of the call's paths holds
// KILL_SHIM_NTH   the matching call to stop at, from 1 (1 when unset)
// KILL_SHIM_WHEN  "before" (the default) or "after" the call is made
// KILL_SHIM_LOG   a file every such call is added to as a line (to find the
//                 step to name)
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<long> seen{0};

bool env_is(const char* name, const char* value) {
    const char* set = std::getenv(name);
    return set != nullptr && std::strcmp(set, value) == 0;
}

void log(const char* call, const char* a, const char* b) {
    const char* file = std::getenv("KILL_SHIM_LOG");
    if (file == nullptr) return;
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[8192];
    const int n = std::snprintf(line, sizeof line, "%s %s %s\n", call, a != nullptr ? a : "-", b != nullptr ? b : "-");
    if (n > 0) (void)::write(fd, line, static_cast<std::size_t>(std::min(n, static_cast<int>(sizeof line) - 1)));
    ::close(fd);
}

// Whether this call, on `a` and `b`, is the one to stop at.
bool chosen(const char* call, const char* a, const char* b) {
    log(call, a, b);
    if (!env_is("KILL_SHIM_CALL", call)) return false;
    const char* text = std::getenv("KILL_SHIM_PATH");
    if (text == nullptr) return false;
    const bool holds =
        (a != nullptr && std::strstr(a, text) != nullptr) || (b != nullptr && std::strstr(b, text) != nullptr);
    if (!holds) return false;
    const char* nth = std::getenv("KILL_SHIM_NTH");
    const long want = nth != nullptr ? std::atol(nth) : 1;
    return seen.fetch_add(1) + 1 == want;
}

[[noreturn]] void die() {
    ::kill(::getpid(), SIGKILL);
    std::abort();
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

template <class Call>
int step(const char* call, const char* a, const char* b, Call made) {
    if (!chosen(call, a, b)) return made();
    if (!env_is("KILL_SHIM_WHEN", "after")) die();
    made();
    die();
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return step("rename", from, to, [&] { return real(from, to); });
}

int renameat(int a, const char* from, int b, const char* to) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return step("rename", from, to, [&] { return real(a, from, b, to); });
}

int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return step("rename", from, to, [&] { return real(a, from, b, to, flags); });
}

int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    return step("unlink", path, nullptr, [&] { return real(path); });
}

int unlinkat(int dir, const char* path, int flags) {
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    const char* call = (flags & AT_REMOVEDIR) != 0 ? "rmdir" : "unlink";
    return step(call, path, nullptr, [&] { return real(dir, path, flags); });
}

int remove(const char* path) {
    static const auto real = next<int (*)(const char*)>("remove");
    return step("unlink", path, nullptr, [&] { return real(path); });
}

int rmdir(const char* path) {
    static const auto real = next<int (*)(const char*)>("rmdir");
    return step("rmdir", path, nullptr, [&] { return real(path); });
}

int link(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("link");
    return step("link", from, to, [&] { return real(from, to); });
}

int linkat(int a, const char* from, int b, const char* to, int flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return step("link", from, to, [&] { return real(a, from, b, to, flags); });
}

int mkdir(const char* path, mode_t mode) {
    static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
    return step("mkdir", path, nullptr, [&] { return real(path, mode); });
}

}  // extern "C"
