// A peer on 127.0.0.1, port 0, that controls every byte of the connection: it reads the
// client's opening request, answers it as the test says (by default with a correct upgrade),
// and then writes whatever the test gives it, frames or not. Lives on the test's (main)
// thread; tests pump its events with wait_until().
#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

namespace test_support {

class RawPeer {
  public:
    RawPeer();
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    quint16 port() const { return server.serverPort(); }
    QString url(const char* scheme = "ws") const;

    // The bytes sent once the client's opening request is whole (at its empty line); by
    // default upgrade_answer(). Set before the client connects.
    std::function<QByteArray(const QByteArray& request)> answer;
    // Answer at the first bytes instead, whatever they are (a TLS hello, say).
    bool answer_at_once = false;

    bool connected() const { return client != nullptr; }
    bool answered() const { return request_done; }
    bool disconnected() const { return client_gone; }
    // Writes at once (into the socket's buffer); nothing before the answer has gone out.
    void write(const QByteArray& bytes);
    // What the socket still holds to write, and everything it has written since connecting.
    qint64 bytes_to_write() const;
    qint64 written() const { return bytes_written; }
    // From now on nothing more is read: the client's writes back up.
    void stop_reading();
    void abort();

  private:
    QTcpServer server;
    QTcpSocket* client = nullptr;
    QByteArray request;
    bool request_done = false;
    bool reading = true;
    bool client_gone = false;
    qint64 bytes_written = 0;
};

// The server's answer that completes the client's opening handshake.
QByteArray upgrade_answer(const QByteArray& request);
// One unmasked frame as a server sends it: the first byte (FIN, RSV and opcode), the length in
// its shortest form, the payload.
QByteArray server_frame(quint8 first_byte, const QByteArray& payload);
// A frame's header alone, announcing `length` bytes of payload.
QByteArray frame_header(quint8 first_byte, quint64 length);

} // namespace test_support
