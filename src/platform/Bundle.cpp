/*
 * Finds a bundle's root from the path of an executable and reads strings from its Info.plist. The
 * version and executable lookups both go through infoString(), which loads and parses the file
 * anew on each call, so no parsed state is kept between calls.
 */
#include "Bundle.h"

#include "SmallFile.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <plist/plist.h>
#include <string>

namespace nerio {
namespace {

// Larger than any real information dictionary; a bigger file is not one.
constexpr std::size_t largestPlist = 4 * 1024 * 1024;

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

Plist readPlist(const std::filesystem::path& path) {
    const auto data = readSmallFile(path, largestPlist);
    if (!data || data->empty())
        return nullptr;
    // The XML and binary readers keep one signature across libplist's releases, where
    // plist_from_memory gained an argument.
    const auto size = static_cast<std::uint32_t>(data->size());
    // Stays null if parsing yields nothing, and the caller then sees an empty Plist.
    plist_t parsed = nullptr;
    if (plist_is_binary(data->data(), size))
        plist_from_bin(data->data(), size, &parsed);
    else
        plist_from_xml(data->data(), size, &parsed);
    return Plist(parsed);
}

} // namespace

Bundle Bundle::current() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without the link, the working directory becomes the root.
    if (error)
        return Bundle{std::filesystem::current_path(error)};
    return containing(executable);
}

Bundle Bundle::containing(const std::filesystem::path& executable) {
    const auto folder = executable.parent_path();
    // Compares names only, without touching the disk: /opt/B/Contents/MacOS/run gives /opt/B,
    // while /usr/bin/run gives /usr/bin.
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
        return Bundle{folder.parent_path().parent_path()};
    return Bundle{folder};
}

std::optional<QString> Bundle::infoString(const char* key) const {
    const Plist info = readPlist(infoPlist());
    if (!info || plist_get_node_type(info.get()) != PLIST_DICT)
        return std::nullopt;
    // The item still belongs to the dictionary, so info must outlive it and it must not be freed
    // here.
    const plist_t value = plist_dict_get_item(info.get(), key);
    if (value == nullptr || plist_get_node_type(value) != PLIST_STRING)
        return std::nullopt;
    char* text = nullptr;
    plist_get_string_val(value, &text);
    if (text == nullptr)
        return std::nullopt;
    QString result = QString::fromUtf8(text);
    // libplist hands out an allocated copy, which is ours to free once QString has converted it.
    std::free(text);
    return result;
}

QString Bundle::version() const {
    // Only a missing value becomes "dev"; an empty string in the plist is returned as it is.
    return infoString("CFBundleShortVersionString").value_or(QStringLiteral("dev"));
}

std::optional<std::filesystem::path> Bundle::executable() const {
    const auto name = infoString("CFBundleExecutable");
    // A name that is a path could point anywhere outside the bundle.
    if (!name || name->isEmpty() || name->contains(u'/') || *name == u"." || *name == u"..")
        return std::nullopt;
    // The file's existence is not checked.
    return root / "Contents" / "MacOS" / name->toStdString();
}

} // namespace nerio
