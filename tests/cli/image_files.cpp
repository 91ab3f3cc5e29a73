#include "image_files.h"

#include <zlib.h>

#include <string>

namespace rjtooltest {

Bytes MakeBmp(const BmpLayout &layout) {
    const std::uint32_t rows =
        static_cast<std::uint32_t>(layout.height < 0 ? -layout.height : layout.height);
    const std::uint32_t stride =
        (static_cast<std::uint32_t>(layout.width) * layout.bitsPerPixel + 31) / 32 * 4;
    const bool masksAfterHeader = layout.headerSize == 40 && layout.compression == 3;
    const std::uint32_t entrySize = layout.headerSize == 12 ? 3 : 4;
    const std::uint32_t offset = 14 + layout.headerSize + (masksAfterHeader ? 12 : 0) +
                                 static_cast<std::uint32_t>(layout.palette.size()) * entrySize;

    Bytes file{'B', 'M'};
    Put32(file, offset + stride * rows);
    Put32(file, 0);
    Put32(file, offset);
    Put32(file, layout.headerSize);
    if (layout.headerSize == 12) {
        Put16(file, static_cast<std::uint32_t>(layout.width));
        Put16(file, static_cast<std::uint32_t>(layout.height));
        Put16(file, 1);
        Put16(file, layout.bitsPerPixel);
    } else {
        Put32(file, static_cast<std::uint32_t>(layout.width));
        Put32(file, static_cast<std::uint32_t>(layout.height));
        Put16(file, 1);
        Put16(file, layout.bitsPerPixel);
        Put32(file, layout.compression);
        Put32(file, stride * rows);
        // No density: the command's JPEG then equals a direct library call.
        Put32(file, 0);
        Put32(file, 0);
        Put32(file, layout.colorsUsed);
        Put32(file, 0);
        if (layout.headerSize >= 52) {
            for (std::uint32_t mask : layout.masks)
                Put32(file, mask);
        }
        file.resize(14 + layout.headerSize, 0);
        if (masksAfterHeader) {
            for (std::uint32_t mask : layout.masks)
                Put32(file, mask);
        }
    }
    for (const Rgb &c : layout.palette) {
        file.push_back(c.b);
        file.push_back(c.g);
        file.push_back(c.r);
        if (entrySize == 4) file.push_back(0);
    }
    for (std::uint32_t i = 0; i < rows; ++i) {
        const Bytes &row = layout.rows[layout.height < 0 ? i : rows - 1 - i];
        Bytes padded = row;
        padded.resize(stride, 0x5A);  // junk in the padding, which nobody may read
        file.insert(file.end(), padded.begin(), padded.end());
    }
    return file;
}

void Poke16(Bytes &file, std::size_t offset, std::uint32_t value) {
    file.at(offset) = static_cast<std::uint8_t>(value);
    file.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void Poke32(Bytes &file, std::size_t offset, std::uint32_t value) {
    Poke16(file, offset, value & 0xFFFF);
    Poke16(file, offset + 2, value >> 16);
}

Picture ColourPicture(std::uint32_t width, std::uint32_t height) {
    Picture p{width, height, false, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            p.pixels.push_back({static_cast<std::uint8_t>(x * 19 + y * 3),
                                static_cast<std::uint8_t>(255 - y * 23),
                                static_cast<std::uint8_t>((x * y * 37 + 11) & 0xFF)});
        }
    }
    return p;
}

Picture GreyPicture(std::uint32_t width, std::uint32_t height) {
    Picture p{width, height, true, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto v = static_cast<std::uint8_t>(x * 20 + y * 9);
            p.pixels.push_back({v, v, v});
        }
    }
    return p;
}

Bytes MakePnm(const std::string &header, const Bytes &samples) {
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), samples.begin(), samples.end());
    return file;
}

Bytes WithPngSize(Bytes png, std::uint32_t width, std::uint32_t height) {
    // Signature (8), IHDR length (4) and type (4), then width and height.
    auto putBig = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    putBig(16, width);
    putBig(20, height);
    const uLong crc = crc32(0L, png.data() + 12, 17);  // type and 13 data bytes
    putBig(29, static_cast<std::uint32_t>(crc));
    return png;
}

}  // namespace rjtooltest
