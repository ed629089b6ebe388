/*
 * Calls the launcher's status object over D-Bus as an outside client would. The fixture builds a
 * supervisor on fake processes, probe, desktop and event loop, wraps it in the status object and
 * publishes that on a private bus. Commands from the bus only raise counters in calls_, while
 * LastExit is read after a crash played through the fakes. Service and client share one process,
 * so each wait has to keep serving events.
 */
#include "SupervisorStatus.h"

#include "FakeDesktop.h"
#include "FakeEventLoop.h"
#include "FakeProbe.h"
#include "FakeProcesses.h"
#include "PrivateBus.h"
#include "ServeUntil.h"
#include "ServerSupervisor.h"
#include "StatusBus.h"
#include "TempHome.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace nerio {
namespace {

using namespace std::chrono_literals;
using test::PrivateBus;

// The status object of a supervisor on fakes, served on a private bus, with a client beside it.
class SupervisorStatusTest : public ::testing::Test {
protected:
    // Builds everything that needs no bus. The server program is a real file with its execute bit
    // set, and the environment variable naming it is set before the supervisor is created.
    SupervisorStatusTest() {
        program_ = home_.root() / "server";
        std::filesystem::create_directories(program_);
        program_ /= "NerioAdmin";
        std::ofstream(program_) << "#!/bin/sh\n";
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
        home_.setEnv("NERIO_ADMIN_SERVER_PATH", program_.string());
        server_ = std::make_unique<ServerSupervisor>(
            ServerSupervisor::Services{loop_, processes_, processes_, desktop_,
                                       std::make_unique<FakeProbe>(loop_, probe_)},
            ServerSupervisor::Locations{home_.stateHome() / "Logs" / "NerioAdmin",
                                        home_.dataHome() / "record" / "server.pid",
                                        home_.root() / "Launcher.app", "1.2.3"});
        // The commands count calls instead of touching the supervisor. Stop also runs its
        // completion callback when it is given one.
        status_ = std::make_unique<SupervisorStatus>(
            *server_, SupervisorStatus::Commands{
                          .start = [this] { ++calls_["Start"]; },
                          .stop =
                              [this](std::function<void()> done) {
                                  ++calls_["Stop"];
                                  if (done)
                                      done();
                              },
                          .restart = [this] { ++calls_["Restart"]; },
                          .quit = [this] { ++calls_["Quit"]; },
                          .activate = [this] { ++calls_["Activate"]; },
                      });
    }

    // The checks are here and not in the constructor because ASSERT macros return from the
    // function, which a constructor does not allow.
    void SetUp() override {
        ASSERT_TRUE(bus_.isUp()) << "dbus-daemon did not start";
        QString error;
        ASSERT_TRUE(status_->publish(bus_.connect("launcher"), error)) << error.toStdString();
        client_ = bus_.connect("client");
    }

    // Calls a method of the status object and returns its reply or error. The call is asynchronous
    // because the object answers from this same process: a blocking call would wait for an answer
    // that nobody is free to give.
    QDBusMessage call(const QString& member, const QVariantList& arguments = {}) {
        auto message = QDBusMessage::createMethodCall(StatusBus::serviceName, StatusBus::objectPath,
                                                      StatusBus::interfaceName, member);
        message.setArguments(arguments);
        QDBusPendingCall pending = client_.asyncCall(message, 5000);
        test::serveUntil([&] { return pending.isFinished(); });
        return pending.reply();
    }

    // Reads one property through the standard Properties interface. An error or an empty reply
    // gives an invalid QVariant; otherwise the value is taken out of the variant that Get wraps it
    // in.
    QVariant property(const char* name) {
        auto get = QDBusMessage::createMethodCall(StatusBus::serviceName, StatusBus::objectPath,
                                                  "org.freedesktop.DBus.Properties", "Get");
        get << QString::fromLatin1(StatusBus::interfaceName) << QString::fromLatin1(name);
        QDBusPendingCall pending = client_.asyncCall(get, 5000);
        test::serveUntil([&] { return pending.isFinished(); });
        const QDBusMessage reply = pending.reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    // Members are destroyed in reverse order, so the status object goes before the supervisor it
    // refers to, and the supervisor before the fakes and the home. Keep that order when adding
    // members.
    TempHome home_;
    std::filesystem::path program_;
    FakeEventLoop loop_;
    FakeProcesses processes_{loop_};
    FakeDesktop desktop_;
    std::shared_ptr<FakeProbe::Log> probe_ = std::make_shared<FakeProbe::Log>();
    std::unique_ptr<ServerSupervisor> server_;
    std::map<std::string, int> calls_;
    std::unique_ptr<SupervisorStatus> status_;
    PrivateBus bus_;
    // A placeholder, as QDBusConnection has no default constructor; SetUp replaces it with the
    // real connection.
    QDBusConnection client_{QString()};
};

// Every method takes no arguments: one called with some is refused, and does nothing.
TEST_F(SupervisorStatusTest, MethodsRefuseArgumentsAndRunWithout) {
    for (const char* method : {"Start", "Stop", "Restart", "Quit", "Activate"}) {
        SCOPED_TRACE(method);
        for (const QVariantList& extra : {QVariantList{42}, QVariantList{QString("now"), true}}) {
            const QDBusMessage reply = call(method, extra);
            EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
            EXPECT_EQ(reply.errorName().toStdString(), "org.freedesktop.DBus.Error.InvalidArgs");
        }
        // Checked before the valid call, so a refused call that still ran its command is noticed.
        EXPECT_EQ(calls_[method], 0);

        if (QLatin1String(method) == QLatin1String("Quit")) {
            // Its answer waits for the end of the quit sequence.
            auto message = QDBusMessage::createMethodCall(
                StatusBus::serviceName, StatusBus::objectPath, StatusBus::interfaceName, "Quit");
            // call() would wait for a reply that comes only after quitFinished(), so this call is
            // left pending.
            QDBusPendingCall pending = client_.asyncCall(message, 5000);
            ASSERT_TRUE(test::serveUntil([&] { return calls_["Quit"] == 1; }));
            // The command has run by now, yet the caller must still be waiting; only
            // quitFinished() releases the answer.
            EXPECT_FALSE(pending.isFinished());
            status_->quitFinished();
            ASSERT_TRUE(test::serveUntil([&] { return pending.isFinished(); }));
            EXPECT_FALSE(pending.isError());
        } else {
            EXPECT_EQ(call(method).type(), QDBusMessage::ReplyMessage);
            EXPECT_EQ(calls_[method], 1);
        }
    }
}

// LastExit is a dictionary a script can read: code, signal name and time of the server's last
// exit of its own; empty before one.
TEST_F(SupervisorStatusTest, LastExitTellsCodeSignalAndTime) {
    // A dictionary inside a variant arrives as a QDBusArgument, still in wire form, and has to be
    // unpacked into a map.
    const auto map = [](const QVariant& value) {
        QVariantMap out;
        value.value<QDBusArgument>() >> out;
        return out;
    };
    EXPECT_EQ(map(property("LastExit")), QVariantMap());

    server_->start();
    ASSERT_TRUE(probe_->answer(false));
    loop_.advance(5s);
    // The expected time comes from the fake loop's clock, read just before the exit is played.
    const auto crashedAt = loop_.now();
    // 139 is 128 + 11, the shell's way to report death by signal 11, so the code stays 139 and the
    // signal reads SIGSEGV.
    processes_.exit(processes_.lastChild(), 139);
    loop_.runPending();
    const QVariantMap exit = map(property("LastExit"));
    EXPECT_EQ(exit.value("code").metaType(), QMetaType::fromType<int>());
    EXPECT_EQ(exit.value("code").toInt(), 139);
    EXPECT_EQ(exit.value("signal").toString(), "SIGSEGV");
    EXPECT_EQ(exit.value("time").metaType(), QMetaType::fromType<qlonglong>());
    // The property holds whole seconds, rounded down: 12.9 s would be 12.
    EXPECT_EQ(exit.value("time").toLongLong(),
              std::chrono::floor<std::chrono::seconds>(crashedAt.time_since_epoch()).count());
}

} // namespace
} // namespace nerio
