#pragma once

#include <QByteArray>
#include <QString>

// Writing to the log and naming system errors, without exceptions.
namespace nerio::supervisor_files {

// Writes every byte, going on after short writes and interruptions. 0 or errno.
int writeAll(int fd, const QByteArray& bytes);

// The system's description of an errno value.
QString errorText(int error);

} // namespace nerio::supervisor_files
