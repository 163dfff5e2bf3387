// Runs the tests inside a Qt application, so sockets, timers and widgets have an event loop.
// GUI tests use the offscreen platform; the program itself never chooses one.
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef QUORVEX_GUI_TESTS
#include <QApplication>
#endif

namespace {

QtMessageHandler default_handler = nullptr;

// The offscreen platform says this each time a window's size hints change; it is about the
// platform, not about us, and would stand between the error lines the tests read.
void quiet_offscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message != QLatin1String("This plugin does not support propagateSizeHints()")) {
        default_handler(type, context, message);
    }
}

} // namespace

int main(int argc, char** argv) {
    default_handler = qInstallMessageHandler(quiet_offscreen);
    // The files the tests write are the user's own and no one else may write them, whatever
    // umask the tests were started with: the panel refuses a configuration others may write.
    ::umask(022);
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
