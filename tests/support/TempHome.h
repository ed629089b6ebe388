#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace nerio {

// A private temporary home for one test: HOME, the XDG folders and NERIO_ADMIN_DATA_DIR all
// point inside it while it lives; the old values come back and the folder is removed after.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dataDir() const { return root_ / "data"; }
    std::filesystem::path stateHome() const { return root_ / "state"; }
    std::filesystem::path dataHome() const { return root_ / "share"; }

    // Sets a variable for the life of this object (or unsets it, with no value).
    void setEnv(const std::string& name, const std::optional<std::string>& value);

private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace nerio
