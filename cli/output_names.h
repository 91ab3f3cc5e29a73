// Where each input's JPEG goes, and how the command tells files apart.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "options.h"

namespace rjtool {

// The name that stands for standard input and standard output.
inline constexpr const char *kStandardStream = "-";

// A file as the file system knows it, whatever name reaches it.
struct FileId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId &) const = default;
};

// The file at path, or nullopt when there is none.
std::optional<FileId> IdOf(const std::string &path);

// The output of input: -o's name, the input's name with .jpg in -d's folder
// or beside it, or standard output for standard input.
std::string OutputPathFor(const Options &options, const std::string &input);

// NAME-1.jpg, NAME-2.jpg, ... for the pages of a multi-page input.
std::string PagePath(const std::string &path, std::uint32_t page, std::uint32_t pages);

}  // namespace rjtool
