// Reading, releasing and size checks shared by the image decoders.
#include "image/decoders/decode_common.h"

#include <vector>

#include "base/error_codes.h"
#include "base/error_report.h"

// Gives decoders their file bytes, frees them at scope exit and bounds picture sides; callers
// declare the release guard before reading, so a failed read is cleaned up too.
bool ReadDecoderFile(FileLocation* location, const char* name) {
    if (location->source < FILE_SOURCE_DISK || location->source > FILE_SOURCE_MEMORY_TABLE) return false;
    return ReadFileByName(location, name, 1, 0) == 0;
}

DecoderFileRelease::~DecoderFileRelease() {
    RecycleFileBytes(&location->data);
    location->size = 0;
}

// The 64-bit parameters hold unsigned 32-bit header sizes without wrapping negative; 8192 passes,
// while 0 and 8193 are reported.
bool CheckDecodedSize(int64_t width, int64_t height, const char* name) {
    if (width >= 1 && height >= 1 && width <= IMAGE_MAX_SIDE && height <= IMAGE_MAX_SIDE) return true;
    ReportScriptErrorFmt(ERR_IMAGE_TOO_LARGE, 1, name);
    return false;
}
