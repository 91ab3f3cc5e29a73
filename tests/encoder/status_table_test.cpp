// The public table of status words against the library: every word a call
// returns is listed, and every listed word is returned by some call, so the
// table can neither miss a failure nor name one that no longer happens.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/encoder.h"
#include "core/status.h"
#include "encoder/plan.h"
#include "encoder/setup.h"
#include "rasterjpeg.h"
#include "stream/stream.h"
#include "support/test_images.h"

namespace {

std::string Hex(std::uint16_t word) {
    char text[8];
    (void)std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
    return text;
}

// Every failing word of a set of calls that between them fail in every way:
// each refused parameter, every output capacity short of a colour and of a
// grey image, sources cut at every row of both, and a job of another
// version.
std::set<std::uint16_t> WordsTheLibraryReturns() {
    std::set<std::uint16_t> words;
    const auto call = [&words](JpegEncodeParam p, std::uint8_t mode) {
        const std::uint16_t word = Jpeg_EncodeStart(&p, mode);
        if (word != 0) words.insert(word);
    };
    words.insert(Jpeg_EncodeStart(nullptr, JPEG_MODE_ENCODE));
    for (const std::uint16_t bpp : {8, 24}) {
        const rjtest::SourceImage src =
            rjtest::MakeSource(21, 18, bpp, JPEG_COLOR_BGR, rjtest::NoisyPicture(3));
        JpegEncodeParam whole = rjtest::ParamFor(src, JPEG_SUBSAMPLE_H2V2, 75);
        std::vector<std::uint8_t> out(1 << 16);
        whole.dstData = out.data();
        whole.dstSize = static_cast<std::uint32_t>(out.size());
        EXPECT_EQ(Jpeg_EncodeStart(&whole, JPEG_MODE_ENCODE), 0);
        const std::uint32_t length = whole.dstSize;
        for (std::uint32_t capacity = 0; capacity < length; ++capacity) {
            JpegEncodeParam p = rjtest::ParamFor(src, JPEG_SUBSAMPLE_H2V2, 75);
            p.dstData = out.data();
            p.dstSize = capacity;
            call(p, JPEG_MODE_ENCODE);
        }
        for (std::uint32_t cut = 0; cut <= src.bytes.size(); cut += src.stride) {
            JpegEncodeParam p = rjtest::ParamFor(src, JPEG_SUBSAMPLE_H2V2, 75);
            p.srcSize = static_cast<std::uint32_t>(src.bytes.size()) - cut;
            call(p, JPEG_MODE_MEASURE);
        }
        JpegEncodeParam p = rjtest::ParamFor(src, JPEG_SUBSAMPLE_H2V2, 75);
        p.width = 0;
        call(p, JPEG_MODE_MEASURE);
        p = rjtest::ParamFor(src, JPEG_SUBSAMPLE_H2V2, 0);
        call(p, JPEG_MODE_MEASURE);
        p = rjtest::ParamFor(src, JPEG_SUBSAMPLE_H2V2, 75);
        call(p, 2);
        p.bitsPerPixel = 12;
        call(p, JPEG_MODE_MEASURE);
    }
    // The band encoder: its refusals, and a band with too little room.
    {
        const rjtest::SourceImage src =
            rjtest::MakeSource(16, 24, 24, JPEG_COLOR_BGR, rjtest::NoisyPicture(4));
        JpegEncodeParam p = rjtest::ParamFor(src, JPEG_SUBSAMPLE_H2V2, 75);
        std::vector<std::uint8_t> out(1 << 16);
        const std::uint8_t *top = src.bytes.data() + std::size_t{src.height - 1} * src.stride;
        const auto stride = -static_cast<std::int32_t>(src.stride);
        JpegBandEncoder enc;
        const auto write = [&](JpegBandEncoder *e, const std::uint8_t *rows, std::int32_t step,
                               std::uint32_t count, std::uint32_t room) {
            std::uint32_t size = room;
            const std::uint16_t word = Jpeg_BandWrite(e, rows, step, count, out.data(), &size);
            if (word != 0) words.insert(word);
        };
        words.insert(Jpeg_BandBegin(nullptr, &p, JPEG_MODE_ENCODE));
        std::memset(&enc, 0, sizeof enc);
        write(&enc, top, stride, 16, 4096);
        p.dstData = out.data();
        p.dstSize = static_cast<std::uint32_t>(out.size());
        EXPECT_EQ(Jpeg_BandBegin(&enc, &p, JPEG_MODE_ENCODE), 0);
        write(&enc, top, stride, 25, 4096);
        write(&enc, top, stride, 8, 4096);
        write(&enc, top, INT32_MIN, 16, 4096);
        write(&enc, top, stride, 16, 1);
    }
    // The job's version is the set-up's own check, below the entry point.
    JpegEncodeParam param{};
    param.width = 8;
    param.height = 8;
    param.bitsPerPixel = 8;
    param.quality = 75;
    JpegEncoder enc{};
    EXPECT_EQ(Jpeg_PlanEncoder(&param, JPEG_CPU_PLAIN, &enc), 0);
    JpegStream input{};
    JpegStream output{};
    Jpeg_InitMemoryStream(&input, 0, nullptr);
    Jpeg_InitCountingStream(&output);
    enc.input = &input;
    enc.output = &output;
    const JpegJob job{2, 0, 0};
    JpegStatusWord = JPEG_ERR_BASE;
    EXPECT_EQ(Jpeg_SetupEncoder(&job, &enc), 0U);
    words.insert(JpegStatusWord);
    return words;
}

TEST(StatusTable, ListsExactlyTheWordsTheLibraryReturns) {
    const std::set<std::uint16_t> listed(std::begin(kJpegStatusWords), std::end(kJpegStatusWords));
    const std::set<std::uint16_t> returned = WordsTheLibraryReturns();
    for (const std::uint16_t word : returned)
        EXPECT_TRUE(listed.count(word) == 1) << Hex(word) << " is returned but not listed";
    for (const std::uint16_t word : listed)
        EXPECT_TRUE(returned.count(word) == 1) << Hex(word) << " is listed but never returned";
}

// Every entry names its step and says what it means; the cause is "overrun"
// exactly when the word carries the overrun code.
TEST(StatusTable, EveryEntryIsNamed) {
    struct Entry {
        std::uint16_t word;
        std::string step, cause, meaning;
    };
    const Entry entries[] = {
#define ENTRY_OF(word, step, cause, meaning) {word, step, cause, meaning},
        JPEG_STATUS_WORDS(ENTRY_OF)
#undef ENTRY_OF
    };
    for (const Entry &e : entries) {
        SCOPED_TRACE(Hex(e.word));
        EXPECT_FALSE(e.step.empty());
        EXPECT_FALSE(e.meaning.empty());
        const bool overrun = (e.word & 0x000F) == JPEG_ERR_OVERRUN;
        EXPECT_EQ(e.cause, overrun ? "overrun" : "");
    }
}

}  // namespace
