/*
 * Runs the openssl command line tool to make a key and a self-signed certificate, and turns them
 * into a server configuration that the TLS tests share. GoogleTest calls SetUp before the first
 * test once an instance is registered as an environment. The outcome sits in two file-level
 * variables: on failure the configuration stays empty and the text beside it gives the reason, so
 * tests can skip instead of fail.
 */
#include "TestCertificate.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <utility>

namespace nerio::test {

namespace {

std::optional<QSslConfiguration> configuration;
QString why = QStringLiteral("the certificate was not made");

// An unreadable file gives empty bytes, which load as a null key or certificate and so end in
// SetUp's isNull check.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TestCertificate::TestCertificate(QString folder)
    : folder_(std::move(folder)) {}

void TestCertificate::SetUp() {
    if (!QSslSocket::supportsSsl()) {
        why = QStringLiteral("Qt has no TLS backend here");
        return;
    }
    const QString keyPath = folder_ + QStringLiteral("/server.key");
    const QString certPath = folder_ + QStringLiteral("/server.crt");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                   "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1", "-keyout", keyPath, "-out",
                   certPath});
    // The wait also returns false when openssl cannot be started; there is no output then, and
    // errorString() carries the reason.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        why = QStringLiteral("openssl could not make a certificate: ") +
              QString::fromLocal8Bit(openssl.readAll()) + openssl.errorString();
        return;
    }
    const QSslKey key(readAll(keyPath), QSsl::Ec);
    const QSslCertificate certificate(readAll(certPath));
    if (key.isNull() || certificate.isNull()) {
        why = QStringLiteral("the generated key or certificate does not load");
        return;
    }
    QSslConfiguration server = QSslConfiguration::defaultConfiguration();
    server.setPrivateKey(key);
    server.setLocalCertificate(certificate);
    server.setPeerVerifyMode(QSslSocket::VerifyNone);
    // The problem text is not reset here, so it means something only while the configuration is
    // empty.
    configuration = server;
}

const std::optional<QSslConfiguration>& TestCertificate::serverConfiguration() {
    return configuration;
}

const QString& TestCertificate::problem() {
    return why;
}

} // namespace nerio::test
