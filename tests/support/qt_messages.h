// Qt's own messages in the tests and benchmarks: one filter for the offscreen platform's noise,
// and, for tests, a handler that fails the running test on any warning it did not expect.
#pragma once

#include <QString>
#include <QtGlobal>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

namespace detail {
inline QtMessageHandler default_handler = nullptr;
inline std::mutex expected_mutex;
inline std::vector<std::string> expected; // parts of warnings the running test expects
inline bool strict = false;

// The offscreen platform says what it cannot do (size hints, raising a window, grabbing the
// keyboard for a popup): it is about the platform, not about us.
inline bool is_platform_noise(const QString& message) {
    return message.startsWith(QLatin1String("This plugin does not support "));
}

// Any thread: Qt calls it where the message is made.
inline void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (is_platform_noise(message)) {
        return;
    }
    if (strict && type != QtDebugMsg && type != QtInfoMsg) {
        bool was_expected = false;
        {
            std::lock_guard lock(expected_mutex);
            for (auto it = expected.begin(); it != expected.end(); ++it) {
                if (message.contains(QString::fromStdString(*it))) {
                    expected.erase(it);
                    was_expected = true;
                    break;
                }
            }
        }
        if (!was_expected && testing::UnitTest::GetInstance()->current_test_info()) {
            ADD_FAILURE() << "unexpected Qt message: " << message.toStdString();
        }
    }
    default_handler(type, context, message);
}
} // namespace detail

// Drops the platform's noise and passes every other message on to Qt's handler.
inline void install_quiet_offscreen() {
    detail::default_handler = qInstallMessageHandler(detail::handle);
}

// As install_quiet_offscreen, and a warning, critical or fatal message fails the running test,
// unless the test said it expects it.
inline void install_strict_message_handler() {
    detail::strict = true;
    install_quiet_offscreen();
}

// The running test expects one Qt warning that contains `part`.
inline void expect_qt_warning(std::string part) {
    std::lock_guard lock(detail::expected_mutex);
    detail::expected.push_back(std::move(part));
}

} // namespace test_support
