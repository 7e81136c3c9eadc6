// Composite operations on whole layer images, outside the frame compositor: one image drawn
// over another at a position, cross-fades and rule transitions into a further layer, keeping
// equal or different pixels, trimming an image to its non-transparent box and growing or
// cutting its canvas by margins. S is the source layer's node, B, C and D the further layers
// the command names; N is the command's layer count (0: work on S itself).
#pragma once

#include <cstdint>

struct ObjectNode;
struct Layer;
struct BlitRect;

// Edge flags of TrimLayerToOpaque: which found edges are kept.
enum TrimEdge : int32_t { TRIM_RIGHT = 1, TRIM_LEFT = 2, TRIM_BOTTOM = 4, TRIM_TOP = 8 };

// Fills *out with the part of source placed at (x, y) that lies inside target; false (and *out
// empty) when nothing of it does (or a layer is missing).
bool ClipBlitRect(const Layer* target, const Layer* source, int64_t x, int64_t y, BlitRect* out);

int CompositeLayer(ObjectNode* s, ObjectNode* b, int64_t x, int64_t y);
int CompositeLayerDual(ObjectNode* s, ObjectNode* b, int64_t x, int64_t y);
int CompositeMasked(ObjectNode* s, ObjectNode* b, ObjectNode* c, int64_t x, int64_t y, int64_t level);
int CompositeRuleTransition(ObjectNode* s, ObjectNode* b, ObjectNode* c, ObjectNode* d, int64_t x, int64_t y,
                            int64_t threshold, int64_t vagueness);
int KeepDifferentPixels(ObjectNode* s, ObjectNode* b, int64_t x, int64_t y);
int KeepEqualPixels(ObjectNode* s, ObjectNode* b, int64_t x, int64_t y);
int TrimLayerToOpaque(ObjectNode* s, ObjectNode* b, int32_t n, int32_t edgeFlags);
int ResizeLayerCanvas(ObjectNode* s, ObjectNode* b, int32_t n, int64_t left, int64_t right, int64_t top,
                      int64_t bottom);

// The weights by rule byte for a rule transition of level m (256 - threshold) and vagueness v.
void BuildRuleTable(int32_t level, int32_t vagueness, int32_t out[256]);
// Per pixel: weight w of the rule pixel's blue byte; above 1 each byte is B - ((w (B - S)) >> 8),
// else the second row's pixel.
void BlendRuleTransitionRow(const uint8_t* first, const uint8_t* second, const uint8_t* rule, const int32_t* weights,
                            uint8_t* out, int32_t bytes);
// Copies rows top..bottom, columns left..right of the source to consecutive destination rows.
void CopyRectRows(uint8_t* dst, const uint8_t* src, int32_t left, int32_t top, int32_t right, int32_t bottom,
                  int32_t srcWidth, int32_t dstWidth);
