#pragma once

#include <QObject>
#include <functional>

namespace nerio {

// Runs a call in a later event-loop turn, once however often it was asked for meanwhile.
// Observers of willChange() use it: the values are assigned after the signal, and a burst of
// assignments is one change to show. Nothing runs once `context` is gone.
class OncePerTurn {
public:
    OncePerTurn(QObject* context, std::function<void()> call)
        : context_(context)
        , call_(std::move(call)) {}

    void schedule() {
        if (pending_)
            return;
        pending_ = true;
        QMetaObject::invokeMethod(
            context_,
            [this] {
                pending_ = false;
                call_();
            },
            Qt::QueuedConnection);
    }

private:
    QObject* context_;
    std::function<void()> call_;
    bool pending_ = false;
};

} // namespace nerio
