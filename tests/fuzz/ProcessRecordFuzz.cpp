// The process record parser on any text: a record that parses prints as a record that parses
// to the same values, and a record already in the written form prints back as the same text.
#include "ProcessRecord.h"

#include <QRegularExpression>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    const auto record = nerio::ProcessRecord::parse(text);
    if (!record)
        return 0;
    const QByteArray printed = record->text();
    const auto again = nerio::ProcessRecord::parse(QString::fromLatin1(printed));
    if (!again || *again != *record || again->text() != printed) {
        std::fprintf(stderr, "%s printed as %s, which does not read back the same\n",
                     bytes.constData(), printed.constData());
        std::abort();
    }
    static const QRegularExpression written(
        QRegularExpression::anchoredPattern(QStringLiteral("[1-9][0-9]*\\|(0|-?[1-9][0-9]*)")));
    if (written.match(text).hasMatch() && printed != bytes) {
        std::fprintf(stderr, "%s printed as %s\n", bytes.constData(), printed.constData());
        std::abort();
    }
    return 0;
}
