#pragma once

#include <QString>
#include <filesystem>
#include <optional>

namespace nerio {

// An application bundle: a folder B holding B/Contents/Info.plist and the executable at
// B/Contents/MacOS/<CFBundleExecutable>.
struct Bundle {
    std::filesystem::path root;

    // The running launcher's bundle: B when /proc/self/exe is B/Contents/MacOS/<exe>,
    // otherwise the executable's own folder.
    static Bundle current();
    static Bundle containing(const std::filesystem::path& executable);

    std::filesystem::path infoPlist() const { return root / "Contents" / "Info.plist"; }

    // A string value of Info.plist (XML or binary); empty when the file, the key or a string
    // value under it is missing.
    std::optional<QString> infoString(const char* key) const;

    // CFBundleShortVersionString, or "dev".
    QString version() const;

    // Contents/MacOS/<CFBundleExecutable>, when Info.plist names one.
    std::optional<std::filesystem::path> executable() const;
};

} // namespace nerio
