#pragma once

#include "LoginItemService.h"

#include <filesystem>
#include <string>

namespace nerio {

class Desktop;

// Start at Login as an XDG autostart entry, <config home>/autostart/<id>.desktop. The entry
// counts as ours only while its Exec names this launcher's executable; an entry left by a
// launcher that has since moved counts as off and is rewritten when switched on.
class XdgAutostart : public LoginItemService {
public:
    // `executable` is this launcher's absolute path; `desktop` must outlive this object.
    XdgAutostart(std::filesystem::path executable, Desktop& desktop);
    XdgAutostart(std::filesystem::path executable, Desktop& desktop, std::filesystem::path folder);

    static std::filesystem::path defaultFolder();     // <XDG config home>/autostart
    static std::filesystem::path runningExecutable(); // the target of /proc/self/exe

    // The executable a /proc/PID/exe link names. An update that replaced our file while we run
    // leaves " (deleted)" on the link; the path itself then names the updated launcher.
    static std::filesystem::path executableFromLink(const std::filesystem::path& target);

    const std::filesystem::path& entryFile() const { return entryFile_; }

    Status status() const override;
    Result registerItem() override;
    Result unregisterItem() override;
    void openSettings() override;

    // An Exec value that runs `program` with no arguments, quoted and escaped as the Desktop
    // Entry Specification requires.
    static std::string execValue(const std::filesystem::path& program);

    // A TryExec value naming `program`: a plain string value, escaped but never quoted, so
    // that a desktop skips the entry once the launcher is gone.
    static std::string tryExecValue(const std::filesystem::path& program);

    // The program an Exec value runs, with every escape undone; empty when the value names
    // none or is malformed.
    static std::string execProgram(const std::string& value);

private:
    bool namesThisLauncher(const std::string& program) const;

    std::filesystem::path executable_;
    Desktop& desktop_;
    std::filesystem::path folder_;
    std::filesystem::path entryFile_;
};

} // namespace nerio
