// The system clipboard's plain text. Texts are Shift-JIS on this side; the platform converts
// them at its edge. Under the headless backend the clipboard is a text held in memory, so
// tests can put text there and read back what the engine copied.
#pragma once

#include <string>

// Replaces the clipboard's contents with text (Shift-JIS, length bytes; an empty text is a
// valid clipboard text). False when the system refused.
bool PlatformSetClipboardText(const char* text, size_t length);

// Reads the clipboard's text (Shift-JIS) into *text. False when the clipboard holds no text
// (empty, or only other formats such as a picture); *text is then left alone.
bool PlatformGetClipboardText(std::string* text);
