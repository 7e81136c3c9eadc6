// QCG decoding. The header is trusted for nothing: the magic, the mode, the size and both
// parts' packed and unpacked sizes are checked against the file image and the picture before
// any pixel is written, and each part must inflate cleanly to exactly its declared size.
#include "image/decoders/decode_qcg.h"

#include <zlib.h>

#include <cstring>
#include <mutex>

#include "base/byte_reader.h"
#include "base/error_report.h"
#include "base/zlib_inflate.h"
#include "image/decoders/decode_common.h"
#include "image/decoders/image_load.h"
#include "image/pixels/image_workers.h"

namespace {

int FailQcgCheck() {
    ShowMessageF("", "File Check Error.");
    return -1;
}

// Both parts at once as one image-part decompression job set: worker 0 inflates part 0 and
// worker 1 part 1 while this thread only waits. The job reads the file image by the declared
// sizes, so part 1 starts at part 0's declared size here exactly as in the one-thread form.
void InflateQcgPartsInParallel(QcgInflatePart* parts, std::span<const uint8_t> file, uint8_t* pixels,
                               size_t pixelBytes) {
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    ImageJob job{};
    job.type = JOB_UNCOMPRESS;
    UncompressJobParams& u = job.uncompress;
    u.part1Out = static_cast<int32_t>(parts[0].unpackedSize);
    u.part1In = static_cast<int32_t>(parts[0].packedSize);
    u.part2Out = static_cast<int32_t>(parts[1].unpackedSize);
    u.part2In = static_cast<int32_t>(parts[1].packedSize);
    u.dst = pixels;
    u.dstSize = pixelBytes;
    u.fileImage = file.data();
    u.fileSize = file.size();
    PostImageJobSet(job, 0, 0);
    parts[0].status = g_imageWorkers.imageJobs[0].uncompress.status[0];
    parts[1].status = g_imageWorkers.imageJobs[1].uncompress.status[1];
}

}  // namespace

void InflateQcgPart(QcgInflatePart* part) {
    size_t produced = 0;
    int status = InflateZlibStream(part->out, part->unpackedSize, part->packed, part->packedSize, &produced);
    if (status == Z_OK && produced != part->unpackedSize) status = Z_DATA_ERROR;
    part->status = status;
}

int DecodeQcgMemory(std::span<const uint8_t> file, ImageBuffer* image, const char* name) {
    ByteReader r(file);
    uint8_t magic[4];
    r.Copy(magic, 4);
    int32_t width = r.I32();
    int32_t height = r.I32();
    r.Skip(4);
    uint32_t mode = r.U32();
    r.Seek(32);
    uint32_t unpacked1 = r.U32();
    uint32_t packed1 = r.U32();
    r.Seek(48);
    uint32_t unpacked2 = r.U32();
    uint32_t packed2 = r.U32();
    if (!r.Ok() || std::memcmp(magic, "QCG\0", 4) != 0) return FailQcgCheck();
    if (!CheckDecodedSize(width, height, name)) return -1;
    const uint64_t pixelBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    const uint64_t dataBytes = file.size() - QCG_HEADER_SIZE;
    if (mode == QCG_MODE_RAW) {
        if (pixelBytes > dataBytes) return FailQcgCheck();
    } else if (mode == QCG_MODE_ZLIB) {
        if (static_cast<uint64_t>(packed1) + packed2 > dataBytes) return FailQcgCheck();
        if (static_cast<uint64_t>(unpacked1) + unpacked2 > pixelBytes) return FailQcgCheck();
    } else {
        return FailQcgCheck();  // no other mode defines pixel data
    }

    ImageBuffer decoded;
    if (!AllocImageBuffer(&decoded, width, height, name, file.size())) return -1;
    decoded.hasAlpha = true;
    const uint8_t* data = file.data() + QCG_HEADER_SIZE;
    if (mode == QCG_MODE_RAW) {
        std::memcpy(decoded.pixels, data, static_cast<size_t>(pixelBytes));
    } else {
        // Part 2 always starts at part 1's declared size, however many workers there are.
        QcgInflatePart parts[2] = {
            {data, packed1, decoded.pixels, unpacked1, Z_OK},
            {data + packed1, packed2, decoded.pixels + unpacked1, unpacked2, Z_OK},
        };
        if (g_imageWorkers.workerCount >= 2) {
            InflateQcgPartsInParallel(parts, file, decoded.pixels, static_cast<size_t>(pixelBytes));
        } else {
            InflateQcgPart(&parts[0]);
            if (parts[0].status == Z_OK) InflateQcgPart(&parts[1]);
        }
        if (parts[0].status != Z_OK) {
            ShowMessageF(nullptr, "Uncompress Status Error 1.");
            return -1;
        }
        if (parts[1].status != Z_OK) {
            ShowMessageF(nullptr, "Uncompress Status Error 2.");
            return -1;
        }
    }
    *image = std::move(decoded);
    return 0;
}

int DecodeQcgImage(FileLocation* location, ImageBuffer* image, const char* name) {
    DecoderFileRelease release{location};
    if (!ReadDecoderFile(location, name)) return -1;
    return DecodeQcgMemory(DecoderFileBytes(location), image, name);
}
