// The command's options: one table gives the parser its names and values,
// the help its option list, and the manual page's check (every option the
// help lists is named in the page) its list.

#include "options.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "errors.h"
#include "output_names.h"

namespace rjtool {
namespace {

// Printed exactly as it stands, so the line breaks here are those of the help. It ends with a
// newline after "Options:", and HelpText appends the first option straight after it.
constexpr std::string_view kHelpHead = R"(Usage: rasterjpeg [options] INPUT...

Encodes each INPUT image to a baseline JPEG file with the rasterjpeg library.
An INPUT of - reads the image from standard input.

Options:
)";

// Follows the newline that ends the last option's description. The limits and defaults quoted here
// are plain text, not taken from the code, so a change in behaviour has to be made here too.
constexpr std::string_view kHelpTail = R"(Short options combine: -fv is -f -v, -vq90 is -v -q 90.

Without -o or -d each JPEG goes next to its input, with the input's extension
replaced by .jpg; the JPEG of standard input goes to standard output. Each
page of a multi-page input gets its own JPEG, NAME-1.jpg, NAME-2.jpg, ...
Every name is decided before the first job starts: when two inputs (or
pages) map to one file, the first on the command line has it and the later
one fails (--output-pattern names them apart). An input is never
overwritten, not even with --force (nor a file redirected into standard
input).

Outputs: a regular file is written under a temporary name in its folder,
flushed to disk and renamed into place only when complete, so a failure or
an interrupt leaves no output and no temporary file behind. A file that is
replaced keeps its permissions, and its owner where the user may set it. A
file with several hard links is replaced the same way: the name written gets
the new JPEG, the other links keep the old file, whole. A FIFO or a character device (a pipe, /dev/null, a terminal)
is written as it is. An existing symbolic link is refused without --force;
with it, the file the link points to is replaced, never the link. Block
devices, sockets and folders are refused.

Inputs are recognised by their contents rather than their names. Files
named on the command line must be regular files and are read where they
lie, a band of rows at a time; standard input from a pipe is read to its
end first:
  BMP       1-, 4- and 8-bit palette (also RLE4 and RLE8 compressed), 16-bit,
            24-bit and 32-bit pixels, rows bottom-up or top-down, headers of
            12, 40, 52, 56, 108 or 124 bytes, BI_RGB or BI_BITFIELDS.
            24- and 32-bit rows, and 8-bit rows whose palette is the grey
            ramp, are encoded as they are stored, with no conversion (a
            bottom-up file is read from its end). Other palettes are expanded: to grey when every palette
            colour is a grey, else to 24-bit. 16-bit pixels (5-5-5, 5-6-5 and
            other bit fields) are converted to 24-bit, each field scaled to
            0..255. The fourth byte of 32-bit
            pixels (alpha, if any) is ignored.
  PBM, PGM, PPM, PAM
            binary (P4, P5, P6), plain text (P1, P2, P3) and PAM (P7: grey,
            RGB, either with alpha, composited onto white); maximum sample
            value 1..65535 (scaled to 0..255).
  PNG       grey, RGB and palette images of any bit depth, interlaced or not;
            16-bit samples are scaled to 8 bits, and transparency is
            composited onto white, as the picture would look printed.
  TIFF      bilevel, grey, palette and RGB pages, 1 to 16 bits a sample,
            and CMYK, YCbCr, Lab and planes stored separately through
            libtiff's RGBA conversion; uncompressed, LZW, Deflate, PackBits,
            JPEG or CCITT G3/G4, in strips or tiles; each page becomes its own
            JPEG, turned as its Orientation tag says (--no-auto-orient keeps
            the stored order). Floating-point samples are refused.
Images must be 1 to 65535 pixels wide and high.

Exit status:
  0  every INPUT was encoded (or measured)
  1  an INPUT could not be read or is not a usable image, or it needs more
     memory than --max-memory allows or the system gives
  2  the command line is wrong
  3  the encoder rejected an image (its status word is printed in words)
  4  an output file could not be written, or exists and --force was not given
With several inputs every file is tried; the exit status is that of the first
failure, and a summary line (files, bytes read and written, failures, time)
ends the run on standard error, as it does with -v. On a terminal, a progress
line is shown on standard error. --quiet leaves out both.
)";

// The column where the descriptions of the options start.
constexpr std::size_t kHelpColumn = 26;

// Refuses the signs, leading blanks and trailing letters that strtoul and strtoull would let
// through, which is why the callers convert without looking at an end pointer. An empty text is no
// number either.
bool IsDecimal(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A decimal number up to max, or nullopt.
std::optional<std::uint64_t> Decimal(const std::string &text, std::uint64_t max) {
    // Nineteen digits stay below 10^19, and 64 bits hold up to about 1.8 * 10^19, so strtoull
    // cannot overflow. Leading zeros count as digits: twenty zeros are refused.
    if (!IsDecimal(text) || text.size() > 19) return std::nullopt;
    const std::uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > max) return std::nullopt;
    return value;
}

// Two checks give two messages: "abc" or "1000" is not a number from 1 to 100, while "0" or "101"
// is read and then found outside the range. The limit of three digits also keeps the conversion
// far from overflow.
unsigned ParseQuality(const std::string &text) {
    if (!IsDecimal(text) || text.size() > 3) {
        throw UsageError("quality '" + text + "' is not a number from 1 to 100");
    }
    const auto value = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    if (value < 1 || value > 100) throw UsageError("quality " + text + " is outside 1..100");
    return value;
}

// Only these exact spellings match; "4:2:0 " with a blank, or "411", throws. H2V2 halves the
// chroma in both directions, H2V1 only across, H1V1 not at all.
std::uint8_t ParseSubsampling(const std::string &text) {
    if (text == "420" || text == "4:2:0") return JPEG_SUBSAMPLE_H2V2;
    if (text == "422" || text == "4:2:2") return JPEG_SUBSAMPLE_H2V1;
    if (text == "444" || text == "4:4:4") return JPEG_SUBSAMPLE_H1V1;
    throw UsageError("subsampling '" + text + "' is not 420, 422 or 444");
}

unsigned ParseThreads(const std::string &text) {
    // Decimal has only an upper bound, so zero needs its own test. Threads share the bound of the
    // jobs, kMaxJobs, and the message takes its number from the same constant.
    const std::optional<std::uint64_t> value = Decimal(text, kMaxJobs);
    if (!value || *value == 0) {
        throw UsageError("threads '" + text + "' is not a number from 1 to " +
                         std::to_string(kMaxJobs));
    }
    return static_cast<unsigned>(*value);
}

unsigned ParseJobs(const std::string &text) {
    // Zero is refused rather than read as "choose for me"; the default applies only when the
    // option is absent.
    const std::optional<std::uint64_t> value = Decimal(text, kMaxJobs);
    if (!value || *value == 0) {
        throw UsageError("jobs '" + text + "' is not a number from 1 to " +
                         std::to_string(kMaxJobs));
    }
    return static_cast<unsigned>(*value);
}

// "300", "300x600", "300dpi", "118x118dpcm".
Density ParseDensity(const std::string &text) {
    std::string numbers = text;
    // JFIF's units codes: 1 is dots per inch, 2 dots per centimetre. A density without a suffix
    // keeps 1.
    std::uint8_t units = 1;
    for (const auto &[suffix, unitCode] : {std::pair<const char *, std::uint8_t>{"dpcm", 2},
                                           std::pair<const char *, std::uint8_t>{"dpi", 1}}) {
        const std::size_t length = std::strlen(suffix);
        // Strictly longer, so a bare "dpi" is not cut down to nothing; it stays whole and fails
        // below as a number. The suffix is looked for only at the end: "300dpix600dpi" leaves
        // "300dpix600", whose first half is then refused.
        if (numbers.size() > length &&
            numbers.compare(numbers.size() - length, length, suffix) == 0) {
            numbers.resize(numbers.size() - length);
            units = unitCode;
            break;
        }
    }
    const std::size_t cross = numbers.find('x');
    const std::string first = numbers.substr(0, cross);
    // Without an x the one number serves both ways: find gives npos, first is the whole text and
    // second copies it. "300x600" splits into 300 and 600, and "300x" leaves an empty second half,
    // which Decimal refuses.
    const std::string second = cross == std::string::npos ? first : numbers.substr(cross + 1);
    const std::optional<std::uint64_t> x = Decimal(first, 65535);
    const std::optional<std::uint64_t> y = Decimal(second, 65535);
    // Each value must fit the 16-bit field it is narrowed to in the return below, and zero is
    // refused for either direction.
    if (!x || !y || *x == 0 || *y == 0) {
        throw UsageError("density '" + text +
                         "' is not N or NxM (1..65535) with an optional dpi or dpcm");
    }
    return {static_cast<std::uint16_t>(*x), static_cast<std::uint16_t>(*y), units};
}

// "4" (MCU rows), "64B" (MCUs), "0" (none): the restart interval.
void ParseRestart(const std::string &text, TranscodeOptions &transcode) {
    // The last letter alone picks the unit: "64B" becomes 64 MCUs, "4" becomes 4 MCU rows. A lone
    // "B" leaves an empty text, which Decimal refuses.
    const bool mcus = !text.empty() && (text.back() == 'B' || text.back() == 'b');
    const std::optional<std::uint64_t> value =
        Decimal(mcus ? text.substr(0, text.size() - 1) : text, 65535);
    if (!value) {
        throw UsageError("restart interval '" + text +
                         "' is not N (MCU rows) or NB (MCUs), 0 to 65535");
    }
    // Both fields are set every time, one of them to 0, so they are never both in force and a
    // later --restart fully replaces an earlier one: "--restart 4 --restart 64B" leaves rows 0 and
    // MCUs 64. A value of 0 clears both.
    transcode.restartRows = mcus ? 0 : static_cast<std::uint32_t>(*value);
    transcode.restartMcus = mcus ? static_cast<std::uint32_t>(*value) : 0;
}

// "2G", "512M", "300K", "1T", "1048576": bytes, binary multiples.
std::uint64_t ParseMemory(const std::string &text) {
    std::string digits = text;
    std::uint64_t scale = 1;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'k':
            case 'K':
                scale = std::uint64_t{1} << 10;
                break;
            case 'm':
            case 'M':
                scale = std::uint64_t{1} << 20;
                break;
            case 'g':
            case 'G':
                scale = std::uint64_t{1} << 30;
                break;
            case 't':
            case 'T':
                scale = std::uint64_t{1} << 40;
                break;
            default:
                break;
        }
        // A scale of 1 means that the last character was not a suffix and belongs to the number.
        // Only one letter is taken off, so "2GB" ends in an unknown letter, keeps its whole text
        // and is refused by Decimal.
        if (scale != 1) digits.pop_back();
    }
    // Up to 1 TiB: beyond any address space the command will get, and far
    // from overflowing the sums it is compared with.
    constexpr std::uint64_t kMost = std::uint64_t{1} << 40;
    // The bound is divided by the scale before the multiplication, so the product cannot pass
    // kMost: with G the bound is 2^40 / 2^30 = 1024, which lets "1024G" through and refuses
    // "1025G".
    const std::optional<std::uint64_t> value = Decimal(digits, kMost / scale);
    if (!value || *value == 0) {
        throw UsageError("memory size '" + text +
                         "' is not a number of bytes from 1 to 1T with an optional K, M, G or T "
                         "suffix (binary multiples: 512M, 2G, 1T)");
    }
    return *value * scale;
}

using Action = OptionEntry::Action;

// Each entry holds the short name ('\0' for none), long name, alias, value placeholder, help text,
// action and setter. The placeholder does more than fill the help: an empty one makes the option a
// flag, and the parser then accepts no value for it. The order here is the order of the help.
// Setters overwrite, so the last of a repeated option wins; flags are only ever switched on. The
// two entries whose setter is nullptr must keep an action that the parser handles before calling
// it.
const std::array kOptions = {
    OptionEntry{'o', "output", "", "FILE",
                "write the JPEG to FILE (one INPUT only); - writes it\nto standard output",
                Action::kSet, [](Options &o, const std::string &v) { o.output = v; }},
    OptionEntry{'d', "directory", "", "DIR",
                "write each JPEG into the existing folder DIR,\nnamed after its input",
                Action::kSet, [](Options &o, const std::string &v) { o.directory = v; }},
    OptionEntry{
        '\0', "output-pattern", "", "PATTERN",
        "name each JPEG from PATTERN: %d the input's\nfolder (or -d's), %n its name without "
        "the\nextension, %e the extension, %p the page number,\n%% a %; default "
        "%d/%n.jpg",
        Action::kSet,
        [](Options &o, const std::string &v) {
            // Runs while the command line is parsed and before the pattern is stored, so a pattern
            // it throws on never reaches the options.
            CheckOutputPattern(v);
            o.outputPattern = v;
        }},
    OptionEntry{'q', "quality", "", "N", "quality factor 1..100 (default 75)", Action::kSet,
                [](Options &o, const std::string &v) { o.quality = ParseQuality(v); }},
    OptionEntry{'s', "subsampling", "", "MODE",
                "chroma subsampling 420, 422 or 444 (default 420);\ngrey images have no chroma "
                "and ignore it",
                Action::kSet,
                [](Options &o, const std::string &v) { o.subsampling = ParseSubsampling(v); }},
    OptionEntry{'\0', "grey", "gray", "", "encode a colour input as a grey JPEG", Action::kSet,
                [](Options &o, const std::string &) { o.grey = true; }},
    OptionEntry{'\0', "density", "", "N[xM][dpi|dpcm]",
                "write this pixel density into the JPEG (default:\nthe input's own, when it has "
                "one); dpi by default",
                Action::kSet,
                [](Options &o, const std::string &v) { o.density = ParseDensity(v); }},
    OptionEntry{
        '\0', "strip", "", "",
        "leave out the input's ICC colour profile and EXIF\n(a profile for another colour space "
        "than the\nJPEG's, say an RGB one with --grey, is always\nleft out)",
        Action::kSet, [](Options &o, const std::string &) { o.strip = true; }},
    OptionEntry{'\0', "no-auto-orient", "", "",
                "keep the stored order of the pixels of a TIFF\nwhose Orientation tag says they "
                "are seen turned\nor mirrored (default: turn them as it says)",
                Action::kSet, [](Options &o, const std::string &) { o.noAutoOrient = true; }},
    OptionEntry{
        '\0', "max-memory", "", "SIZE",
        "the most memory the whole run may take, every\njob at once: the decoders' buffers, "
        "bands of rows\nand their JPEG bytes, and what must be held whole\n(standard input "
        "from a pipe, an interlaced PNG, a\nrun-length BMP, a JPEG for standard output) "
        "(default\n2G); a job waits for memory others hold; SIZE is\na number of bytes "
        "with an optional K, M, G or T suffix",
        Action::kSet, [](Options &o, const std::string &v) { o.maxMemory = ParseMemory(v); }},
    OptionEntry{'j', "jobs", "", "N",
                "encode N inputs at once, 1..64 (default: the number\nof processors when there "
                "are several inputs)",
                Action::kSet, [](Options &o, const std::string &v) { o.jobs = ParseJobs(v); }},
    OptionEntry{'\0', "optimize", "", "",
                "optimal Huffman tables: a smaller file, the same\npixels (libjpeg-turbo rewrites "
                "the coefficients)",
                Action::kSet, [](Options &o, const std::string &) { o.transcode.optimize = true; }},
    OptionEntry{'\0', "progressive", "", "",
                "progressive scans, with optimal tables; the same\npixels, rewritten likewise",
                Action::kSet,
                [](Options &o, const std::string &) { o.transcode.progressive = true; }},
    OptionEntry{'\0', "restart", "", "N[B]",
                "a restart marker every N MCU rows, or N MCUs with\nB (0: none, the default); "
                "rewritten likewise",
                Action::kSet,
                [](Options &o, const std::string &v) { ParseRestart(v, o.transcode); }},
    OptionEntry{'\0', "threads", "", "N",
                "code an image of a megapixel or more on N threads,\n1..64, the same bytes "
                "(default: the processors\nthe jobs leave; 1: one)",
                Action::kSet,
                [](Options &o, const std::string &v) { o.threads = ParseThreads(v); }},
    OptionEntry{'\0', "exact-size", "", "",
                "accepted for older scripts: every JPEG is written\nas it is encoded, in one pass, "
                "with no buffer of\nits whole size",
                Action::kSet, [](Options &, const std::string &) {}},
    OptionEntry{'\0', "measure", "", "",
                "print the size each JPEG would have, metadata\nincluded; write nothing",
                Action::kSet, [](Options &o, const std::string &) { o.measure = true; }},
    OptionEntry{'f', "force", "", "", "replace output files that already exist", Action::kSet,
                [](Options &o, const std::string &) { o.force = true; }},
    OptionEntry{'v', "verbose", "", "", "print what was written, its size and the time taken",
                Action::kSet, [](Options &o, const std::string &) { o.verbose = true; }},
    OptionEntry{'\0', "quiet", "", "",
                "print no summary line and no progress line; errors\nand --measure's sizes "
                "are still printed",
                Action::kSet, [](Options &o, const std::string &) { o.quiet = true; }},
    OptionEntry{'h', "help", "", "", "show this help and exit", Action::kHelp, nullptr},
    OptionEntry{'\0', "version", "", "", "show the version and exit", Action::kVersion, nullptr},
};  // namespace rjtool

// The option named name ("--quality", "--gray", "-q"), or nullptr.
const OptionEntry *FindOption(std::string_view name) {
    for (const OptionEntry &option : kOptions) {
        // One dash and one other character is a short name; anything else must begin with two
        // dashes. "--" itself fails the last test here and goes to the long branch.
        if (name.size() == 2 && name[0] == '-' && name[1] != '-') {
            if (option.shortName != '\0' && name[1] == option.shortName) return &option;
        } else if (name.starts_with("--")) {
            const std::string_view bare = name.substr(2);
            // Names must match in full; "--qual" finds nothing. The test for an empty alias
            // matters for an argument such as "--=x": it is cut to "--", the bare name is empty,
            // and without the test it would match the first option that has no alias.
            if (bare == option.longName || (!option.alias.empty() && bare == option.alias)) {
                return &option;
            }
        }
    }
    return nullptr;
}

}  // namespace

// The span refers to the table itself, which lives as long as the program, so a caller may keep
// it. Entries for help and version carry no setter, so check the action before calling apply.
std::span<const OptionEntry> OptionTable() {
    return kOptions;
}

// Builds one block for each table entry between the fixed head and tail: the names, padding up to
// kHelpColumn, then the description. A new option in the table therefore appears in the help
// without any change here.
std::string HelpText() {
    std::string text(kHelpHead);
    for (const OptionEntry &option : kOptions) {
        std::string names = "  ";
        // Four blanks take the place of "-q, " where there is no short name, so that the long
        // names line up.
        names += option.shortName != '\0' ? std::string{'-', option.shortName, ',', ' '} : "    ";
        names += "--";
        names += option.longName;
        if (!option.alias.empty()) {
            names += ", --";
            names += option.alias;
        }
        if (!option.value.empty()) {
            names += ' ';
            names += option.value;
        }
        text += names;
        // A name too long for its column has its description below it.
        if (names.size() < kHelpColumn) {
            // "  -q, --quality N" is 17 characters long, so 9 blanks follow. At least one blank
            // always separates the names from the description, since this branch needs a length
            // below 26.
            text.append(kHelpColumn - names.size(), ' ');
        } else {
            // "--density" with its indent and placeholder comes to 31 characters, so its
            // description starts on the next line, at the same column as the others.
            text += '\n';
            text.append(kHelpColumn, ' ');
        }
        // A newline inside a description is followed by the full indent, so table texts hold bare
        // line breaks and must not indent themselves. Their lines need to be short enough to fit
        // beside 26 columns.
        for (const char c : option.help) {
            text += c;
            if (c == '\n') text.append(kHelpColumn, ' ');
        }
        text += '\n';
    }
    text += kHelpTail;
    return text;
}

// Walks the arguments once from left to right, storing inputs and applying options as they come,
// and only then checks how the options go together, so their order on the command line does not
// matter to those checks. Help and version return in the middle of the walk: "--help" needs no
// input and skips the checks, but a wrong argument before it still throws.
CommandLine ParseArguments(int argc, char **argv) {
    CommandLine command;
    Options &options = command.options;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is an input, standard input, and not an option. An empty argument is kept as
        // an input too; testing for it first also keeps arg[0] from being asked of an empty
        // string. After "--" everything is an input, even "-v".
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        // One option with its value (attached, or the next argument).
        // Returns false when the program is to stop at once (--help,
        // --version).
        auto apply = [&](const OptionEntry &option, const std::string &name,
                         const std::optional<std::string> &attached) {
            // An empty placeholder marks a flag. Only the long form can reach the error below, as
            // in "--force=yes": the short form never attaches a value to a flag.
            if (option.value.empty()) {
                if (attached) throw UsageError("option " + name + " takes no value");
                // Tested before the setter is called, because help and version have none.
                if (option.action == Action::kHelp) {
                    command.what = CommandLine::What::kHelp;
                    return false;
                }
                if (option.action == Action::kVersion) {
                    command.what = CommandLine::What::kVersion;
                    return false;
                }
                option.apply(options, std::string());
                return true;
            }
            if (attached) {
                // An attached value may be empty, as in "--output=", which differs from no value
                // at all: the setter gets the empty text and the next argument is left alone. The
                // checks after the loop refuse it for -o and -d.
                option.apply(options, *attached);
            } else {
                if (i + 1 >= argc) throw UsageError("option " + name + " needs a value");
                // Moves the loop's own index, captured by reference, so the value is not read
                // again as an argument. It is taken whatever it looks like: "-o -" names standard
                // output, and "-o -f" names a file "-f" rather than setting --force.
                option.apply(options, argv[++i]);
            }
            return true;
        };

        if (arg.starts_with("--")) {
            std::optional<std::string> attached;
            // Splits at the first equals sign only, so a value may hold others: "--output=a=b.jpg"
            // gives "a=b.jpg".
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                attached = arg.substr(equals + 1);
                arg.resize(equals);
            }
            const OptionEntry *option = FindOption(arg);
            // Quotes argv[i] because arg has lost its value by now. The index has not moved yet,
            // so this is still the argument as it was typed.
            if (option == nullptr) throw UsageError("unknown option " + std::string(argv[i]));
            if (!apply(*option, arg, attached)) return command;
            continue;
        }
        // A long option given one dash (-quality 80) would otherwise read
        // as short ones (-q uality), and -force would write to "rce".
        if (arg.size() > 2) {
            const std::string word = arg.substr(0, arg.find('='));
            // word still has its one dash, so one more makes the long spelling: "-force" is looked
            // up as "--force" and "-quality=80" as "--quality". Aliases are caught as well. Since
            // this comes before the short options are read, nothing has been applied from the word
            // when it throws.
            if (FindOption("-" + word) != nullptr) {
                std::string message = "unknown option " + word;
                message += " (did you mean -" + word + "?)";
                throw UsageError(message);
            }
        }
        // Short options: flags in a row, and the first that takes a value
        // takes the rest of the word (-fq80) or the next argument.
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const std::string name = {'-', arg[at]};
            const OptionEntry *option = FindOption(name);
            if (option == nullptr) {
                // The whole word is quoted only when it holds more than the one letter, where it
                // helps to find the mistake.
                throw UsageError("unknown option " + name +
                                 (arg.size() > 2 ? " in " + arg : std::string()));
            }
            const bool takesValue = !option->value.empty();
            std::optional<std::string> attached;
            // Left unset when the letter ends the word, which tells apply to use the next
            // argument; an empty attached value would be taken as the value itself.
            if (takesValue && at + 1 < arg.size()) attached = arg.substr(at + 1);
            if (!apply(*option, name, attached)) return command;
            // The rest of the word was the value, or there was none left; going on would read its
            // characters as options.
            if (takesValue) break;
        }
    }
    // From here on the checks look at the finished options, and the first that fails decides the
    // message.
    if (options.inputs.empty()) throw UsageError("no input files");
    // Reached by "-o ''" or "--output=". The option was given, so it must not pass for an absent
    // one.
    if (options.output && options.output->empty()) {
        throw UsageError("-o names no file (its value is empty)");
    }
    if (options.directory && options.directory->empty()) {
        throw UsageError("-d names no folder (its value is empty)");
    }
    if (options.output && options.directory) throw UsageError("-o and -d exclude each other");
    if (options.output && options.outputPattern) {
        throw UsageError("-o and --output-pattern exclude each other");
    }
    // Any "-" among the inputs counts, also one that came after "--", since both are stored alike.
    // The pattern is built from the input's folder and name, and standard input has neither.
    if (options.outputPattern &&
        std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end()) {
        throw UsageError("standard input has no name for --output-pattern (use -o)");
    }
    if (options.quiet && options.verbose) throw UsageError("-v and --quiet exclude each other");
    // Without this, several inputs would all aim at the one file that -o names. It comes after the
    // test of -o against -d, so its advice to use -d is given only when -d is absent.
    if (options.output && options.inputs.size() > 1) {
        throw UsageError("-o names one output, but there are " +
                         std::to_string(options.inputs.size()) + " inputs (use -d)");
    }
    // The first read takes standard input to its end, which would leave nothing for a second one.
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1) {
        throw UsageError("standard input (-) can be read only once");
    }
    // Only -d makes this an error: without -o and -d, the JPEG of standard input goes to standard
    // output and needs no name.
    if (options.directory &&
        std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end()) {
        throw UsageError("standard input has no name to use in the folder (use -o)");
    }
    return command;
}

}  // namespace rjtool
