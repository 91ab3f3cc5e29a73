#include "core/status.h"

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
constinit thread_local std::uint16_t JpegStatusWord = JPEG_ERR_BASE;
