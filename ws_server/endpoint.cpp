#include "endpoint.h"

#include "log.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>
#include <string>

namespace ws_server {
namespace {

// Names that always mean this machine, and loopback addresses (127.0.0.0/8, ::1).
bool on_this_machine(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // A name other than localhost, such as "example.org", gives a null address and counts as not
    // local; only a parsed address is asked whether it is loopback.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool check_endpoint(std::string_view endpoint) {
    const std::string failure = "Cannot connect to '" + cut_text(endpoint) + "': ";
    if (endpoint.empty()) {
        log_error(failure + "api_url is empty");
        return false;
    }
    const QString text = QString::fromUtf8(endpoint.data(), static_cast<qsizetype>(endpoint.size()));
    if (!text.startsWith(QLatin1String("ws://"), Qt::CaseInsensitive) &&
        !text.startsWith(QLatin1String("wss://"), Qt::CaseInsensitive)) {
        log_error(failure + "api_url must be a ws:// or wss:// URL");
        return false;
    }
    const QUrl url(text);
    if (!url.isValid()) {
        // The library's reason, without its copy of the text, and cut: it may quote a character.
        const QString reason = url.errorString();
        // indexOf gives -1 when the marker is absent, and left(-1) keeps the whole reason.
        log_error(failure + "it is not a valid URL (" +
                  cut_text(reason.left(reason.indexOf(QLatin1String("; source was"))).toStdString()) + ")");
        return false;
    }
    if (url.host().isEmpty()) {
        log_error(failure + "it names no host");
        return false;
    }
    // port() is -1 when the URL names none, so only an explicit ":0" is refused here.
    if (url.port() == 0) {
        log_error(failure + "port 0 is no port to connect to");
        return false;
    }
    if (url.scheme() == QLatin1String("ws") && !on_this_machine(url.host())) {
        log_warning("api_url '" + cut_text(endpoint) +
                    "' is not on this machine: the access token would travel in clear over ws://");
    }
    return true;
}

} // namespace ws_server
