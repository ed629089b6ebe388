#include "ServerProbe.h"

#include "EventWait.h"
#include "TestCertificate.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace nerio {
namespace {

using test::flushPostedEvents;
using test::TestCertificate;
using test::TestServer;
using test::waitUntil;
using Behaviour = TestServer::Behaviour;

// Every answer a completion gave, in the order they came.
struct Answers {
    std::vector<bool> values;

    Probe::Completion record() {
        return [this](bool answered) { values.push_back(answered); };
    }
};

QUrl urlOf(const QString& host, quint16 port, const QString& scheme = QStringLiteral("http")) {
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/"));
    return url;
}

// A port on which nothing listens: bound for a moment, then given back.
quint16 closedPort() {
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    return server.serverPort();
}

bool hasRepliesInFlight(const QObject& probe) {
    const auto replies = probe.findChildren<QNetworkReply*>();
    return std::any_of(replies.begin(), replies.end(),
                       [](const QNetworkReply* reply) { return !reply->isFinished(); });
}

class ServerProbeTest : public ::testing::Test {
protected:
    // Runs until `count` answers are in and no reply is left that could add one more.
    void settle(std::size_t count) {
        ASSERT_TRUE(waitUntil([&] {
            return answers.values.size() >= count && !hasRepliesInFlight(probe);
        })) << "answers so far: "
            << answers.values.size();
        flushPostedEvents();
        ASSERT_EQ(answers.values.size(), count);
    }

    // One check, run to its end; empty when it never ended.
    std::optional<bool> ask(const WrittenURL& url) {
        answers.values.clear();
        probe.check(url, answers.record());
        EXPECT_TRUE(answers.values.empty()) << "the completion ran inside check()";
        settle(1);
        if (answers.values.size() != 1) {
            return std::nullopt;
        }
        return answers.values.front();
    }

    ServerProbe probe;
    Answers answers;
};

TEST(ServerProbeLoopbackHost, OnlyTheFourExactNamesAreLoopback) {
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost", true},  {"127.0.0.1", true},        {"::1", true},
        {"[::1]", true},      {"LOCALHOST", false},       {"Localhost", false},
        {"127.0.0.2", false}, {"localhost.", false},      {"localhost.localdomain", false},
        {"::2", false},       {"0:0:0:0:0:0:0:1", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(ServerProbe::isLoopbackHost(QString::fromLatin1(c.host)), c.loopback);
    }
    // The IPv6 loopback in a URL reaches the comparison in one of the listed forms.
    EXPECT_TRUE(ServerProbe::isLoopbackHost(QUrl(QStringLiteral("https://[::1]:8443/")).host()));
}

struct HttpCase {
    const char* name;
    QByteArray response;
};

class ServerProbeHttpAnswer : public ServerProbeTest,
                              public ::testing::WithParamInterface<HttpCase> {};

// Any HTTP answer at all means someone is there, however unhappy the answer.
TEST_P(ServerProbeHttpAnswer, CountsAsReachable) {
    TestServer server(Behaviour::Respond, GetParam().response);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));

    EXPECT_EQ(ask(urlOf(QStringLiteral("127.0.0.1"), server.port())), true);

    // One request, no retry, no redirect followed, no password offered.
    ASSERT_EQ(server.requestHeads().size(), 1);
    EXPECT_TRUE(server.requestHeads().front().startsWith("GET / HTTP/1.1"));
    EXPECT_FALSE(server.requestHeads().front().toLower().contains("authorization:"));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ServerProbeHttpAnswer,
    ::testing::Values(
        HttpCase{"Ok", TestServer::response(200, "OK")},
        HttpCase{"NotFound", TestServer::response(404, "Not Found")},
        HttpCase{"ServerError", TestServer::response(500, "Internal Server Error")},
        HttpCase{"BasicChallenge", TestServer::response(401, "Unauthorized",
                                                        "WWW-Authenticate: Basic realm=\"x\"\r\n")},
        HttpCase{"RedirectToSelf", TestServer::response(302, "Found", "Location: /moved\r\n")},
        HttpCase{"RedirectToNowhere",
                 TestServer::response(302, "Found",
                                      "Location: http://127.0.0.1:" +
                                          QByteArray::number(closedPort()) + "/gone\r\n")}),
    [](const auto& param) { return param.param.name; });

TEST_F(ServerProbeTest, NothingListeningIsNotReachable) {
    EXPECT_EQ(ask(urlOf(QStringLiteral("127.0.0.1"), closedPort())), false);
}

TEST_F(ServerProbeTest, SomethingThatIsNotHttpIsNotReachable) {
    TestServer server(Behaviour::Respond, "SSH-2.0-OpenSSH_9.2\r\n");
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    EXPECT_EQ(ask(urlOf(QStringLiteral("127.0.0.1"), server.port())), false);
}

TEST_F(ServerProbeTest, UnusableUrlIsNotReachable) {
    EXPECT_EQ(ask(QUrl(QStringLiteral("nosuchscheme://localhost/"))), false);
    EXPECT_EQ(ask(QUrl()), false);
}

TEST_F(ServerProbeTest, ServerThatNeverAnswersTimesOut) {
    TestServer server(Behaviour::Silent);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    EXPECT_EQ(ask(urlOf(QStringLiteral("127.0.0.1"), server.port())), false);
    EXPECT_EQ(server.requestHeads().size(), 1);
}

// Silence longer than the inactivity limit ends the check even though the whole-exchange limit
// has not come yet.
TEST_F(ServerProbeTest, AnswerAfterTooLongASilenceComesTooLate) {
    TestServer server(Behaviour::Late, TestServer::response(200, "OK"));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    EXPECT_EQ(ask(urlOf(QStringLiteral("127.0.0.1"), server.port())), false);
}

// The body keeps coming, so only the limit on the whole exchange can end the check.
TEST_F(ServerProbeTest, EndlessBodyIsCutOffButTheStatusCounts) {
    TestServer server(Behaviour::Trickle);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    EXPECT_EQ(ask(urlOf(QStringLiteral("127.0.0.1"), server.port())), true);
}

TEST_F(ServerProbeTest, ChecksBackToBackEachCompleteOnce) {
    TestServer server(Behaviour::Respond, TestServer::response(404, "Not Found"));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QUrl url = urlOf(QStringLiteral("127.0.0.1"), server.port());

    probe.check(url, answers.record());
    probe.check(url, answers.record());
    settle(2);

    EXPECT_EQ(answers.values, (std::vector<bool>{true, true}));
    EXPECT_EQ(server.requestHeads().size(), 2);
}

// A slow check must not take over the answer of a quick one started after it.
TEST_F(ServerProbeTest, ChecksInFlightTogetherKeepTheirOwnAnswers) {
    TestServer silent(Behaviour::Silent);
    TestServer answering(Behaviour::Respond, TestServer::response(500, "Internal Server Error"));
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(answering.listen(QHostAddress::LocalHost));

    Answers slow;
    Answers quick;
    probe.check(urlOf(QStringLiteral("127.0.0.1"), silent.port()), slow.record());
    probe.check(urlOf(QStringLiteral("127.0.0.1"), answering.port()), quick.record());

    ASSERT_TRUE(waitUntil([&] {
        return slow.values.size() == 1 && quick.values.size() == 1 && !hasRepliesInFlight(probe);
    }));
    flushPostedEvents();
    EXPECT_EQ(slow.values, std::vector<bool>{false});
    EXPECT_EQ(quick.values, std::vector<bool>{true});
}

// Cookies and the like must not leak from one check into the next.
TEST_F(ServerProbeTest, NothingIsKeptBetweenChecks) {
    TestServer server(Behaviour::Respond, TestServer::response(200, "OK",
                                                               "Set-Cookie: session=abc; Path=/\r\n"
                                                               "Cache-Control: max-age=3600\r\n"));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QUrl url = urlOf(QStringLiteral("127.0.0.1"), server.port());

    EXPECT_EQ(ask(url), true);
    EXPECT_EQ(ask(url), true);

    ASSERT_EQ(server.requestHeads().size(), 2);
    EXPECT_FALSE(server.requestHeads().at(1).toLower().contains("cookie:"));
}

TEST(ServerProbeLifetime, DestroyedWithChecksInFlightCallsNothingLater) {
    TestServer silent(Behaviour::Silent);
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    Answers answers;
    auto probe = std::make_unique<ServerProbe>();
    const QUrl url = urlOf(QStringLiteral("127.0.0.1"), silent.port());
    probe->check(url, answers.record());
    probe->check(url, answers.record());
    ASSERT_TRUE(waitUntil([&] { return silent.requestHeads().size() == 2; }));
    ASSERT_TRUE(answers.values.empty());

    probe.reset();

    ASSERT_TRUE(waitUntil([&] { return silent.disconnections() == 2; }));
    flushPostedEvents();
    EXPECT_TRUE(answers.values.empty());
}

// Runs its task as soon as the loop gets to it, ahead of everything posted at normal priority.
class UrgentTask : public QObject {
public:
    explicit UrgentTask(std::function<void()> task)
        : task_(std::move(task)) {
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
    }

    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) {
            return QObject::event(event);
        }
        task_();
        return true;
    }

private:
    std::function<void()> task_;
};

TEST(ServerProbeLifetime, DestroyedWhileAnAnswerIsQueuedDropsIt) {
    Answers answers;
    auto probe = std::make_unique<ServerProbe>();
    probe->check(urlOf(QStringLiteral("127.0.0.1"), closedPort()), answers.record());
    QPointer<QNetworkReply> reply = probe->findChild<QNetworkReply*>();
    ASSERT_NE(reply, nullptr);

    // Connected after the probe's own handler, so the answer is already queued when it runs.
    std::unique_ptr<UrgentTask> destroyer;
    bool queuedWhenDestroyed = false;
    QObject::connect(reply, &QNetworkReply::finished, [&] {
        destroyer = std::make_unique<UrgentTask>([&] {
            queuedWhenDestroyed = reply != nullptr && reply->isFinished();
            probe.reset();
        });
    });

    ASSERT_TRUE(waitUntil([&] { return probe == nullptr; }));
    flushPostedEvents();
    EXPECT_TRUE(queuedWhenDestroyed);
    EXPECT_TRUE(answers.values.empty());
}

TEST(ServerProbeLifetime, CompletionMayDestroyTheProbe) {
    const QUrl nowhere = urlOf(QStringLiteral("127.0.0.1"), closedPort());
    auto probe = std::make_unique<ServerProbe>();
    int calls = 0;
    const auto destroy = [&](bool) {
        ++calls;
        probe.reset();
    };
    probe->check(nowhere, destroy);
    probe->check(nowhere, destroy);

    ASSERT_TRUE(waitUntil([&] { return probe == nullptr; }));
    flushPostedEvents();
    EXPECT_EQ(calls, 1);
}

struct TlsCase {
    const char* name;
    const char* urlHost;
    const char* bindAddress;
    bool answered;
};

class ServerProbeTls : public ServerProbeTest, public ::testing::WithParamInterface<TlsCase> {};

// A self-signed certificate is trusted at the loopback names only; the certificate is valid
// for 127.0.0.1 and ::1 by name, so 127.0.0.2 fails on trust and nothing else.
TEST_P(ServerProbeTls, SelfSignedCertificate) {
    const auto& tls = TestCertificate::serverConfiguration();
    if (!tls) {
        GTEST_SKIP() << TestCertificate::problem().toStdString();
    }
    TestServer server(Behaviour::Respond, TestServer::response(404, "Not Found"));
    server.useTls(*tls);
    if (!server.listen(QHostAddress(QString::fromLatin1(GetParam().bindAddress)))) {
        GTEST_SKIP() << "cannot listen on " << GetParam().bindAddress;
    }
    const QString host = QString::fromLatin1(GetParam().urlHost);
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        // Wherever localhost resolves to, someone is there.
        server.listen(QHostAddress::LocalHostIPv6);
    }

    // The host as the settings write it, letter case included.
    const QString text = QStringLiteral("https://%1:%2/")
                             .arg(host.contains(u':') ? u'[' + host + u']' : host)
                             .arg(server.port());
    EXPECT_EQ(ask(WrittenURL(QUrl(text), text)), GetParam().answered) << text.toStdString();
    EXPECT_EQ(server.requestHeads().size(), GetParam().answered ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ServerProbeTls,
                         ::testing::Values(TlsCase{"Localhost", "localhost", "127.0.0.1", true},
                                           TlsCase{"Ipv4Loopback", "127.0.0.1", "127.0.0.1", true},
                                           TlsCase{"Ipv6Loopback", "::1", "::1", true},
                                           TlsCase{"OtherLoopbackAddress", "127.0.0.2", "127.0.0.2",
                                                   false},
                                           TlsCase{"LetterCase", "LocalHost", "127.0.0.1", false}),
                         [](const auto& param) { return param.param.name; });

struct HeadCase {
    const char* name;
    QByteArray response;
    bool answered;
};

class ServerProbeHead : public ServerProbeTest, public ::testing::WithParamInterface<HeadCase> {};

// Only a whole response head is an answer; the server closes right after what it sent.
TEST_P(ServerProbeHead, AnswersOnlyForAWholeHead) {
    TestServer server(Behaviour::Respond, GetParam().response);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    EXPECT_EQ(ask(urlOf(QStringLiteral("127.0.0.1"), server.port())), GetParam().answered);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, ServerProbeHead,
    ::testing::Values(HeadCase{"BareLineFeeds", "HTTP/1.0 204 No Content\n\n", true},
                      HeadCase{"NoReasonPhrase", "HTTP/1.1 200\r\n\r\n", true},
                      HeadCase{"ClosedBeforeTheHeadEnds",
                               "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", false},
                      HeadCase{"StatusNotANumber", "HTTP/1.1 2OO OK\r\n\r\n", false},
                      HeadCase{"NoStatus", "HTTP/1.1\r\n\r\n", false},
                      HeadCase{"ClosedWithoutAWord", "", false}),
    [](const auto& param) { return param.param.name; });

// "localhost" is both loopback addresses: a server on only one of them is found, and the one
// that answered is asked first from then on.
TEST_F(ServerProbeTest, LocalhostRemembersTheAddressThatAnswered) {
    TestServer answering(Behaviour::Respond, TestServer::response(200, "OK"));
    if (!answering.listen(QHostAddress::LocalHostIPv6)) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    const QUrl url = urlOf(QStringLiteral("localhost"), answering.port());
    EXPECT_EQ(ask(url), true);
    ASSERT_EQ(answering.requestHeads().size(), 1);
    EXPECT_TRUE(answering.requestHeads().front().contains("\r\nHost: localhost:" +
                                                          QByteArray::number(answering.port())));

    // Something that never answers now takes the other address; asking it first would end in
    // silence.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, answering.port()));
    EXPECT_EQ(ask(url), true);
    EXPECT_FALSE(silent.hasPendingConnections());
    EXPECT_EQ(answering.requestHeads().size(), 2);
}

// One probe keeps its exchanges for later checks; switching between plain and TLS servers must
// not carry anything over.
TEST_F(ServerProbeTest, PlainAndTlsChecksTakeTurns) {
    const auto& tls = TestCertificate::serverConfiguration();
    if (!tls) {
        GTEST_SKIP() << TestCertificate::problem().toStdString();
    }
    TestServer secure(Behaviour::Respond, TestServer::response(200, "OK"));
    secure.useTls(*tls);
    TestServer plain(Behaviour::Respond, TestServer::response(200, "OK"));
    ASSERT_TRUE(secure.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost));
    const QUrl secureUrl =
        urlOf(QStringLiteral("127.0.0.1"), secure.port(), QStringLiteral("https"));
    const QUrl plainUrl = urlOf(QStringLiteral("127.0.0.1"), plain.port());

    EXPECT_EQ(ask(secureUrl), true);
    EXPECT_EQ(ask(plainUrl), true);
    EXPECT_EQ(ask(secureUrl), true);
    EXPECT_EQ(ask(urlOf(QStringLiteral("127.0.0.1"), closedPort())), false);
    EXPECT_EQ(ask(plainUrl), true);

    EXPECT_EQ(secure.requestHeads().size(), 2);
    EXPECT_EQ(plain.requestHeads().size(), 2);
}

struct KeepAliveCase {
    const char* name;
    QByteArray response;
    bool reused; // the second check goes over the first one's connection
};

class ServerProbeKeepAlive : public ServerProbeTest,
                             public ::testing::WithParamInterface<KeepAliveCase> {};

// A connection is used again only when the whole response is known to have gone by; a body
// read short or long would leave the next check reading the wrong bytes.
TEST_P(ServerProbeKeepAlive, ReusesTheConnectionOnlyPastAWholeResponse) {
    TestServer server(Behaviour::KeepAlive, GetParam().response);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QUrl url = urlOf(QStringLiteral("127.0.0.1"), server.port());

    EXPECT_EQ(ask(url), true);
    // The rest of the body may still be on its way; it is read in the background.
    flushPostedEvents();
    EXPECT_EQ(ask(url), true);
    EXPECT_EQ(ask(url), true);

    const QList<int> expected = GetParam().reused ? QList<int>{3} : QList<int>{1, 1, 1};
    EXPECT_EQ(server.requestsPerConnection(), expected);
    EXPECT_FALSE(server.requestHeads().front().toLower().contains("connection:"));
}

INSTANTIATE_TEST_SUITE_P(
    Framings, ServerProbeKeepAlive,
    ::testing::Values(
        KeepAliveCase{"Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true},
        KeepAliveCase{"EmptyBody", "HTTP/1.1 404 Not Found\r\ncontent-length:0\r\n\r\n", true},
        // A body that reads like an answer: taken for the next one, it would look right.
        KeepAliveCase{"BodyLikeAHead",
                      "HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", true},
        KeepAliveCase{"Chunked",
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5;name=value\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n"
                      "0\r\nTrailer: yes\r\n\r\n",
                      true},
        KeepAliveCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", true},
        KeepAliveCase{"NotModifiedWithALength",
                      "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n", true},
        KeepAliveCase{"KeepAliveSaidAloud",
                      "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n",
                      true},
        KeepAliveCase{"EndedByClosing", "HTTP/1.1 200 OK\r\n\r\nbody", false},
        KeepAliveCase{"ConnectionClose",
                      "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\n"
                      "Content-Length: 0\r\n\r\n",
                      false},
        KeepAliveCase{"Http10", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false},
        KeepAliveCase{"Interim",
                      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                      false},
        KeepAliveCase{"LengthAndChunked",
                      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n"
                      "\r\n0\r\n\r\n",
                      false},
        KeepAliveCase{"TwoLengths",
                      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Length: 2\r\n\r\nok", false},
        KeepAliveCase{"MoreThanTheLength", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokay",
                      false},
        KeepAliveCase{"OtherCodingLast",
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\nxyz", false},
        KeepAliveCase{"BadChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
                      false},
        KeepAliveCase{"TooLongABody", "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n", false}),
    [](const auto& param) { return param.param.name; });

// A kept connection the server closes just as the next request goes out fails before any
// answer; the check asks once more on a new connection rather than report silence.
TEST_F(ServerProbeTest, KeptConnectionClosedUnderTheRequestIsAskedAgainAtOnce) {
    TestServer server(Behaviour::DropSecond,
                      TestServer::response(200, "OK").replace("Connection: close\r\n", ""));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QUrl url = urlOf(QStringLiteral("127.0.0.1"), server.port());

    EXPECT_EQ(ask(url), true);
    EXPECT_EQ(ask(url), true);
    EXPECT_EQ(ask(url), true);
    // Each check got one answered GET; the unanswered ones went to connections just closed.
    EXPECT_EQ(server.requestsPerConnection(), (QList<int>{2, 2, 1}));
}

// An answer the server sent unasked on the kept connection, still in the kernel when the next
// check begins, is no answer to that check: the connection is left, and a server that then
// never answers is not reachable.
TEST_F(ServerProbeTest, AnAnswerSentUnaskedIsNotTakenForTheNextOne) {
    TestServer server(Behaviour::KeepAlive,
                      TestServer::response(200, "OK").replace("Connection: close\r\n", ""));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QUrl url = urlOf(QStringLiteral("127.0.0.1"), server.port());

    EXPECT_EQ(ask(url), true);
    server.answerUnaskedThenFallSilent();
    EXPECT_EQ(ask(url), false);
    EXPECT_EQ(server.requestsPerConnection(), (QList<int>{1, 1})) << "the kept one was reused";
}

// Idle connections closed by the server are noticed and left; the next check connects anew.
TEST_F(ServerProbeTest, ConnectionsTheServerClosedWhileIdleAreNotReused) {
    TestServer server(Behaviour::KeepAlive,
                      TestServer::response(200, "OK").replace("Connection: close\r\n", ""));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QUrl url = urlOf(QStringLiteral("127.0.0.1"), server.port());

    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(ask(url), true);
        server.closeConnections();
        ASSERT_TRUE(waitUntil([&] { return server.disconnections() == round + 1; }));
    }
    EXPECT_EQ(server.requestsPerConnection(), (QList<int>{1, 1, 1}));
}

// Checks that overlapped leave one idle connection between them, and a URL no longer asked
// keeps none.
TEST_F(ServerProbeTest, KeepsOneIdleConnectionAndOnlyToTheURLAsked) {
    const QByteArray ok = TestServer::response(200, "OK").replace("Connection: close\r\n", "");
    TestServer first(Behaviour::KeepAlive, ok);
    TestServer second(Behaviour::KeepAlive, ok);
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(second.listen(QHostAddress::LocalHost));
    const QUrl firstUrl = urlOf(QStringLiteral("127.0.0.1"), first.port());

    for (int i = 0; i < 5; ++i) {
        probe.check(firstUrl, answers.record());
    }
    settle(5);
    EXPECT_EQ(answers.values, std::vector<bool>(5, true));
    EXPECT_EQ(first.connections(), 5);
    ASSERT_TRUE(waitUntil([&] { return first.disconnections() == 4; }));

    EXPECT_EQ(ask(urlOf(QStringLiteral("127.0.0.1"), second.port())), true);
    ASSERT_TRUE(waitUntil([&] { return first.disconnections() == 5; }));
    EXPECT_EQ(second.connections(), 1);
    EXPECT_EQ(second.disconnections(), 0);
}

TEST_F(ServerProbeTest, TlsConnectionIsKeptToo) {
    const auto& tls = TestCertificate::serverConfiguration();
    if (!tls) {
        GTEST_SKIP() << TestCertificate::problem().toStdString();
    }
    TestServer server(Behaviour::KeepAlive, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    server.useTls(*tls);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QUrl url = urlOf(QStringLiteral("localhost"), server.port(), QStringLiteral("https"));
    EXPECT_EQ(ask(url), true);
    EXPECT_EQ(ask(url), true);
    EXPECT_EQ(server.requestsPerConnection(), QList<int>{2});
}

} // namespace
} // namespace nerio
