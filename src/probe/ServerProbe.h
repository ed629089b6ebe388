#pragma once

#include "Probe.h"
#include "ProbeTarget.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <vector>

namespace nerio {

class ProbeReply;

// Asks a URL over HTTP(S) whether anything answers. Any HTTP response counts, whatever its
// status; any certificate is trusted at the loopback host names and nowhere else.
// Use it from the thread it lives on; it starts no thread of its own.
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

    void check(const WrittenURL& url, Completion completion) override;

    // Exact, case-sensitive: a look-alike name gets the normal certificate checks.
    static bool isLoopbackHost(const QString& host);

private:
    ProbeReply& idleReply();
    void finished(ProbeReply& reply);
    void connectionKept(ProbeReply& kept);

    // The last URL asked, worked out; the health check asks the same one every time.
    ProbeTarget target_;
    // Which loopback address answered for "localhost" last, so it is tried first next time.
    bool localhostOverIpv6_ = false;
    // Finished exchanges waiting for the next check, the latest last. Every exchange, busy or
    // not, is a child of this object.
    std::vector<ProbeReply*> idle_;
    // Completions already queued check this, so none runs once the probe is gone.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace nerio
