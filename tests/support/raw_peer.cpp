/*
 * A loopback TCP server that plays the far end of a WebSocket connection by hand. It accepts one
 * client and gathers its request until the blank line that ends the headers, or takes the first
 * chunk when answer_at_once is set. It replies once with what `answer` builds from that request,
 * then lets a test write raw bytes, stop reading or drop the connection. upgrade_answer builds the
 * handshake reply, and frame_header and server_frame build server frames with no mask bit. The
 * `client` pointer is the state every member shares: once it is null, writes are skipped and
 * bytes_to_write reports 0.
 */
#include "raw_peer.h"

#include <QCryptographicHash>

namespace test_support {

RawPeer::RawPeer() : answer(upgrade_answer) {
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("raw peer cannot listen");
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
        QTcpSocket* socket = server.nextPendingConnection();
        // While a client is held, a second connection is aborted and deleted, so `client` stays
        // the first one until abort() clears it.
        if (client) { // one client at a time
            socket->abort();
            socket->deleteLater();
            return;
        }
        client = socket;
        QObject::connect(client, &QTcpSocket::bytesWritten, client, [this](qint64 n) { bytes_written += n; });
        QObject::connect(client, &QTcpSocket::disconnected, client, [this] { client_gone = true; });
        QObject::connect(client, &QTcpSocket::readyRead, client, [this] {
            // After stop_reading nothing is taken here, and with the one-byte read buffer the
            // sender's data piles up in the system's buffers.
            if (!reading) {
                return;
            }
            const QByteArray bytes = client->readAll();
            // Bytes that arrive after the handshake has been answered are read and dropped.
            if (!request_done) {
                request += bytes;
                // With answer_at_once, even a partial first chunk is answered, and only once,
                // because request_done is then set.
                if (answer_at_once || request.contains("\r\n\r\n")) {
                    request_done = true;
                    client->write(answer(request));
                }
            }
        });
    });
}

RawPeer::~RawPeer() {
    // The client is aborted and released before the server closes.
    abort();
    server.close();
}

QString RawPeer::url(const char* scheme) const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port());
}

void RawPeer::write(const QByteArray& bytes) {
    // Not once the client has gone: a client that drops the connection may still count as open
    // on its own thread while this end has already seen the connection reset.
    if (client && client->state() == QAbstractSocket::ConnectedState) {
        client->write(bytes);
    }
}

qint64 RawPeer::bytes_to_write() const {
    return client ? client->bytesToWrite() : 0;
}

void RawPeer::stop_reading() {
    reading = false;
    if (client) {
        client->setReadBufferSize(1); // Qt stops taking bytes from the system once it holds one
    }
}

void RawPeer::abort() {
    if (client) {
        client->abort();
        client->deleteLater();
        client = nullptr;
    }
}

QByteArray upgrade_answer(const QByteArray& request) {
    const QByteArray name = "Sec-WebSocket-Key: ";
    // The key is the text between "Sec-WebSocket-Key: " and the next CRLF.
    const qsizetype start = request.indexOf(name) + name.size();
    const QByteArray key = request.mid(start, request.indexOf("\r\n", start) - start);
    // As RFC 6455 defines it, the accept value is base64(SHA-1(key + that fixed GUID)).
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
            .toBase64();
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
}

QByteArray frame_header(quint8 first_byte, quint64 length) {
    QByteArray header(1, static_cast<char>(first_byte));
    // The length takes 7, 16 or 64 bits, always big-endian. For example, 100 gives one byte of
    // 100, 200 gives 126, 0x00, 0xC8, and 70000 gives 127 followed by 00 00 00 00 00 01 11 70.
    if (length < 126) {
        header += static_cast<char>(length);
    } else if (length <= 0xFFFF) {
        header += static_cast<char>(126);
        header += static_cast<char>(length >> 8);
        header += static_cast<char>(length & 0xFF);
    } else {
        header += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            header += static_cast<char>((length >> shift) & 0xFF);
        }
    }
    return header;
}

QByteArray server_frame(quint8 first_byte, const QByteArray& payload) {
    return frame_header(first_byte, static_cast<quint64>(payload.size())) + payload;
}

} // namespace test_support
