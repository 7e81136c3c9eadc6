// Text drawn straight into a layer (the layer effect command's text option): a line of
// Shift-JIS characters in the style of a font slot, with an optional outline or shadow.
#pragma once

#include <cstdint>

struct ObjectNode;

// Makes font slot `slot` current for the text that follows. A slot outside 0..7 is reported
// as 101000 (fatal) with the command's and the argument's names and the bounds 0 and 7, and
// -1 is returned with the current slot unchanged; 0 otherwise.
int SelectLayerTextSlot(int64_t slot, const char* commandName, const char* argName);

// Draws text (NUL-terminated Shift-JIS; a lead byte takes the byte after it) into the pixels of
// the layer at node with DrawTextGlyph in the current slot's style (colour, colour 2, gradient,
// orientation, size, line height, bold, anti-alias, cell flag), starting at (x, y) and moving
// right by each character's advance, with outline as the outline width (0 none, 1..10 an
// outline, 11 and more a shadow offset by outline - 10). Characters whose cell does not lie
// wholly inside the layer are skipped, the pen still moving. Marks the layer dirty when
// anything was drawn. Returns the pen's x after the text, or x itself for a node without
// pixels, a null node or an empty text.
int64_t DrawLayerText(ObjectNode* node, const char* text, int64_t x, int64_t y, int32_t outline);
