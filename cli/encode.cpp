// The encode step: rows to JPEG bytes through Jpeg_BandBegin and
// Jpeg_BandWrite.

#include "encode.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include "jpeg_metadata.h"
#include "status_text.h"

namespace rjtool {
namespace {

// Rows in a band: about this many bytes of them, a whole number of MCU rows.
// Small enough to stay in the caches between the decoder's writes and the
// encoder's reads, large enough that the calls cost nothing.
constexpr std::uint64_t kBandBytes = std::uint64_t{256} << 10;

// SOI (2 bytes) and the JFIF APP0 segment (18): the prefix the metadata
// goes into.
constexpr std::size_t kPrefixBytes = 20;

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

bool ProfileFitsComponents(std::span<const std::uint8_t> profile, unsigned components) {
    // The colour space signature sits at bytes 16-19 of the profile header;
    // a profile too short to hold it is passed on as it is.
    if (profile.size() < 20) return true;
    const char *space = reinterpret_cast<const char *>(profile.data() + 16);
    if (components == 1) return std::memcmp(space, "GRAY", 4) == 0;
    return std::memcmp(space, "RGB ", 4) == 0;
}

JpegStreamSink::JpegStreamSink(const EncodeSettings &settings, MemoryBudget &budget, Opener open)
    : settings_(settings), budget_(budget), open_(std::move(open)) {}

JpegStreamSink::~JpegStreamSink() {
    budget_.Release(reserved_);
}

// The picture's description, and the metadata the JPEG is to carry.
void JpegStreamSink::TakeInfo(SourceImage &&info) {
    info_ = std::move(info);
    for (std::string &warning : info_.warnings)
        warnings_.push_back(std::move(warning));
    info_.warnings.clear();
    const unsigned components = info_.bitsPerPixel == 8 ? 1 : 3;
    density_ = settings_.density ? settings_.density : info_.density;
    if (!settings_.strip && !info_.iccProfile.empty()) {
        if (info_.iccProfile.size() > kMaxIccBytes) {
            warnings_.push_back("the ICC profile of " + std::to_string(info_.iccProfile.size()) +
                                " bytes is longer than the " + std::to_string(kMaxIccBytes) +
                                " bytes that JPEG's 255 APP2 segments can carry: left out (--strip "
                                "leaves every profile out)");
        } else if (!ProfileFitsComponents(info_.iccProfile, components)) {
            notes_.push_back(std::string("the ICC profile is for another colour space than the ") +
                             (components == 1 ? "grey" : "colour") + " JPEG's: left out");
        } else {
            icc_ = info_.iccProfile;
        }
    }
    info_.iccProfile = {};
    if (!settings_.strip && !info_.exif.empty()) {
        if (info_.exif.size() > kMaxExifBytes) {
            warnings_.push_back("the EXIF data of " + std::to_string(info_.exif.size()) +
                                " bytes is longer than the " + std::to_string(kMaxExifBytes) +
                                " bytes one APP1 segment can carry: left out (--strip "
                                "leaves EXIF out)");
        } else {
            exif_ = std::move(info_.exif);
        }
    }
    if (!settings_.strip && !info_.exifProblem.empty()) {
        std::string text = "EXIF left out: " + info_.exifProblem;
        if (info_.exifTooLarge) {
            warnings_.push_back(std::move(text) + " (--strip leaves EXIF out)");
        } else {
            notes_.push_back(std::move(text));
        }
    }
    info_.exif = {};
}

void JpegStreamSink::BeginEncoded(SourceImage &&info) {
    TakeInfo(std::move(info));
    if (!settings_.measure) output_ = open_(info_);
}

void JpegStreamSink::WriteEncoded(std::span<const std::uint8_t> bytes) {
    Emit(bytes.data(), bytes.size());
}

void JpegStreamSink::FinishEncoded(double encodeMs) {
    encodeMs_ = encodeMs;
    finished_ = true;
}

JpegEncodeParam ParamFor(const SourceImage &info, const EncodeSettings &settings) {
    JpegEncodeParam param{};
    param.width = info.width;
    param.height = info.height;
    param.bitsPerPixel = info.bitsPerPixel;
    param.quality = settings.quality;
    param.subsampling = settings.subsampling;
    param.colorOrder = info.colorOrder;
    return param;
}

void JpegStreamSink::Begin(SourceImage &&info) {
    TakeInfo(std::move(info));
    JpegEncodeParam param = ParamFor(info_, settings_);
    stride_ = RowStride(info_.width, info_.bitsPerPixel);
    mcuRows_ = JPEG_MCU_HEIGHT_(info_.bitsPerPixel, settings_.subsampling);
    const std::uint64_t rows =
        std::max<std::uint64_t>(1, kBandBytes / std::max<std::uint64_t>(1, stride_));
    const std::uint64_t picture =
        (std::uint64_t{info_.height} + mcuRows_ - 1) / mcuRows_ * mcuRows_;
    bandRows_ = static_cast<std::uint32_t>(
        std::min(picture, std::max<std::uint64_t>(mcuRows_, rows / mcuRows_ * mcuRows_)));

    // The headers: a few hundred bytes.
    std::uint8_t headers[2048];
    param.dstData = headers;
    param.dstSize = sizeof headers;
    const std::uint8_t mode = settings_.measure ? JPEG_MODE_MEASURE : JPEG_MODE_ENCODE;
    const std::uint16_t status = Jpeg_BandBegin(&encoder_, &param, mode);
    if (status != 0) {
        throw EncoderError(
            "the encoder rejected the " + info_.format + " image: " + DescribeStatus(status),
            status);
    }
    const std::uint64_t outBytes = Jpeg_BandBound(&encoder_, bandRows_);
    budget_.Reserve(outBytes, "the JPEG bytes of a band of " + std::to_string(bandRows_) + " rows");
    reserved_ += outBytes;
    out_.resize(static_cast<std::size_t>(outBytes));

    if (!settings_.measure) output_ = open_(info_);
    if (settings_.measure) {
        // The headers were counted; the density changes no size, and the
        // profile adds its APP2 segments, each with marker, length, name,
        // sequence number and count.
        const std::size_t chunks = (icc_.size() + kIccChunkBytes - 1) / kIccChunkBytes;
        bytes_ += param.dstSize + icc_.size() + chunks * (2 + 2 + 12 + 2);
        if (!exif_.empty()) bytes_ += 2 + 2 + 6 + exif_.size();
        prefixDone_ = true;
        return;
    }
    Emit(headers, param.dstSize);
}

void JpegStreamSink::Emit(const std::uint8_t *data, std::size_t size) {
    if (settings_.measure) {
        bytes_ += size;
        return;
    }
    std::span<const std::uint8_t> bytes(data, size);
    std::vector<std::uint8_t> withMetadata;
    if (!prefixDone_) {
        prefix_.insert(prefix_.end(), bytes.begin(), bytes.end());
        if (prefix_.size() < kPrefixBytes) return;
        if (density_ || !icc_.empty() || !exif_.empty()) {
            const std::uint64_t held = prefix_.size() + icc_.size() + exif_.size() + 65536;
            budget_.Reserve(held, "the JPEG's metadata");
            reserved_ += held;
            withMetadata = ApplyJpegMetadata(prefix_, density_, icc_, exif_);
            bytes = withMetadata;
        } else {
            bytes = prefix_;
        }
        prefixDone_ = true;
    }
    if (settings_.capture != nullptr) {
        budget_.Reserve(bytes.size(), "the JPEG, held to be rewritten");
        reserved_ += bytes.size();
        settings_.capture->insert(settings_.capture->end(), bytes.begin(), bytes.end());
    } else if (output_->buffered()) {
        // The whole JPEG is held until it is complete.
        budget_.Reserve(bytes.size(), "the JPEG, held until it is complete");
        reserved_ += bytes.size();
    }
    if (settings_.capture == nullptr) output_->Write(bytes);
    bytes_ += bytes.size();
    if (!prefix_.empty()) {
        prefix_.clear();
        prefix_.shrink_to_fit();
    }
}

void JpegStreamSink::Encode(const std::uint8_t *top, std::ptrdiff_t stride, std::uint32_t count) {
    std::uint64_t room = Jpeg_BandBound(&encoder_, count);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (room > out_.size()) {
            budget_.Reserve(room - out_.size(), "the JPEG bytes of a band");
            reserved_ += room - out_.size();
            out_.resize(static_cast<std::size_t>(room));
        }
        auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, UINT32_MAX));
        const std::uint16_t status = Jpeg_BandWrite(
            &encoder_, top, static_cast<std::int32_t>(stride), count, out_.data(), &size);
        if (status == 0) {
            encodeMs_ += Milliseconds(std::chrono::steady_clock::now() - start);
            encoded_ += count;
            Emit(out_.data(), size);
            return;
        }
        // The bound is proven, so the room never runs short; were it to, the
        // encoder is as it was before the call, and more room is tried.
        if ((status & JPEG_ERR_OVERRUN) == 0 || room >= UINT32_MAX) {
            throw EncoderError(
                "the encoder failed on the " + info_.format + " image: " + DescribeStatus(status),
                status);
        }
        room = std::min<std::uint64_t>(2 * room, UINT32_MAX);
    }
}

void JpegStreamSink::FlushBand() {
    if (pending_ == 0) return;
    Encode(band_.data(), static_cast<std::ptrdiff_t>(stride_), pending_);
    pending_ = 0;
}

// The band's rows, for a decoder that converts rows (or hands over fewer
// than an MCU row): allocated at the first need, so that rows handed over
// where they lie take no band at all.
std::uint8_t *JpegStreamSink::BandRow(std::uint32_t row) {
    if (band_.empty()) {
        const std::uint64_t bandBytes = std::uint64_t{bandRows_} * stride_;
        budget_.Reserve(bandBytes, "a band of " + std::to_string(bandRows_) + " rows");
        reserved_ += bandBytes;
        band_.assign(static_cast<std::size_t>(bandBytes), 0);
    }
    return band_.data() + std::size_t{row} * stride_;
}

std::uint8_t *JpegStreamSink::NextRow() {
    if (encoded_ + pending_ >= info_.height)
        throw std::logic_error("more rows than the picture has");
    if (pending_ == bandRows_) FlushBand();
    return BandRow(pending_++);
}

std::uint8_t *JpegStreamSink::NextRows(std::uint32_t *count) {
    std::uint8_t *first = NextRow();
    // The rest of the band, and no more rows than the picture has left.
    const std::uint32_t more =
        std::min({*count - 1, bandRows_ - pending_, info_.height - encoded_ - pending_});
    pending_ += more;
    *count = more + 1;
    return first;
}

void JpegStreamSink::PutRows(const std::uint8_t *top, std::ptrdiff_t stride, std::uint32_t count) {
    if (count > info_.height - encoded_ - pending_) {
        throw std::logic_error("more rows than the picture has");
    }
    const std::size_t rowBytes = (std::size_t{info_.width} * info_.bitsPerPixel + 7) / 8;
    while (count > 0) {
        if (pending_ == bandRows_) FlushBand();
        if (pending_ == 0) {
            // Whole MCU rows (or the rest of the picture) go to the encoder
            // where they are.
            const bool last = encoded_ + count == info_.height;
            const std::uint32_t direct = last ? count : count / mcuRows_ * mcuRows_;
            if (direct > 0) {
                Encode(top, stride, direct);
                top += static_cast<std::ptrdiff_t>(direct) * stride;
                count -= direct;
                continue;
            }
        }
        std::memcpy(BandRow(pending_), top, rowBytes);
        ++pending_;
        top += stride;
        --count;
    }
}

void JpegStreamSink::Finish() {
    FlushBand();
    if (encoded_ != info_.height) throw std::logic_error("fewer rows than the picture has");
    finished_ = true;
}

}  // namespace rjtool
