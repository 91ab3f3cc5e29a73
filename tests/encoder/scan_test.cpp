// The scan's MCU loop hands the entropy coder several MCUs per call, read
// ahead of the coding. Its results must still be those of coding each MCU
// as soon as it is read: when a read fails, the MCUs read before it are
// coded first, and when the coder then fails on them the status word is the
// coder's alone, without the code of a read that would never have been made.
// Stub slots make the read and the coder fail where the case says.
#include "encoder/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/encoder.h"
#include "core/mcu_buffer.h"
#include "core/status.h"
#include "rasterjpeg.h"
#include "stream/stream.h"

namespace {

struct Slots {
    std::uint32_t failingRead;         // the MCU whose read fails
    bool coderFails;                   // the coder refuses its first call
    std::vector<std::uint32_t> coded;  // blocks handed to each coder call
};

// The stubs are plain function pointers, so they find the case here.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
Slots *current = nullptr;

std::uint32_t ReadStub(JpegEncoder * /*enc*/, std::uint32_t mcuIndex, JpegMcuBuffer * /*mcu*/) {
    if (mcuIndex != current->failingRead) return 1;
    Jpeg_RaiseStatus(JPEG_ERR_OVERRUN);  // as a colour reader that runs out
    return 0;
}

void TransformStub(const JpegQuantTable * /*table*/, const std::uint8_t * /*samples*/,
                   std::int16_t *quantised) {
    for (int i = 0; i < 64; ++i)
        quantised[i] = 0;
}

void TransformPairStub(const JpegQuantTable *const * /*tables*/, const std::uint8_t * /*first*/,
                       const std::uint8_t * /*second*/, std::int16_t *quantised) {
    for (int i = 0; i < 128; ++i)
        quantised[i] = 0;
}

std::uint32_t CodeStub(JpegEncoder * /*enc*/, const std::int16_t * /*blocks*/,
                       const std::uint8_t * /*componentOf*/, std::uint32_t count) {
    current->coded.push_back(count);
    return current->coderFails ? 0U : 1U;  // a refusal raises no code
}

TEST(Scan, AFailedReadComesAfterTheMcusReadBeforeIt) {
    struct Case {
        const char *what;
        bool coderFails;
        std::uint16_t word;
    };
    constexpr Case kCases[] = {
        {"the coder fails on the MCU read first", true, JPEG_ERR_BASE},
        {"the coder codes it, then the read fails", false, JPEG_ERR_BASE | JPEG_ERR_OVERRUN},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        // A grey image of four 8x8 MCUs, all of which one coder call takes;
        // the second read fails.
        Slots slots{1, c.coderFails, {}};
        current = &slots;
        std::uint8_t bytes[64] = {};
        JpegStream output{};
        Jpeg_InitMemoryStream(&output, sizeof bytes, bytes);
        JpegEncoder enc{};
        enc.componentCount = 1;
        enc.components[0].hSamp = 1;
        enc.components[0].vSamp = 1;
        enc.mcuCount = 4;
        enc.flags = JPEG_FLAG_WRITE;
        enc.output = &output;
        enc.readMcu = ReadStub;
        enc.transformBlock = TransformStub;
        enc.transformPair = TransformPairStub;
        enc.codeMcu[0] = CodeStub;
        enc.codeMcu[1] = CodeStub;

        JpegStatusWord = JPEG_ERR_BASE;
        EXPECT_EQ(Jpeg_EncodeMcus(&enc), 0U);
        EXPECT_EQ(JpegStatusWord, c.word);
        EXPECT_EQ(slots.coded, std::vector<std::uint32_t>{1}) << "only the MCU read before";
        current = nullptr;
    }
}

}  // namespace
