// What every fuzz target shares: the Qt application, a temporary working directory, and the
// choice of whether the client's error lines are seen.
//
// Environment:
//   QUORVEX_FUZZ_STDERR=1   keep standard error open, so the client's error lines show (slower;
//                           useful when replaying one input). By default LLVMFuzzerInitialize
//                           adds -close_fd_mask=2: libFuzzer then keeps its own output and the
//                           sanitizers' reports on a copy of standard error and sends fd 2 to
//                           /dev/null.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fuzz_support {

inline bool env_flag(const char* name, bool fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        return fallback;
    }
    return std::strcmp(value, "0") != 0;
}

// A copy of the original standard error, taken before libFuzzer closes fd 2.
inline int& report_fd() {
    static int fd = 2;
    return fd;
}

// A broken invariant: says which one where it can still be read, then aborts (a finding).
[[noreturn]] inline void fail(std::string_view what) {
    const std::string_view prefix = "fuzz invariant broken: ";
    [[maybe_unused]] ssize_t n = ::write(report_fd(), prefix.data(), prefix.size());
    n = ::write(report_fd(), what.data(), what.size());
    n = ::write(report_fd(), "\n", 1);
    std::abort();
}

struct Directories {
    std::string original; // the working directory libFuzzer was started in
    std::string work;     // a fresh temporary directory, removed at exit
};

inline Directories& directories() {
    static Directories dirs;
    return dirs;
}

// For the time of one input the working directory is the temporary one, so plugin_config.json
// is written there; libFuzzer itself (corpus, dictionary, artifacts) keeps the original one.
class InWorkDirectory {
  public:
    InWorkDirectory() { change_to(directories().work); }
    ~InWorkDirectory() { change_to(directories().original); }
    InWorkDirectory(const InWorkDirectory&) = delete;
    InWorkDirectory& operator=(const InWorkDirectory&) = delete;

  private:
    static void change_to(const std::string& path) {
        if (::chdir(path.c_str()) != 0) {
            fail("cannot change the working directory");
        }
    }
};

inline bool has_flag(int argc, char** argv, const char* prefix) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

// Call once from LLVMFuzzerInitialize: creates the application object and the temporary
// working directory, and adds two flags to libFuzzer's unless given: -close_fd_mask=2 (see
// above) and an absolute -artifact_prefix, so that a crash inside an input, while the working
// directory is the temporary one, still leaves its artifact where libFuzzer was started.
inline void initialize(int* argc, char*** argv) {
    report_fd() = ::dup(2);

    static int app_argc = 1;
    static char* app_argv[] = {(*argv)[0], nullptr};
    static QCoreApplication* app = new QCoreApplication(app_argc, app_argv); // never destroyed
    static_cast<void>(app);

    static QTemporaryDir* dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/quorvex-fuzz-XXXXXX"));
    if (!dir->isValid()) {
        fail("cannot make a temporary working directory");
    }
    std::atexit([] { delete dir; });
    directories().original = QDir::currentPath().toStdString();
    directories().work = dir->path().toStdString();

    static std::vector<std::string> added;
    if (!env_flag("QUORVEX_FUZZ_STDERR", false) && !has_flag(*argc, *argv, "-close_fd_mask=")) {
        added.push_back("-close_fd_mask=2");
    }
    if (!has_flag(*argc, *argv, "-artifact_prefix=")) {
        added.push_back("-artifact_prefix=" + directories().original + "/");
    }
    if (added.empty()) {
        return;
    }
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    for (auto& flag : added) {
        args.insert(args.begin() + 1, flag.data());
    }
    *argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    *argv = args.data();
}

} // namespace fuzz_support
