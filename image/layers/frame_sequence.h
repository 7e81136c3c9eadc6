// JPEG frame sequences: one file of many JPEG frames, each with an optional greyscale alpha
// JPEG, attached whole to a layer so that showing any frame decodes straight into the layer's
// pixels without file access. Owns the sequence record, the shared frame decoder and the
// three frame-sequence commands (attach and show, release, query).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/command_catalog.h"

struct CommandCall;  // script/dispatch.h

struct ObjectNode;
struct Layer;

constexpr size_t FRAME_SEQUENCE_HEADER_SIZE = 32;

// File layout (little-endian): 8 bytes not read, frame count, alpha mode, three header values,
// 4 bytes not read, then the frame offsets, the colour part sizes and the alpha part sizes
// (4 bytes x count each). Every part is stored scrambled (ScrambleFramePart).
struct FrameSequence {
    int32_t frameCount = 0;
    int32_t alphaMode = 0;  // 0 no alpha parts; 1 alpha parts and has-alpha; other: alpha parts, no flag
    int32_t headerValues[3] = {0, 0, 0};
    std::vector<uint8_t> fileImage;  // parts restored in place
    std::vector<uint32_t> offsets, colourSizes, alphaSizes;  // checked against the file at load
};

// The scrambling of sequence parts: byte i of a part is exclusive-ored with FramePartKey(i).
// Applying it twice restores the part; the writer of sequence files applies the same.
uint8_t FramePartKey(size_t position);
void ScrambleFramePart(uint8_t* part, size_t size);

// Loads the named file as the layer's sequence (the old one is released only after the new
// file was read). 0, or -1 after a fatal report (missing, unreadable or malformed file).
int LoadFrameSequence(ObjectNode* node, const char* name);

// Shows frame k (limited to 0..count - 1) in the layer; nothing without a sequence.
void ShowSequenceFrame(ObjectNode* node, int64_t k);

// Decodes a colour part into the layer (resizing it when the frame's size differs) and an
// alpha part into its alpha bytes. DecodeJpegFrame: 0, -1 no memory, -2 decoder failure (the
// layer keeps what was decoded; the shared decoder stays usable).
int DecodeJpegFrame(const uint8_t* part, size_t colourSize, ObjectNode* node);
int DecodeJpegAlpha(const uint8_t* part, size_t alphaSize, ObjectNode* node);

// Frees a sequence record (the layer's release hook).
void FreeFrameSequence(FrameSequence* sequence);

int32_t CmdFrameSequence(CommandCall& call);
int32_t CmdFrameSequenceFree(CommandCall& call);
int32_t CmdFrameSequenceQuery(CommandCall& call);

// Binds slots 107 to 109 and the layer's sequence release hook.
void RegisterFrameSequenceCommands();
