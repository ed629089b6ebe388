#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <optional>

// The few file operations the supervisor needs, each reporting errno rather than throwing.
namespace nerio::supervisor_files {

// Creates the folder and its missing parents; new folders get mode 0700. 0 or errno.
int createFolders(const std::filesystem::path& folder);

// Replaces the file as a whole (mode 0600) through a temporary file and a rename. 0 or errno.
int writeAtomically(const std::filesystem::path& file, const QByteArray& content);

// Writes every byte, going on after short writes and interruptions. 0 or errno.
int writeAll(int fd, const QByteArray& bytes);

// The whole file, or an empty optional when it cannot be read.
std::optional<QByteArray> readAll(const std::filesystem::path& file);

// The system's description of an errno value.
QString errorText(int error);

} // namespace nerio::supervisor_files
