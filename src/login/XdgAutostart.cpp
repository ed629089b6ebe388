/*
 * Turns start at login on and off by writing, parsing and deleting one desktop entry file. Nothing
 * about the entry is cached: each status call reads the file again, so a change made by a
 * desktop's settings tool shows at the next call. An Exec value has two layers, argument quoting
 * inside string escaping, and they are undone in the opposite order: readEntry removes the string
 * escapes, then execProgram the quotes and doubled percent signs. The path recovered this way
 * decides whether the entry is this launcher's.
 */
#include "XdgAutostart.h"

#include "AtomicFile.h"
#include "Desktop.h"
#include "XdgPaths.h"

#include <QString>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace nerio {
namespace {

constexpr std::string_view entryName = "com.nerio.admin.launcher.desktop";

// Characters that oblige an Exec argument to be quoted.
bool isReserved(char c) {
    return std::string_view(" \t\n\"'\\><~|&;$*?#`()").find(c) != std::string_view::npos;
}

// Undoes the escapes of a string value: \s \n \t \r \\.
std::string unescapeValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (const char next = value[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        // An unknown escape keeps its backslash, so a \$ written by another tool reaches
        // execProgram whole and is undone there.
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::optional<bool> boolean(std::string_view value) {
    value = trimmed(value);
    if (value == "true" || value == "1")
        return true;
    if (value == "false" || value == "0")
        return false;
    return std::nullopt;
}

// A key that is absent or holds neither true nor false stays empty. An empty optional equals
// neither value, so such a key does not switch the entry off.
struct Entry {
    std::optional<std::string> exec;
    std::optional<bool> hidden;
    std::optional<bool> autostartEnabled;

    // Desktops switch an autostart entry off by one of these two keys.
    bool switchedOff() const { return hidden == true || autostartEnabled == false; }
};

// Keys outside the main group are skipped, since other groups, such as those for actions, may hold
// an Exec of their own. When a key is repeated, the last one wins. Nothing is returned only when
// the file cannot be opened; an empty file gives an entry without values.
std::optional<Entry> readEntry(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    Entry entry;
    bool inMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view text = trimmed(line);
        if (text.empty() || text.front() == '#')
            continue;
        if (text.front() == '[') {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        // Only the first equals sign splits the line, so a value may contain more of them.
        const auto equals = text.find('=');
        if (!inMainGroup || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(text.substr(0, equals));
        const std::string_view value = trimmed(text.substr(equals + 1));
        if (key == "Exec")
            entry.exec = unescapeValue(value);
        else if (key == "Hidden")
            entry.hidden = boolean(value);
        else if (key == "X-GNOME-Autostart-enabled")
            entry.autostartEnabled = boolean(value);
    }
    return entry;
}

// A value of the string type, escaped as the Desktop Entry Specification asks; with
// `guardEnds`, spaces at its ends are kept, since readers trim them.
std::string escapedString(const std::string& text, bool guardEnds) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (const char c = text[i]) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        case ' ':
            // With guardEnds, " a b" becomes "\sa b": the inner space stays plain.
            value += guardEnds && (i == 0 || i + 1 == text.size()) ? "\\s" : " ";
            break;
        default:
            value += c;
        }
    }
    return value;
}

} // namespace

XdgAutostart::XdgAutostart(std::filesystem::path executable, Desktop& desktop)
    : XdgAutostart(std::move(executable), desktop, defaultFolder()) {}

XdgAutostart::XdgAutostart(std::filesystem::path executable, Desktop& desktop,
                           std::filesystem::path folder)
    : executable_(std::move(executable))
    , desktop_(desktop)
    , folder_(std::move(folder))
    , entryFile_(folder_ / entryName) {}

std::filesystem::path XdgAutostart::defaultFolder() {
    return xdg::configHome() / "autostart";
}

std::filesystem::path XdgAutostart::runningExecutable() {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/exe", error);
    // An unreadable link gives an empty path, which is not absolute, so registerItem would refuse
    // it.
    return error ? std::filesystem::path() : executableFromLink(target);
}

std::filesystem::path XdgAutostart::executableFromLink(const std::filesystem::path& target) {
    constexpr std::string_view deleted = " (deleted)";
    const std::string& text = target.native();
    if (!text.ends_with(deleted))
        return target;
    std::filesystem::path replaced = text.substr(0, text.size() - deleted.size());
    std::error_code error;
    // "/opt/app (deleted)" becomes "/opt/app" only while a regular file is there. Otherwise the
    // link's text is returned unchanged, since a file name may really end that way.
    return std::filesystem::is_regular_file(replaced, error) ? replaced : target;
}

// An entry without an Exec, or one that runs another program, reads the same as no entry. An entry
// of ours that a desktop has switched off stays distinct, so the caller can tell that the user has
// to allow it.
LoginItemService::Status XdgAutostart::status() const {
    const auto entry = readEntry(entryFile_);
    if (!entry || !entry->exec || !namesThisLauncher(execProgram(*entry->exec)))
        return Status::notRegistered;
    return entry->switchedOff() ? Status::requiresApproval : Status::enabled;
}

LoginItemService::Result XdgAutostart::registerItem() {
    // An entry that runs nothing would read as off right after a "successful" switch-on.
    if (!executable_.is_absolute())
        return Result::failure(std::strerror(ENOENT));
    // The content is built afresh instead of edited, so a Hidden key or a false autostart key from
    // an earlier switch-off is gone and the entry reads as enabled afterwards.
    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Nerio Admin\n"
                                "Exec=" +
                                execValue(executable_) +
                                "\n"
                                "TryExec=" +
                                tryExecValue(executable_) +
                                "\n"
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n";
    // The folder may not exist yet, so it comes before the file. If it cannot be made, the write
    // is not tried and that first error is the one reported.
    std::string error = AtomicFile::createFolders(folder_);
    if (error.empty())
        error = AtomicFile::write(entryFile_, content);
    return error.empty() ? Result::success() : Result::failure(std::move(error));
}

// Removes the entry by its path, whichever program it names. An entry that is already gone counts
// as success.
LoginItemService::Result XdgAutostart::unregisterItem() {
    // ENOTDIR: a folder on the way is a file, so there is no entry either.
    if (::unlink(entryFile_.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return Result::failure(std::strerror(errno));
    return Result::success();
}

void XdgAutostart::openSettings() {
    // The file manager cannot show a folder that is not there yet.
    AtomicFile::createFolders(folder_);
    desktop_.open(QUrl::fromLocalFile(QString::fromStdString(folder_.string())));
}

// A bare or relative name is refused, as what it runs would depend on the search path or working
// directory. Equal paths match without a look at the disk, so the entry still counts when the
// executable is missing; for different paths, equivalent accepts a symbolic link that leads to the
// same file.
bool XdgAutostart::namesThisLauncher(const std::string& program) const {
    if (program.empty() || program.front() != '/')
        return false;
    if (std::filesystem::path(program) == executable_)
        return true;
    std::error_code error;
    return std::filesystem::equivalent(program, executable_, error) && !error;
}

// The order matters: percent signs are doubled, then the argument is quoted, then the whole is
// escaped as a string. For example, /opt/a$b needs quotes because of the dollar sign and becomes
// "/opt/a\$b", and the last step doubles the backslash to give "/opt/a\\$b". A path with 50% in it
// gets 50%%, since a single percent sign starts a field code.
std::string XdgAutostart::execValue(const std::filesystem::path& program) {
    std::string argument;
    bool quote = false;
    for (const char c : program.string()) {
        if (c == '%')
            argument += '%';
        quote = quote || isReserved(c);
        argument += c;
    }
    if (quote) {
        std::string quoted = "\"";
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        argument = quoted + '"';
    }
    // The ends need no guard: a space anywhere in the path forces quotes, so the value cannot
    // begin or end with one.
    return escapedString(argument, false);
}

// Percent signs are not doubled here, because field codes belong to Exec alone.
std::string XdgAutostart::tryExecValue(const std::filesystem::path& program) {
    return escapedString(program.string(), true);
}

// Expects a value whose string escapes readEntry has already undone. Only the first argument is
// taken: "/opt/my app" --quiet, with the quotes, gives /opt/my app.
std::string XdgAutostart::execProgram(const std::string& value) {
    const std::string_view text = value;
    std::size_t i = text.find_first_not_of(" \t\n");
    if (i == std::string_view::npos)
        return {};

    std::string argument;
    if (text[i] == '"') {
        bool closed = false;
        for (++i; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                closed = true;
                break;
            }
            // Inside quotes a backslash escapes only these four characters; before anything else
            // it is an ordinary character and is kept.
            if (c == '\\' && i + 1 < text.size() &&
                std::string_view("\"`$\\").find(text[i + 1]) != std::string_view::npos)
                ++i;
            argument += text[i];
        }
        // A quote that is never closed gives an empty program, which namesThisLauncher refuses, so
        // status reports such an entry as not registered.
        if (!closed)
            return {};
    } else {
        const std::size_t end = text.find_first_of(" \t\n", i);
        argument = text.substr(i, end == std::string_view::npos ? end : end - i);
    }

    std::string program;
    for (std::size_t k = 0; k < argument.size(); ++k) {
        program += argument[k];
        // Skipping the second sign of a pair turns 50%% into 50% and keeps %%%% as two signs. A
        // single percent sign is left in place.
        if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%')
            ++k;
    }
    return program;
}

} // namespace nerio
