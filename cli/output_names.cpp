// Output names: derived from the options and the input's name, and decided
// for the whole run before it starts.

#include "output_names.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <filesystem>
#include <system_error>

#include "errors.h"

namespace rjtool {
namespace {

namespace fs = std::filesystem;

// The pattern with its fields filled in. hasPage tells whether it used %p.
std::string Expand(const std::string &pattern, const Options &options, const std::string &input,
                   std::uint32_t page, bool &hasPage) {
    const fs::path path(input);
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string folder = options.directory ? *options.directory : parent.string();
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::string out;
    hasPage = false;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        if (pattern[at] != '%' || at + 1 == pattern.size()) {
            out += pattern[at];
            continue;
        }
        switch (pattern[++at]) {
            case 'd':
                out += folder;
                break;
            case 'n':
                out += path.stem().string();
                break;
            case 'e':
                out += extension;
                break;
            case 'p':
                out += std::to_string(page + 1);
                hasPage = true;
                break;
            default:  // '%' (CheckOutputPattern allows nothing else)
                out += pattern[at];
                break;
        }
    }
    return out;
}

// TIFF's messages are not wanted here: the job reads the file again and
// reports what is wrong with it.
int Quiet(TIFF *, void *, const char *, const char *, va_list) {
    return 1;
}

}  // namespace

std::string Printable(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
            continue;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

std::optional<FileId> IdOf(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

std::string OutputPathFor(const Options &options, const std::string &input) {
    return OutputPathFor(options, input, 0, 1);
}

std::string OutputPathFor(const Options &options, const std::string &input, std::uint32_t page,
                          std::uint32_t pages) {
    if (options.output) return PagePath(*options.output, page, pages);
    if (input == kStandardStream) return kStandardStream;
    if (options.outputPattern) {
        bool hasPage = false;
        const std::string name = Expand(*options.outputPattern, options, input, page, hasPage);
        return hasPage ? name : PagePath(name, page, pages);
    }
    fs::path name(input);
    name.replace_extension(".jpg");
    const std::string path = options.directory
                                 ? (fs::path(*options.directory) / name.filename()).string()
                                 : name.string();
    return PagePath(path, page, pages);
}

std::string PagePath(const std::string &path, std::uint32_t page, std::uint32_t pages) {
    if (pages <= 1) return path;
    const fs::path base(path);
    fs::path numbered = base;
    numbered.replace_filename(base.stem().string() + "-" + std::to_string(page + 1) +
                              base.extension().string());
    return numbered.string();
}

void CheckOutputPattern(const std::string &pattern) {
    if (pattern.empty()) throw UsageError("the output pattern is empty");
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        if (pattern[at] != '%') continue;
        if (at + 1 == pattern.size()) {
            throw UsageError("output pattern '" + pattern +
                             "' ends in a lone %; %d, %n, %e, %p and %% are its fields");
        }
        const char field = pattern[++at];
        if (field != 'd' && field != 'n' && field != 'e' && field != 'p' && field != '%') {
            throw UsageError("output pattern '" + pattern + "' has an unknown field %" + field +
                             "; %d, %n, %e, %p and %% are its fields");
        }
    }
    if (pattern.back() == '/') {
        throw UsageError("output pattern '" + pattern + "' names a folder, not a file");
    }
}

std::uint32_t CountPages(const std::string &path) {
    if (path == kStandardStream) return 1;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return 1;
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    // The first directory's tags at most; strip and tile arrays are read
    // only when asked for ('O').
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{16} << 20);
    // Only a file that begins like a TIFF is opened: 'm' reads it, never
    // maps it.
    std::uint32_t pages = 1;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        TIFF *tif = TIFFOpenExt(path.c_str(), "rmO", options);
        if (tif != nullptr) {
            pages = std::max<std::uint32_t>(1, TIFFNumberOfDirectories(tif));
            TIFFClose(tif);
        }
    }
    TIFFOpenOptionsFree(options);
    return pages;
}

OutputPlan::OutputPlan(const Options &options, const std::vector<std::uint32_t> &pages)
    : options_(options), pages_(pages) {
    if (options.measure) return;  // nothing is written
    for (std::size_t input = 0; input < options.inputs.size(); ++input) {
        for (std::uint32_t page = 0; page < pages_[input]; ++page) {
            const std::string path =
                OutputPathFor(options, options.inputs[input], page, pages_[input]);
            if (path == kStandardStream) continue;
            (void)owner_.emplace(Key(path), std::pair{input, page});
        }
    }
}

std::string OutputPlan::Key(const std::string &path) {
    std::error_code error;
    // Links in the folders that exist resolved, so that two spellings of
    // one file are one name.
    fs::path key = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error || key.empty()) key = fs::absolute(path, error).lexically_normal();
    return key.empty() ? path : key.string();
}

std::string OutputPlan::ConflictOf(std::size_t input, std::uint32_t page,
                                   std::uint32_t pages) const {
    if (options_.measure) return {};
    const std::string path = OutputPathFor(options_, options_.inputs[input], page, pages);
    if (path == kStandardStream) return {};
    const auto at = owner_.find(Key(path));
    // A page counted differently when read than before the run has a name
    // no one planned: it may take it if no one else has it.
    if (at == owner_.end() || at->second == std::pair{input, page}) return {};
    const auto [owner, ownerPage] = at->second;
    std::string earlier = options_.inputs[owner] == kStandardStream ? std::string("standard input")
                                                                    : options_.inputs[owner];
    if (pages_[owner] > 1) earlier += " page " + std::to_string(ownerPage + 1);
    return path + ": is already the output of " + earlier +
           " (the first on the command line has it; --output-pattern can name them apart)";
}

}  // namespace rjtool
