// Runs the DLL cases against the Linux build of the library and writes what
// each call returned, one line per case, for dll_test to compare under Wine.
// Every case also names the word it must return; a case whose word differs
// fails here already, so that the Windows side never compares against a
// wrong expectation.
//   write_expectations <output file>
#include <cstdio>

#include "windows/dll_cases.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        (void)std::fprintf(stderr, "usage: %s <expectations file>\n", argv[0]);
        return 2;
    }
    std::FILE *out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    int failed = 0;
    int count = 0;
    for (const rjwin::DllCase &c : rjwin::AllCases()) {
        const rjwin::CallResult r = rjwin::RunCase(Jpeg_EncodeStart, c);
        ++count;
        if (r.word != c.expectWord) {
            (void)std::fprintf(stderr, "%s: returned 0x%04x, expected 0x%04x\n", c.name,
                               static_cast<unsigned>(r.word), static_cast<unsigned>(c.expectWord));
            ++failed;
        }
        const std::string line = rjwin::FormatResult(c.name, r);
        if (std::fprintf(out, "%s\n", line.c_str()) < 0) {
            std::perror(argv[1]);
            (void)std::fclose(out);
            return 2;
        }
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    std::printf("write_expectations: %d cases written to %s, %d with a wrong word\n", count,
                argv[1], failed);
    return failed == 0 ? 0 : 1;
}
