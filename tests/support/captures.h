// The error stream captured by a test (testing::internal::CaptureStderr, as
// ClientFixture::capture_stderr does), released when the test ends without releasing it: a test
// that fails between the two never gets to. GoogleTest allows one capture at a time, and the next
// test that starts one ends the process, with the reason written into the capture, where no one
// sees it: in a run of a whole suite in one process that took every test after the failed one.
#pragma once

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
// Windows: the console or file behind a handle; POSIX systems: the file behind descriptor 2.
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace test_support {

namespace detail {

// What file descriptor 2 stands for: a capture points it at a file of its own, and its end points
// it back (on Windows through another handle of the same file, console or pipe).
struct StreamIdentity {
    unsigned long long device = 0;
    unsigned long long file = 0;
    bool operator==(const StreamIdentity&) const = default;
};

inline StreamIdentity error_stream_identity() {
    // Windows: the handle's volume and file index; POSIX systems: fstat's device and inode.
#if defined(_WIN32)
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(2));
    const DWORD type = handle == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION file{};
    if (type == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &file)) {
        return {file.dwVolumeSerialNumber,
                (static_cast<unsigned long long>(file.nFileIndexHigh) << 32) | file.nFileIndexLow};
    }
    return {0, type}; // a console or a pipe (a capture is a file)
#else
    struct stat status {};
    if (::fstat(2, &status) != 0) {
        return {};
    }
    return {static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
#endif
}

class CaptureRelease final : public testing::EmptyTestEventListener {
  public:
    void OnTestEnd(const testing::TestInfo& test) override {
        if (error_stream_identity() == uncaptured_) {
            return;
        }
        const std::string held = testing::internal::GetCapturedStderr();
        // Where the test's failures are printed, in their order.
        if (test.result()->Failed() && !held.empty()) {
            std::printf("%s.%s ended while capturing the error stream, which held:\n%s\n",
                        test.test_suite_name(), test.name(), held.c_str());
            std::fflush(stdout);
        }
    }

  private:
    const StreamIdentity uncaptured_ = error_stream_identity();
};

} // namespace detail

// Once, before the tests run: a capture left at a test's end is released there.
inline void release_captures_left() {
    testing::UnitTest::GetInstance()->listeners().Append(new detail::CaptureRelease);
}

} // namespace test_support
