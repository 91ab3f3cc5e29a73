// Shared pieces of the image decoders: the library's raster layout, the
// choice of decoder and the file mapping.

#include "image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace rjtool {

std::uint64_t RowStride(std::uint32_t width, std::uint32_t bitsPerPixel) {
    return (std::uint64_t{width} * bitsPerPixel + 31) / 32 * 4;
}

std::uint64_t PixelBytesNeeded(std::uint32_t width, std::uint32_t height,
                               std::uint32_t bitsPerPixel) {
    if (width == 0 || height == 0) return 0;
    const std::uint64_t rowBytes = (std::uint64_t{width} * bitsPerPixel + 7) / 8;
    return std::uint64_t{height - 1} * RowStride(width, bitsPerPixel) + rowBytes;
}

std::uint8_t *AllocateRaster(SourceImage &image, std::uint32_t width, std::uint32_t height,
                             std::uint16_t bitsPerPixel, std::uint8_t colorOrder) {
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        throw InputError("image size " + std::to_string(width) + " x " + std::to_string(height) +
                         " is outside 1..65535");
    }
    // Whole rows, padding after the top row included, so that RowAddress
    // can hand out full-stride rows.
    const std::uint64_t bytes = RowStride(width, bitsPerPixel) * height;
    if (bytes > std::numeric_limits<std::uint32_t>::max()) {
        throw InputError("image of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels needs " + std::to_string(bytes) +
                         " bytes of raster, more than the encoder's 4 GiB limit");
    }
    image.converted.assign(static_cast<std::size_t>(bytes), 0);
    image.pixels = image.converted.data();
    image.size = static_cast<std::uint32_t>(bytes);
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bitsPerPixel;
    image.colorOrder = colorOrder;
    image.direct = false;
    return image.converted.data();
}

std::uint8_t *RowAddress(SourceImage &image, std::uint32_t yFromTop) {
    const std::uint64_t stride = RowStride(image.width, image.bitsPerPixel);
    return image.converted.data() + (image.height - 1 - yFromTop) * stride;
}

SourceImage DecodeImage(std::span<const std::uint8_t> file) {
    static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.empty()) throw InputError("the file is empty");
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return DecodeBmp(file);
    if (file.size() >= 2 && file[0] == 'P' && file[1] >= '1' && file[1] <= '7') {
        return DecodePnm(file);
    }
    if (file.size() >= sizeof kPngSignature &&
        std::memcmp(file.data(), kPngSignature, sizeof kPngSignature) == 0) {
        return DecodePng(file);
    }
    std::string start;
    for (std::size_t i = 0; i < file.size() && i < 4; ++i) {
        char hex[4];
        (void)std::snprintf(hex, sizeof hex, "%s%02x", i == 0 ? "" : " ", file[i]);
        start += hex;
    }
    throw InputError("not a BMP, PGM/PPM or PNG file (it starts with bytes " + start + ")");
}

MappedFile::MappedFile(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError(std::string("cannot open: ") + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw InputError(std::string("cannot read: ") + std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw InputError(S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file");
    }
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ > 0) {
        void *mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            throw InputError(std::string("cannot map the file: ") + std::strerror(error));
        }
        mapping_ = mapping;
        data_ = static_cast<const std::uint8_t *>(mapping);
    }
    ::close(fd);
}

MappedFile::~MappedFile() {
    if (mapping_ != nullptr) ::munmap(mapping_, size_);
}

}  // namespace rjtool
