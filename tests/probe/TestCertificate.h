#pragma once

#include <QSslConfiguration>
#include <QString>
#include <gtest/gtest.h>
#include <optional>

namespace nerio::test {

// A self-signed certificate for localhost, 127.0.0.1 and ::1, made fresh for each run.
class TestCertificate : public ::testing::Environment {
public:
    explicit TestCertificate(QString folder);

    void SetUp() override;

    // Empty when no certificate could be made; `problem()` then says why.
    static const std::optional<QSslConfiguration>& serverConfiguration();
    static const QString& problem();

private:
    QString folder_;
};

} // namespace nerio::test
