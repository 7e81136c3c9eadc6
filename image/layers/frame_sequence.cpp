// JPEG frame sequences: loading, the shared frame decoder and the three commands.
#include "image/layers/frame_sequence.h"

#include <algorithm>
#include <csetjmp>
#include <new>
#include <cstring>
#include <string>

#include "base/byte_reader.h"
#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/sjis.h"
#include "files/file_location.h"
#include "image/layers/compositor.h"
#include "image/decoders/decode_jpeg.h"
#include "image/layers/layer.h"
#include "image/layers/layer_pixels.h"
#include "image/pixels/layer_effect_pixels.h"
#include "script/dispatch.h"
#include "base/object_tree.h"
#include "script/project_files.h"

// Turns a packed file of JPEG pictures into frames shown on a layer. LoadFrameSequence reads the
// whole file, checks its tables, unscrambles the parts in place and hands the result to the layer,
// which owns it from then on. ShowSequenceFrame picks a part by index, decodes its colour into the
// layer's pixels, then its optional alpha part over the fourth byte, and marks the layer dirty.
// The frame and alpha decodes share one static libjpeg object, so one must end before the next
// begins. The script commands resolve a layer by name and call these functions.
uint8_t FramePartKey(size_t position) {
    // A short mixing of the position; the writer of sequence files uses the same function.
    const uint32_t p = static_cast<uint32_t>(position);
    // The shifted term keeps the key from repeating every 256 bytes: position 0 gives 0x98,
    // position 256 gives 0x99.
    return static_cast<uint8_t>((p * 0x6Bu + 0x3Du) ^ (p >> 8) ^ 0xA5u);
}

// XOR with a key that depends only on the position undoes itself, so the same call scrambles and
// restores. Positions count from the start of the part, so colour and alpha data need separate
// calls.
void ScrambleFramePart(uint8_t* part, size_t size) {
    for (size_t i = 0; i < size; i++) part[i] ^= FramePartKey(i);
}

void FreeFrameSequence(FrameSequence* sequence) { delete sequence; }

namespace {

// Parses the header and tables; every part must lie inside the file. False for a file that
// does not hold a usable sequence.
bool ParseSequence(FrameSequence* seq) {
    ByteReader r(seq->fileImage.data(), seq->fileImage.size());
    r.Seek(8);
    const uint32_t count = r.U32();
    seq->alphaMode = static_cast<int32_t>(r.U32());
    for (int32_t& v : seq->headerValues) v = static_cast<int32_t>(r.U32());
    r.U32();
    // Each frame needs three 32-bit table entries, 12 bytes: 100 bytes after the header allow at
    // most 8 frames. The bound stops a damaged count from driving the resizes below. The
    // subtraction cannot wrap because LoadFrameSequence checks the file size before calling.
    if (!r.Ok() || count > (seq->fileImage.size() - FRAME_SEQUENCE_HEADER_SIZE) / 12) return false;
    seq->frameCount = static_cast<int32_t>(count);
    seq->offsets.resize(count);
    seq->colourSizes.resize(count);
    seq->alphaSizes.resize(count);
    // The tables lie one after another, not interleaved by frame, so the order of these three
    // loops is the file's layout.
    for (uint32_t& v : seq->offsets) v = r.U32();
    for (uint32_t& v : seq->colourSizes) v = r.U32();
    for (uint32_t& v : seq->alphaSizes) v = r.U32();
    if (!r.Ok()) return false;
    for (uint32_t i = 0; i < count; i++) {
        // Widened to 64 bits so that three large 32-bit values cannot wrap to a small end. The
        // alpha part follows its colour part directly, so one offset serves both.
        const uint64_t end = uint64_t(seq->offsets[i]) + seq->colourSizes[i] + seq->alphaSizes[i];
        if (end > seq->fileImage.size()) return false;
    }
    return true;
}

// The one decompression object of all frame decodes, created on first use and kept.
struct SequenceDecoder {
    // libjpeg reaches its error manager and data source through pointers in cinfo, so all three
    // live together in static storage.
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    JpegMemorySource src;
    bool created;
};
SequenceDecoder sequenceDecoder;

// Creates the shared decoder once; false when libjpeg could not set it up.
bool EnsureDecoder() {
    SequenceDecoder& d = sequenceDecoder;
    if (d.created) return true;
    std::memset(&d.cinfo, 0, sizeof d.cinfo);
    // Error handling and the recovery point come before the creation call, since that call can
    // itself fail. The flag is set only after success, so a failed setup is tried again on the
    // next decode.
    InstallJpegErrorManager(reinterpret_cast<j_common_ptr>(&d.cinfo), &d.err);
    if (setjmp(d.err.recovery)) {
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    return true;
}

// Header and start of one part; the row buffer from the image pool. Only trivially
// destructible locals live in the functions that call libjpeg (errors longjmp out).
JSAMPARRAY StartPart(const uint8_t* data, size_t size) {
    SequenceDecoder& d = sequenceDecoder;
    InstallJpegMemorySource(&d.cinfo, &d.src, data, size);
    jpeg_read_header(&d.cinfo, TRUE);
    // libjpeg converts YCCK to CMYK but not to RGB, so four-component pictures stay CMYK; grey
    // ones keep one sample per pixel.
    d.cinfo.out_color_space = d.cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                              : (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK)
                                  ? JCS_CMYK
                                  : JCS_RGB;
    jpeg_start_decompress(&d.cinfo);
    // Allocated after the start call, which settles the output size: 640 RGB pixels need 1920
    // samples plus 16 spare. The image pool is released by finish or abort, so nobody frees the
    // row by hand.
    return (*d.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d.cinfo), JPOOL_IMAGE,
                                        d.cinfo.output_width * static_cast<JDIMENSION>(d.cinfo.output_components) + 16, 1);
}

// Returns 0 when done, -1 when no pixel buffer could be had, and -2 for a libjpeg error or an
// unusable size. An error halfway leaves the rows already written in the layer.
int RunFrameDecode(const uint8_t* data, size_t size, ObjectNode* node) {
    SequenceDecoder& d = sequenceDecoder;
    // Set again for every decode, because a jump may only land in a function that is still
    // running. The abort releases the image pool but keeps the decoder usable for the next part.
    if (setjmp(d.err.recovery)) {
        jpeg_abort_decompress(&d.cinfo);
        return -2;
    }
    JSAMPARRAY row = StartPart(data, size);
    Layer* l = NodeLayer(node);
    const uint32_t w = d.cinfo.output_width, h = d.cinfo.output_height;
    const int comps = d.cinfo.output_components;
    if (w < 1 || h < 1 || w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE || !l) {
        jpeg_abort_decompress(&d.cinfo);
        if (l && (w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE)) AllocEffectPixels(w, h);  // reports the size
        return -2;
    }
    // A frame of the same size reuses the buffer. Otherwise MarkDirty runs on both sides of the
    // swap because it reads the layer's current size: going from 800x600 to 640x480, the first
    // call covers the strip the new picture no longer reaches.
    if (!l->pixels || static_cast<uint32_t>(l->width) != w || static_cast<uint32_t>(l->height) != h) {
        MarkDirty(node);
        uint8_t* p = AllocEffectPixels(w, h);
        if (!p) {
            jpeg_abort_decompress(&d.cinfo);
            return -1;
        }
        InstallLayerPixels(l, p, static_cast<int32_t>(w), static_cast<int32_t>(h));
        MarkDirty(node);
    }
    while (d.cinfo.output_scanline < h) {
        const uint32_t y = d.cinfo.output_scanline;
        if (jpeg_read_scanlines(&d.cinfo, row, 1) != 1) break;
        const uint8_t* s = row[0];
        uint8_t* o = l->pixels + static_cast<size_t>(y) * w * 4;
        for (uint32_t x = 0; x < w; x++, o += 4) {
            if (comps == 3) {
                // Layer pixels are stored blue, green, red, alpha, so the RGB sample 255, 128, 0
                // becomes 0, 128, 255.
                o[0] = s[3 * x + 2];
                o[1] = s[3 * x + 1];
                o[2] = s[3 * x];
            } else {
                o[0] = o[1] = o[2] = s[static_cast<size_t>(x) * comps];
            }
            // Every frame starts opaque, which also wipes the previous frame's alpha from a reused
            // buffer; the alpha part must therefore be decoded after the colour.
            o[3] = 255;
        }
    }
    // Finishing with rows still unread is an error in libjpeg, so a loop that stopped early goes
    // straight to the abort.
    if (d.cinfo.output_scanline >= h) jpeg_finish_decompress(&d.cinfo);
    jpeg_abort_decompress(&d.cinfo);
    return 0;
}

int RunAlphaDecode(const uint8_t* data, size_t size, ObjectNode* node) {
    SequenceDecoder& d = sequenceDecoder;
    if (setjmp(d.err.recovery)) {
        jpeg_abort_decompress(&d.cinfo);
        return -2;
    }
    JSAMPARRAY row = StartPart(data, size);
    Layer* l = NodeLayer(node);
    // A part that is not plain grey, or a layer without pixels, is passed over as success, and the
    // alpha bytes stay as they were.
    if (d.cinfo.output_components != 1 || !l || !l->pixels) {
        jpeg_abort_decompress(&d.cinfo);
        return 0;
    }
    // An alpha part of another size than the frame only writes where both overlap.
    const uint32_t h = d.cinfo.output_height;
    // With a 320-wide alpha part on a 400-wide frame, columns 320 to 399 keep the 255 from the
    // colour decode.
    const uint32_t cols = std::min<uint32_t>(d.cinfo.output_width, static_cast<uint32_t>(l->width));
    while (d.cinfo.output_scanline < h) {
        const uint32_t y = d.cinfo.output_scanline;
        if (jpeg_read_scanlines(&d.cinfo, row, 1) != 1) break;
        // Rows below the layer are still read, only not stored, so the decoder reaches its last
        // row and can finish.
        if (y >= static_cast<uint32_t>(l->height)) continue;
        uint8_t* o = l->pixels + static_cast<size_t>(y) * l->width * 4;
        for (uint32_t x = 0; x < cols; x++) o[4 * x + 3] = row[0][x];
    }
    if (d.cinfo.output_scanline >= h) jpeg_finish_decompress(&d.cinfo);
    jpeg_abort_decompress(&d.cinfo);
    return 0;
}

}  // namespace

// The part must already be unscrambled. A decoder that could not be created gives -2, like a
// broken picture.
int DecodeJpegFrame(const uint8_t* part, size_t colourSize, ObjectNode* node) {
    if (!EnsureDecoder()) return -2;
    return RunFrameDecode(part, colourSize, node);
}

int DecodeJpegAlpha(const uint8_t* part, size_t alphaSize, ObjectNode* node) {
    if (!EnsureDecoder()) return -2;
    return RunAlphaDecode(part, alphaSize, node);
}

int LoadFrameSequence(ObjectNode* node, const char* name) {
    Layer* l = NodeLayer(node);
    if (!l || !name) return -1;
    FileLocation loc;
    if (ReadFileByName(&loc, name, 1, 1) != 0) {
        ReportScriptErrorFmt(ERR_FILE_UNREADABLE, 1, name);
        return -1;
    }
    FrameSequence* seq = new (std::nothrow) FrameSequence;
    if (!seq) {
        ReportError(ERR_NO_MEMORY, 1);
        return -1;
    }
    seq->fileImage = std::move(loc.data);
    if (seq->fileImage.size() < FRAME_SEQUENCE_HEADER_SIZE || !ParseSequence(seq)) {
        delete seq;
        ReportScriptErrorFmt(ERR_FILE_UNREADABLE, 1, name);
        return -1;
    }
    // Done once here, after ParseSequence has proved every range lies inside the file, so showing
    // a frame needs no further unscrambling.
    for (int32_t i = 0; i < seq->frameCount; i++) {
        uint8_t* part = seq->fileImage.data() + seq->offsets[size_t(i)];
        ScrambleFramePart(part, seq->colourSizes[size_t(i)]);
        if (seq->alphaSizes[size_t(i)] > 0) ScrambleFramePart(part + seq->colourSizes[size_t(i)], seq->alphaSizes[size_t(i)]);
    }
    // Reached only when the new sequence is complete, so a failed load leaves the layer's earlier
    // one attached.
    DetachFrameSequence(l);
    l->frameSequence = seq;
    return 0;
}

void ShowSequenceFrame(ObjectNode* node, int64_t k) {
    Layer* l = NodeLayer(node);
    if (!l || !l->frameSequence) return;
    FrameSequence* seq = l->frameSequence;
    if (seq->fileImage.empty() || seq->frameCount < 1) return;
    // Out-of-range indexes stick to the ends: with 10 frames, -3 shows frame 0 and 25 shows frame
    // 9.
    const size_t i = static_cast<size_t>(std::clamp<int64_t>(k, 0, seq->frameCount - 1));
    // Only mode 1 marks the layer as having alpha, while any nonzero mode has its alpha part
    // decoded below.
    l->hasAlpha = seq->alphaMode == 1 ? 1 : 0;
    const uint8_t* part = seq->fileImage.data() + seq->offsets[i];
    DecodeJpegFrame(part, seq->colourSizes[i], node);
    if (seq->alphaMode != 0 && seq->alphaSizes[i] > 0)
        DecodeJpegAlpha(part + seq->colourSizes[i], seq->alphaSizes[i], node);
    // Needed even though the colour decode may mark the layer, because it does so only when the
    // buffer is replaced.
    MarkDirty(node);
}

namespace {

// The leaf layer named by arguments 0 and 1; null after reporting 101250 (or a path error).
ObjectNode* FindSequenceLayer(const CommandCall& call, int code, bool* failed) {
    *failed = false;
    std::string name = call.Text(0);
    // The optional number becomes a further path element: "a" with 3 looks up "a.3".
    if (call.Present(1)) name.append(1, '.').append(std::to_string(call.Int(1)));
    char path[OBJECT_PATH_SIZE];
    if (NormalizeObjectPath(path, name.c_str(), TreeCurrentPath(TREE_LAYERS), 0) < 0) {
        *failed = true;
        return nullptr;
    }
    ObjectNode* node = FindObjectByPath(TreeRoot(TREE_LAYERS), path, 0);
    if (!node || !NodeLayer(node)) {
        ReportScriptErrorFmt(ERR_OBJECT_MISSING, 1, CommandName(code), name);
        *failed = true;
        return nullptr;
    }
    return node;
}

}  // namespace

int32_t CmdFrameSequence(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FRAME_SEQUENCE)) return -1;
    if (!call.Present(0)) return 0;
    bool failed;
    ObjectNode* node = FindSequenceLayer(call, CMD_FRAME_SEQUENCE, &failed);
    if (!node) return -1;
    // Loading precedes showing, so one command can do both; argument 3 alone shows a frame of the
    // sequence already attached.
    if (call.Present(2)) {
        char name[FILE_NAME_MAX + 1];
        CopySjisBounded(name, sizeof name, call.Text(2));
        LowerCaseName(name);
        ReplaceCharSjis(name, '/', '\\');
        LoadFrameSequence(node, name);
    }
    if (call.Present(3)) ShowSequenceFrame(node, ScriptInt32(call.Int(3)));
    return 0;
}

int32_t CmdFrameSequenceFree(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FRAME_SEQUENCE_FREE)) return -1;
    if (!call.Present(0)) return 0;
    bool failed;
    ObjectNode* node = FindSequenceLayer(call, CMD_FRAME_SEQUENCE_FREE, &failed);
    if (!node) return -1;
    DetachFrameSequence(NodeLayer(node));
    return 0;
}

int32_t CmdFrameSequenceQuery(CommandCall& call) {
    if (EvaluateCommandArgs(call, CMD_FRAME_SEQUENCE_QUERY)) return -1;
    if (!call.Present(0)) return 0;
    bool failed;
    ObjectNode* node = FindSequenceLayer(call, CMD_FRAME_SEQUENCE_QUERY, &failed);
    if (!node) return -1;
    if (!call.Present(2)) return 0;
    const FrameSequence* seq = NodeLayer(node)->frameSequence;
    // A layer without a sequence answers 0 whichever value was asked for.
    if (!seq) return call.StoreInt(2, 0) == 0 ? 0 : -1;
    int64_t value;
    // The first argument present from 3 on picks the value, so 3 and 5 together give the frame
    // count. With none of them, nothing is stored and the command still succeeds.
    if (call.Present(3)) value = seq->frameCount;
    else if (call.Present(4)) value = seq->headerValues[0];
    else if (call.Present(5)) value = seq->headerValues[1];
    else if (call.Present(6)) value = seq->headerValues[2];
    else return 0;
    return call.StoreInt(2, value) == 0 ? 0 : -1;
}

// Each handler also passes its own code to EvaluateCommandArgs, so a changed pairing must be
// changed in both places.
void RegisterFrameSequenceCommands() {
    RegisterCommandHandler(CMD_FRAME_SEQUENCE, CmdFrameSequence);
    RegisterCommandHandler(CMD_FRAME_SEQUENCE_FREE, CmdFrameSequenceFree);
    RegisterCommandHandler(CMD_FRAME_SEQUENCE_QUERY, CmdFrameSequenceQuery);
}
