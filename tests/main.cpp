// Runs the tests inside a Qt application, so sockets, timers and widgets have an event loop.
// GUI tests use the offscreen platform; the program itself never chooses one. A Qt warning that
// a test did not expect fails it; a test that fails while it captures the error stream fails
// alone, and the tests after it still run.
#include "captures.h"
#include "connection.h"
#include "qt_messages.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#ifdef QUORVEX_GUI_TESTS
#include <QApplication>
#endif
// Windows has no umask: the tests' files there get the mode of their folder's ACL.
#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

int main(int argc, char** argv) {
    test_support::install_strict_message_handler();
    // The files the tests write are the user's own and no one else may write them, whatever
    // umask the tests were started with: the panel refuses a configuration others may write.
    // Windows has no umask, and its files have no group or other write bits to clear.
#if defined(Q_OS_UNIX)
    ::umask(022);
#endif
    testing::InitGoogleTest(&argc, argv);
    test_support::release_captures_left();
    // A private runtime directory, as a desktop session provides and Qt asks for.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    ws_server::prepare_process(); // as the program does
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
