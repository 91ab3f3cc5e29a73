// Where each input's JPEG goes, and how the command tells files apart.
//
// Every output name of a run is decided before its first job starts, by
// one rule: the first input on the command line that maps to a name has
// it, and a later input (or page) that maps to the same file is an error
// for that later one. The pages of a multi-page TIFF are counted for this
// beforehand. So which file gets which JPEG never depends on which job
// runs first, nor on -j.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// text for a message: control characters (a newline or an escape sequence
// in a file name, say) written as \xHH, so a name cannot break the line or
// drive the terminal.
std::string Printable(const std::string &text);

// The file at path, or nullopt when there is none.
std::optional<FileId> IdOf(const std::string &path);

// The output of input: -o's name, the name --output-pattern makes, the
// input's name with .jpg in -d's folder or beside it, or standard output
// for standard input.
std::string OutputPathFor(const Options &options, const std::string &input);

// The output of one page (0-based) of an input with pages pages: as above
// for one page; else the pattern's %p, or NAME-1.jpg, NAME-2.jpg, ...
std::string OutputPathFor(const Options &options, const std::string &input, std::uint32_t page,
                          std::uint32_t pages);

// NAME-1.jpg, NAME-2.jpg, ... for the pages of a multi-page input.
std::string PagePath(const std::string &path, std::uint32_t page, std::uint32_t pages);

// Throws UsageError when pattern is not a valid --output-pattern: empty,
// an unknown %-field, a % at its end, or a name ending in a slash.
void CheckOutputPattern(const std::string &pattern);

// The pages of the file at path as counted before the run: more than one
// only for a multi-page TIFF (libtiff counts the directories, reading their
// offsets only). 1 when the file cannot be read; its job says why.
std::uint32_t CountPages(const std::string &path);

// The outputs of the whole run, in command-line order.
class OutputPlan {
  public:
    OutputPlan(const Options &options, const std::vector<std::uint32_t> &pages);
    // Empty when this page of this input has its output name; else the
    // message that says which earlier input or page has it.
    [[nodiscard]] std::string ConflictOf(std::size_t input, std::uint32_t page,
                                         std::uint32_t pages) const;

  private:
    [[nodiscard]] static std::string Key(const std::string &path);
    const Options &options_;
    std::vector<std::uint32_t> pages_;
    // Per name (as Key spells it): the input and page that has it.
    std::map<std::string, std::pair<std::size_t, std::uint32_t>> owner_;
};

}  // namespace rjtool
