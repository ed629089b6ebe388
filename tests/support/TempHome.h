#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace nerio {

// A private temporary home for one test or one test program: HOME, the XDG folders and
// NERIO_ADMIN_DATA_DIR all point inside it while it lives, and any server path or launcher
// mark of the outer environment is hidden. The old values come back and the folder is removed
// after.
class TempHome {
public:
    // Whether the folders exist from the start (private to the user, as a session's runtime
    // folder is): some tests watch the code under test make them, others only need somewhere
    // to write.
    enum class Folders { Named, Made };

    explicit TempHome(Folders folders = Folders::Named);
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // HOME itself.
    const std::filesystem::path& root() const { return root_; }
    // NERIO_ADMIN_DATA_DIR, the server's data folder.
    std::filesystem::path dataDir() const { return root_ / "data"; }
    std::filesystem::path configHome() const { return root_ / "config"; }
    std::filesystem::path dataHome() const { return root_ / "share"; }
    std::filesystem::path stateHome() const { return root_ / "state"; }
    std::filesystem::path cacheHome() const { return root_ / "cache"; }
    std::filesystem::path runtimeDir() const { return root_ / "runtime"; }

    // Sets a variable for the life of this object (or unsets it, with no value).
    void setEnv(const std::string& name, const std::optional<std::string>& value);

private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace nerio
