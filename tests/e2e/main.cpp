// The end-to-end tests run inside a Qt application, so the processes they start can be waited on
// with the event loop turning. Each CTest test runs one of them in its own virtual X display.
#include <QCoreApplication>
#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // A filter that selects nothing would pass without testing anything.
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fputs("no test matched the filter\n", stderr);
        return 1;
    }
    return result;
}
