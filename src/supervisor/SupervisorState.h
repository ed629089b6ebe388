#pragma once

#include <QString>

namespace nerio {

// What the launcher shows about its server. `failed` and `external` carry a message.
class SupervisorState {
public:
    enum class Case { stopped, starting, running, restarting, failed, external };

    static SupervisorState stopped() { return SupervisorState(Case::stopped); }
    static SupervisorState starting() { return SupervisorState(Case::starting); }
    static SupervisorState running() { return SupervisorState(Case::running); }
    static SupervisorState restarting() { return SupervisorState(Case::restarting); }
    static SupervisorState failed(QString message) {
        return SupervisorState(Case::failed, std::move(message));
    }
    static SupervisorState external(QString message) {
        return SupervisorState(Case::external, std::move(message));
    }

    Case kind() const { return kind_; }
    const QString& message() const { return message_; }

    // The text the menu shows for this state.
    QString label() const;

    // The case's name: "stopped", "starting", "running", "restarting", "failed", "external".
    QString name() const;

    friend bool operator==(const SupervisorState&, const SupervisorState&) = default;

private:
    explicit SupervisorState(Case kind, QString message = {})
        : kind_(kind)
        , message_(std::move(message)) {}

    Case kind_;
    QString message_;
};

} // namespace nerio
