// Lossless rewriting of the library's stream through libjpeg-turbo's
// coefficient interface (jpeg_read_coefficients, jpeg_write_coefficients).
//
// libjpeg reports a fatal error by calling error_exit, which must not
// return: here it jumps back to the step that called libjpeg. The steps
// that set a jump point hold no object with a destructor, and the
// callbacks jump only once their own C++ work (a buffer that may throw) is
// over, so nothing is skipped that needs unwinding.

#include "transcode.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "errors.h"
#include "image.h"

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace rjtool {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
    auto *manager = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);  // NOLINT(cert-err52-cpp): libjpeg's error exit
}

// Warnings (a corrupt stream is an error here anyway) are not printed.
void OnMessage(j_common_ptr /*cinfo*/, int /*level*/) {}

void InitErrors(ErrorManager &manager) {
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = OnError;
    manager.pub.emit_message = OnMessage;
    manager.message[0] = '\0';
}

// The output: a buffer that doubles when full, each growth reserved in the
// budget first.
struct Destination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t> *bytes;
    MemoryBudget *budget;
    std::uint64_t reserved;  // the buffer's size, counted in the budget
    bool overBudget;
    bool outOfMemory;
};

void InitDestination(j_compress_ptr cinfo) {
    auto *destination = reinterpret_cast<Destination *>(cinfo->dest);
    destination->pub.next_output_byte = destination->bytes->data();
    destination->pub.free_in_buffer = destination->bytes->size();
}

boolean GrowDestination(j_compress_ptr cinfo) {
    auto *destination = reinterpret_cast<Destination *>(cinfo->dest);
    std::vector<std::uint8_t> &bytes = *destination->bytes;
    const std::size_t used = bytes.size();
    bool grown = false;
    if (!destination->budget->TryReserve(used)) {
        destination->overBudget = true;
    } else {
        destination->reserved += used;
        try {
            bytes.resize(2 * used);
            grown = true;
        } catch (const std::bad_alloc &) {
            destination->outOfMemory = true;
        }
    }
    // Out of every try block: the jump leaves nothing to unwind.
    if (!grown) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    destination->pub.next_output_byte = bytes.data() + used;
    destination->pub.free_in_buffer = bytes.size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto *destination = reinterpret_cast<Destination *>(cinfo->dest);
    destination->bytes->resize(destination->bytes->size() - destination->pub.free_in_buffer);
}

// The two libjpeg objects of one transcoding, destroyed together.
class Transcoder {
  public:
    Transcoder() {
        std::memset(&in_, 0, sizeof in_);
        std::memset(&out_, 0, sizeof out_);
        InitErrors(inErrors_);
        InitErrors(outErrors_);
        in_.err = &inErrors_.pub;
        out_.err = &outErrors_.pub;
    }
    ~Transcoder() {
        // Safe on objects never created: their memory manager is null.
        jpeg_destroy_compress(&out_);
        jpeg_destroy_decompress(&in_);
    }
    Transcoder(const Transcoder &) = delete;
    Transcoder &operator=(const Transcoder &) = delete;
    Transcoder(Transcoder &&) = delete;
    Transcoder &operator=(Transcoder &&) = delete;

    // Reads the stream's headers; false with message() on an error.
    bool ReadHeader(std::span<const std::uint8_t> jpeg) {
        if (setjmp(inErrors_.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
        jpeg_create_decompress(&in_);
        jpeg_mem_src(&in_, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        // Every application segment but the JFIF header, which the writer
        // makes again from the same fields, and comments: the colour
        // profile and whatever else the command put in travel along.
        for (int marker = JPEG_APP0 + 1; marker <= JPEG_APP0 + 15; ++marker)
            jpeg_save_markers(&in_, marker, 0xFFFF);
        jpeg_save_markers(&in_, JPEG_COM, 0xFFFF);
        if (jpeg_read_header(&in_, TRUE) != JPEG_HEADER_OK) ERREXIT(&in_, JERR_NO_IMAGE);
        return true;
    }

    // The bytes jpeg_read_coefficients takes for the whole image: each
    // component's blocks, padded to whole MCUs, 64 coefficients of 2 bytes.
    [[nodiscard]] std::uint64_t CoefficientBytes() const {
        std::uint64_t bytes = 0;
        const int maxH = in_.max_h_samp_factor;
        const int maxV = in_.max_v_samp_factor;
        for (int c = 0; c < in_.num_components; ++c) {
            const jpeg_component_info &component = in_.comp_info[c];
            const std::uint64_t across =
                (std::uint64_t{in_.image_width} * component.h_samp_factor + 8 * maxH - 1) /
                (8 * maxH);
            const std::uint64_t down =
                (std::uint64_t{in_.image_height} * component.v_samp_factor + 8 * maxV - 1) /
                (8 * maxV);
            const auto pad = [](std::uint64_t blocks, int factor) {
                return (blocks + factor - 1) / factor * factor;
            };
            bytes += pad(across, component.h_samp_factor) * pad(down, component.v_samp_factor) *
                     sizeof(JBLOCK);
        }
        return bytes;
    }

    // Reads the coefficients, at most memoryLimit bytes of libjpeg's pools,
    // and writes them again into destination as options ask.
    bool Write(const TranscodeOptions &options, std::uint64_t memoryLimit,
               Destination &destination) {
        if (setjmp(inErrors_.jump) != 0) return false;   // NOLINT(cert-err52-cpp)
        if (setjmp(outErrors_.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
        in_.mem->max_memory_to_use = static_cast<long>(memoryLimit);
        jvirt_barray_ptr *coefficients = jpeg_read_coefficients(&in_);
        jpeg_create_compress(&out_);
        out_.mem->max_memory_to_use = static_cast<long>(memoryLimit);
        jpeg_copy_critical_parameters(&in_, &out_);
        out_.optimize_coding = options.optimize ? TRUE : FALSE;
        if (options.progressive) jpeg_simple_progression(&out_);
        if (options.restartMcus != 0) {
            out_.restart_interval = options.restartMcus;
        } else if (options.restartRows != 0) {
            out_.restart_in_rows = static_cast<int>(options.restartRows);
        }
        out_.dest = &destination.pub;
        jpeg_write_coefficients(&out_, coefficients);
        for (jpeg_saved_marker_ptr m = in_.marker_list; m != nullptr; m = m->next)
            jpeg_write_marker(&out_, m->marker, m->data, m->data_length);
        jpeg_finish_compress(&out_);
        jpeg_finish_decompress(&in_);
        return true;
    }

    // The message of the error that stopped the last step.
    [[nodiscard]] const char *message() const {
        return outErrors_.message[0] != '\0' ? outErrors_.message : inErrors_.message;
    }

  private:
    jpeg_decompress_struct in_;
    jpeg_compress_struct out_;
    ErrorManager inErrors_;
    ErrorManager outErrors_;
};

// Room for libjpeg's own tables and row buffers beside the coefficients.
constexpr std::uint64_t kWorkingBytes = std::uint64_t{4} << 20;

}  // namespace

std::vector<std::uint8_t> Transcode(const std::string &label, std::span<const std::uint8_t> jpeg,
                                    const TranscodeOptions &options, MemoryBudget &budget) {
    Transcoder transcoder;
    if (!transcoder.ReadHeader(jpeg)) {
        throw EncoderFailure(
            label + ": libjpeg-turbo cannot read the library's stream: " + transcoder.message());
    }
    // The saved segments come out of the same pools: at most the stream.
    const std::uint64_t pools = transcoder.CoefficientBytes() + jpeg.size() + kWorkingBytes;
    // The output usually ends smaller than the input; it grows (by doubling,
    // inside the budget) when not.
    const std::uint64_t first = jpeg.size() + 4096;
    try {
        budget.Reserve(pools, "the coefficients to rewrite the JPEG");
        budget.Reserve(first, "the rewritten JPEG");
    } catch (const InputError &error) {
        throw InputFailure(label + ": " + error.what());
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(first));
    Destination destination{};
    destination.pub.init_destination = InitDestination;
    destination.pub.empty_output_buffer = GrowDestination;
    destination.pub.term_destination = TermDestination;
    destination.bytes = &bytes;
    destination.budget = &budget;
    destination.reserved = first;
    if (!transcoder.Write(options, pools, destination)) {
        if (destination.overBudget) {
            try {
                budget.Refuse(bytes.size(), "the rewritten JPEG's next buffer");
            } catch (const InputError &error) {
                throw InputFailure(label + ": " + error.what());
            }
        }
        if (destination.outOfMemory) throw std::bad_alloc();
        throw EncoderFailure(label +
                             ": libjpeg-turbo could not rewrite the JPEG: " + transcoder.message());
    }
    return bytes;
}

}  // namespace rjtool
