// Runs the tests inside a Qt application, so sockets, timers and widgets have an event loop.
// GUI tests use the offscreen platform; the program itself never chooses one.
#include <QCoreApplication>
#include <gtest/gtest.h>
#ifdef QUORVEX_GUI_TESTS
#include <QApplication>
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
#ifdef QUORVEX_GUI_TESTS
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    const int result = RUN_ALL_TESTS();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
