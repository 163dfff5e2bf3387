// The connection against peers that break the rules: bad endpoints, hosts that never finish the
// opening handshake, frames beyond the bounds, protocol errors and hosts that stop reading.
// The peer is a raw TCP server on loopback that writes every byte itself.
#include "client_fixture.h"
#include "log.h"
#include "messages.h"
#include "raw_peer.h"

#include <QFile>
#include <QTcpServer>
#include <QTest>
#include <limits>
#include <regex>

using namespace test_support;
using namespace ws_server;

namespace {

void write_config(const QString& url) {
    QFile file(QString::fromUtf8(CONFIG_FILE));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(
        nlohmann::json{{"authenticationToken", "stored"}, {"api_url", url.toStdString()}}.dump().c_str());
}

bool ended() {
    return client_phase() == ClientPhase::ended;
}

QByteArray text_frame(const std::string& text) {
    return server_frame(0x81, QByteArray::fromStdString(text));
}

// A CurrentModelResponse of exactly `size` bytes, its model name filling it up.
std::string current_model_of_size(size_t size, const std::string& id) {
    const std::string head =
        R"({"messageType": "CurrentModelResponse", "data": {"modelID": ")" + id + R"(", "modelName": ")";
    const std::string tail = "\"}}";
    return head + std::string(size - head.size() - tail.size(), 'n') + tail;
}

} // namespace

class Connection : public ClientFixture {
  protected:
    void TearDown() override {
        peer.reset(); // so that a client still connected to it ends
        ClientFixture::TearDown();
    }

    // Starts the client against `url` with a stored token, runs `meanwhile` until the client has
    // ended, and returns what it wrote to standard error. `meanwhile` returns false once it is done.
    std::string run(const QString& url, const std::function<bool()>& meanwhile = {}, int timeout_ms = 40000) {
        init_client();
        write_config(url);
        capture_stderr();
        run_in_background();
        bool more = static_cast<bool>(meanwhile);
        const bool finished = wait_until(
            [&] {
                if (more) {
                    more = meanwhile();
                }
                return ended();
            },
            timeout_ms);
        EXPECT_TRUE(finished) << "the client did not end: " << url.toStdString();
        peer.reset();
        wait_for_client_end();
        return stderr_text();
    }

    std::unique_ptr<RawPeer> peer;
};

TEST_F(Connection, EndpointsThatAreNoWebSocketURLAreRefusedWithOneLine) {
    struct Case {
        const char* url;
        bool accepted;
        std::string line; // the one line written, if any
    };
    const std::string in_clear =
        "' is not on this machine: the access token would travel in clear over ws://\n";
    const Case cases[] = {
        {"ws://127.0.0.1:8001", true, ""},
        {"ws://localhost:8001/api?x=1", true, ""},
        {"ws://[::1]:8001", true, ""},
        {"ws://127.8.9.10", true, ""},
        {"wss://192.168.1.20:8001", true, ""}, // encrypted: the token does not travel in clear
        {"ws://192.168.1.20:8001", true, "api_url 'ws://192.168.1.20:8001" + in_clear},
        {"ws://vts.example.org:8001", true, "api_url 'ws://vts.example.org:8001" + in_clear},
        {"ws://[2001:db8::1]:8001", true, "api_url 'ws://[2001:db8::1]:8001" + in_clear},
        {"http://127.0.0.1:8001", false,
         "Cannot connect to 'http://127.0.0.1:8001': api_url must be a ws:// or wss:// URL\n"},
        {"file:///etc/passwd", false,
         "Cannot connect to 'file:///etc/passwd': api_url must be a ws:// or wss:// URL\n"},
        {"not a url", false, "Cannot connect to 'not a url': api_url must be a ws:// or wss:// URL\n"},
        {"127.0.0.1:8001", false,
         "Cannot connect to '127.0.0.1:8001': api_url must be a ws:// or wss:// URL\n"},
        {"", false, "Cannot connect to '': api_url is empty\n"},
        {"ws://127.0.0.1:99999", false,
         "Cannot connect to 'ws://127.0.0.1:99999': it is not a valid URL (Invalid port or port number out "
         "of range)\n"},
        {"WSS://LocalHost", true, ""},
        {"ws:///path", false, "Cannot connect to 'ws:///path': it names no host\n"},
        {"ws://127.0.0.1:0", false,
         "Cannot connect to 'ws://127.0.0.1:0': port 0 is no port to connect to\n"},
        {"ws://127.0.0.1\x1b[2J\n:8001", false,
         "Cannot connect to 'ws://127.0.0.1\\x1b[2J\\n:8001': it is not a valid URL"},
    };
    for (const auto& c : cases) {
        capture_stderr();
        EXPECT_EQ(check_endpoint(c.url), c.accepted) << c.url;
        const std::string err = stderr_text();
        if (c.line.empty() || c.line.back() == '\n') {
            EXPECT_EQ(err, c.line) << c.url;
        } else {
            EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
}

TEST_F(Connection, AClientThatCannotConnectSaysWhyOnceAndEnds) {
    struct Case {
        std::string name;
        std::function<QString()> url;
        std::function<bool()> meanwhile; // runs while the client does; false when done
        std::string line;                // the one line, or its beginning when it ends in ": "
    };
    const auto answering = [this](std::function<QByteArray(const QByteArray&)> answer) {
        peer = std::make_unique<RawPeer>();
        peer->answer = std::move(answer);
        return peer->url();
    };
    const auto closed_port = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    };
    const auto cannot = [](const QString& url) { return "Cannot connect to '" + url.toStdString() + "': "; };
    QString url;
    qint64 header_bytes = 0; // what the peer got out of the header line without end
    const std::string timed_out = "no answer to the WebSocket opening handshake within 10 s\n";
    const Case cases[] = {
        {"an invalid api_url: nothing is tried",
         [&] { return url = "ws://127.0.0.1:99999"; },
         {},
         "Cannot connect to 'ws://127.0.0.1:99999': it is not a valid URL (Invalid port or port number out "
         "of range)\n"},
        {"nothing listens",
         [&] { return url = QStringLiteral("ws://127.0.0.1:%1").arg(closed_port()); },
         {},
         "Connection refused\n"},
        {"wss:// against a plain host",
         [&] {
             answering([](const QByteArray&) { return QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n"); });
             peer->answer_at_once = true;
             return url = peer->url("wss");
         },
         {},
         "Error during SSL handshake: "},
        {"an HTTP answer that is no upgrade",
         [&] {
             return url = answering([](const QByteArray&) { return QByteArray("HTTP/1.1 200 OK\r\n\r\n"); });
         },
         {},
         ""},
        {"an upgrade with the wrong accept key",
         [&] {
             return url = answering([](const QByteArray&) {
                        return QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                          "Connection: Upgrade\r\nSec-WebSocket-Accept: d3Jvbmc=\r\n\r\n");
                    });
         },
         {},
         ""},
        {"a host that accepts and never answers",
         [&] { return url = answering([](const QByteArray&) { return QByteArray(); }); },
         {},
         timed_out},
        {"a header line without end",
         [&] {
             return url = answering([](const QByteArray&) {
                        return QByteArray("HTTP/1.1 101 Switching Protocols\r\nX-Long: ");
                    });
         },
         [&] {
             if (peer->answered() && peer->bytes_to_write() < 1024 * 1024) {
                 peer->write(QByteArray(64 * 1024, 'a'));
             }
             header_bytes = peer->written();
             return true;
         },
         timed_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wine's Schannel (GnuTLS) waits on after a plain answer to its hello instead of failing the
        // handshake, as Windows' does: there the case would only time out.
        if (under_wine() && c.name == "wss:// against a plain host") {
            std::cout << "skipped under Wine: " << c.name
                      << " (Wine's Schannel does not fail the handshake)\n";
            continue;
        }
        const std::string err = run(c.url(), c.meanwhile);
        std::string expected = c.line;
        if (expected.rfind("Cannot connect", 0) != 0) {
            expected = cannot(url) + expected;
        }
        if (expected.back() == '\n') {
            EXPECT_EQ(err, expected);
        } else {
            EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
        // As for an unreachable endpoint: later sends are dropped, each with its line.
        capture_stderr();
        EXPECT_FALSE(trigger_hotkey("id"));
        EXPECT_EQ(stderr_text(), "Cannot send HotkeyTriggerRequest: the connection is not open\n");
    }
    // The client reads the opening answer through a small buffer and then stops reading: what
    // the peer got out beyond it sits in the system's socket buffers. Without the bound the
    // client takes all it is given, about 100 MB before the library gives up on it.
    EXPECT_GT(header_bytes, 0);
    EXPECT_LT(header_bytes, 16 * 1024 * 1024);
}

TEST_F(Connection, AnOpenConnectionThatEndsSaysHowOnce) {
    struct Case {
        std::string name;
        QByteArray bytes; // written once the connection is open; empty: the peer aborts
        std::string line;
    };
    const std::string too_much = ": a message from the host may have at most 16777216 bytes\n";
    QByteArray fragments;
    for (int i = 0; i < 17; ++i) { // 17 MiB in all, each fragment well below the bound
        fragments += server_frame(i == 0 ? 0x01 : 0x00, QByteArray(1024 * 1024, ' '));
    }
    const Case cases[] = {
        {"a reserved bit", server_frame(0xC1, "{}"),
         "The connection was closed with code 1002 (Rsv field is non-zero)\n"},
        {"text that is not UTF-8", server_frame(0x81, "\xff\xfe"),
         "The connection was closed with code 1007 (Invalid UTF-8 code encountered.)\n"},
        {"a frame announcing 200 MB", frame_header(0x81, 200'000'000),
         "The connection was closed with code 1009 (Maximum framesize exceeded.)" + too_much},
        {"a frame one byte above the bound",
         text_frame(current_model_of_size(MAX_INCOMING_MESSAGE + 1, "big")),
         "The connection was closed with code 1009 (Maximum framesize exceeded.)" + too_much},
        {"a message above the bound in fragments", fragments,
         "The connection was closed with code 1009 (Received message is too big.)" + too_much},
        {"a close frame", server_frame(0x88, QByteArray("\x03\xe8", 2)),
         "The connection was closed with code 1000\n"},
        {"a close frame with a reason", server_frame(0x88, QByteArray("\x0f\xa0going\naway\x1b[2J", 16)),
         "The connection was closed with code 4000 (going\\naway\\x1b[2J)\n"},
        {"a connection cut",
         {},
         "The connection to the host was lost: The remote host closed the connection\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer = std::make_unique<RawPeer>();
        bool sent = false;
        const std::string err = run(peer->url(), [&] {
            if (!sent && client_phase() == ClientPhase::open) {
                sent = true;
                c.bytes.isEmpty() ? peer->abort() : peer->write(c.bytes);
            }
            return !sent;
        });
        EXPECT_EQ(err, c.line);
        EXPECT_EQ(locked(MODEL_ID), "");
    }
}

TEST_F(Connection, AMessageOfTheLargestSizeIsRead) {
    peer = std::make_unique<RawPeer>();
    init_client();
    write_config(peer->url());
    capture_stderr();
    run_in_background();
    ASSERT_TRUE(wait_until([] { return client_phase() == ClientPhase::open; }, first_connection_ms));
    const std::string message = current_model_of_size(MAX_INCOMING_MESSAGE, "largest");
    ASSERT_EQ(message.size(), MAX_INCOMING_MESSAGE);
    peer->write(text_frame(message));
    ASSERT_TRUE(wait_until([] { return locked(MODEL_ID) == "largest"; }, 30000));
    const std::string name_starts = R"("modelName": ")";
    EXPECT_EQ(locked(MODEL_NAME).size(),
              message.size() - (message.find(name_starts) + name_starts.size()) - 3);
    EXPECT_EQ(client_phase(), ClientPhase::open);
    EXPECT_EQ(stderr_text(), "");
}

TEST_F(Connection, AHostThatStopsReadingIsDroppedAboveTheBound) {
    struct Case {
        std::string name;
        std::function<void()> flood; // one batch
        bool clicks;                 // the flood is sends from this thread
    };
    QByteArray events;
    for (int i = 0; i < 1000; ++i) { // each asks for three requests
        events += text_frame(R"({"messageType": "ModelLoadedEvent", "data": {"modelLoaded": true}})");
    }
    QByteArray pings;
    for (int i = 0; i < 1000; ++i) { // each the library answers with a pong of the same size
        pings += server_frame(0x89, QByteArray(125, 'p'));
    }
    const std::string long_id(16 * 1024, 'h');
    const Case cases[] = {
        {"model-loaded events", [&] { peer->write(events); }, false},
        {"pings", [&] { peer->write(pings); }, false},
        // Clicks of 16 KiB each, so that a few hundred pass the bound: far fewer sends than
        // small clicks would need, which a sanitized build takes long to make.
        {"clicks",
         [&] {
             for (int i = 0; i < 100; ++i) {
                 trigger_hotkey(long_id);
             }
         },
         true},
    };
    const std::regex dropped(
        R"(Dropped the connection: (\d+) bytes wait to be sent, more than 4194304: the host has stopped reading)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer = std::make_unique<RawPeer>();
        // Clicks wait in the client's queue: enough batches of them to fill the system's buffers
        // and pass the bound several times over (about 540 clicks do on Linux, where a receive
        // buffer that is never read from stays small and the send buffer grows to 4 MiB), and no
        // more. Under ThreadSanitizer each queued send costs a (suppressed) report of the hand-over
        // through Qt's queue, so thousands more would take long. The host's floods wait on the
        // host's side until the client reads.
        int batches = 0;
        const int max_batches = c.clicks ? 40 : std::numeric_limits<int>::max();
        const std::string err = run(
            peer->url(),
            [&] {
                if (client_phase() == ClientPhase::open && peer->bytes_to_write() < 1024 * 1024 &&
                    batches++ < max_batches) {
                    peer->stop_reading();
                    c.flood();
                }
                return true;
            },
            120000); // a sanitized client on a busy machine sends the clicks slowly
        std::istringstream lines(err);
        size_t drops = 0;
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (std::regex_match(line, match, dropped)) {
                ++drops;
                // Past the bound by at most the answers to one turn's read.
                EXPECT_LE(std::stoll(match[1]), MAX_BYTES_TO_WRITE + 3 * FRAME_READ_BUFFER) << line;
            } else {
                // Clicks after the drop are dropped as on any connection that has ended.
                EXPECT_TRUE(c.clicks &&
                            line == "Cannot send HotkeyTriggerRequest: the connection is not open")
                    << line;
            }
        }
        EXPECT_EQ(drops, 1u) << err.substr(0, 500);
    }
}
