// The end-to-end tests run inside a Qt application, so the processes they start can be waited on
// with the event loop turning. Each CTest test runs one of them in its own virtual X display; a
// test's first failure captures the screen into its folder (display_test.h).
#include "display_test.h"

#include <QCoreApplication>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new e2e::CaptureAtFailure);
    // The files the tests write are the user's own and no one else may write them, whatever
    // umask the tests were started with: the panel refuses a configuration others may write.
    ::umask(022);
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // A filter that selects nothing would pass without testing anything.
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fputs("no test matched the filter\n", stderr);
        return 1;
    }
    return result;
}
