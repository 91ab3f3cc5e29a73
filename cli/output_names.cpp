// Output names: derived from the options and the input's name.

#include "output_names.h"

#include <sys/stat.h>

#include <filesystem>

namespace rjtool {

std::optional<FileId> IdOf(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

std::string OutputPathFor(const Options &options, const std::string &input) {
    namespace fs = std::filesystem;
    if (options.output) return *options.output;
    if (input == kStandardStream) return kStandardStream;
    fs::path name(input);
    name.replace_extension(".jpg");
    if (options.directory) return (fs::path(*options.directory) / name.filename()).string();
    return name.string();
}

std::string PagePath(const std::string &path, std::uint32_t page, std::uint32_t pages) {
    if (pages <= 1) return path;
    const std::filesystem::path base(path);
    std::filesystem::path numbered = base;
    numbered.replace_filename(base.stem().string() + "-" + std::to_string(page + 1) +
                              base.extension().string());
    return numbered.string();
}

}  // namespace rjtool
