#pragma once

#include <filesystem>
#include <optional>

// The per-user base folders of the XDG Base Directory Specification. A variable counts only
// when it holds an absolute path; otherwise the folder below $HOME is used.
namespace nerio::xdg {

std::filesystem::path home();
std::filesystem::path dataHome();                  // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path stateHome();                 // $XDG_STATE_HOME, else ~/.local/state
std::filesystem::path configHome();                // $XDG_CONFIG_HOME, else ~/.config
std::optional<std::filesystem::path> runtimeDir(); // $XDG_RUNTIME_DIR, if set and absolute

} // namespace nerio::xdg
