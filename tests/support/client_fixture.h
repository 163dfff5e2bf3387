// A test in its own temporary working directory with a test host, a fresh client state and
// the client's error stream captured. TearDown ends the connection and joins the network thread.
#pragma once

#include "client.h"
#include "client_state.h"
#include "log.h"
#include "test_host.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace test_support {

// A copy of a value of the client state, read under its lock.
template <typename T> T locked(const T& value) {
    ws_server::StateLock lock;
    return value;
}

class ClientFixture : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previous_dir = QDir::currentPath();
        QDir::setCurrent(dir.path());
        ws_server::init_client();
        host = std::make_unique<TestHost>();
    }

    void TearDown() override {
        host.reset(); // closes every connection, so the receive loop ends
        ws_server::wait_for_client_end();
        // The log file that keep_in_sync opened in the directory is closed: Windows removes no file
        // that is open, and the temporary directory goes next.
        ws_server::set_log_file("");
        QDir::setCurrent(previous_dir);
    }

    // Starts capturing the error stream; stderr_text() returns what was written since. A test
    // that ends without it has its capture released (captures.h).
    void capture_stderr() { testing::internal::CaptureStderr(); }
    std::string stderr_text() { return testing::internal::GetCapturedStderr(); }

    QString file_path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    // The configuration file as it stands in the working directory, or empty when there is none.
    static QByteArray read_config() {
        QFile file(QString::fromUtf8(ws_server::CONFIG_FILE));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    QTemporaryDir dir;
    QString previous_dir;
    std::unique_ptr<TestHost> host;
};

} // namespace test_support
