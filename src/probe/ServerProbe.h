#pragma once

#include "Probe.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace nerio {

// Asks a URL over HTTP(S) whether anything answers. Any HTTP response counts, whatever its
// status; any certificate is trusted at the loopback host names and nowhere else.
// Use it from the thread it lives on.
class ServerProbe : public QObject, public Probe {
    Q_OBJECT

public:
    // Longest wait for the next piece of the answer.
    static constexpr std::chrono::milliseconds requestTimeout{2000};
    // Longest time for the whole exchange.
    static constexpr std::chrono::milliseconds resourceTimeout{3000};

    explicit ServerProbe(QObject* parent = nullptr);
    ~ServerProbe() override;

    ServerProbe(const ServerProbe&) = delete;
    ServerProbe& operator=(const ServerProbe&) = delete;

    void check(const QUrl& url, Completion completion) override;

    // Exact, case-sensitive: a look-alike name gets the normal certificate checks.
    static bool isLoopbackHost(const QString& host);

private:
    QNetworkAccessManager& session();
    void finish(QNetworkReply* reply, Completion& completion);

    QNetworkAccessManager* session_ = nullptr;
    // Completions already queued check this, so none runs once the probe is gone.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace nerio
