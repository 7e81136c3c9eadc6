// Screen-saver mode: a game packed as a screen saver answers the saver switches before the
// engine starts. The configuration and password switches end the program, the preview switch
// draws the stored still picture into the window it is given, every other case runs the game
// as the saver.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/window.h"

// The preview's windows; set once by the preview switch, so nothing puts them back.
struct SaverPreview {
    uint64_t saverPreviewParent = 0;         // the window given after the preview switch
    PlatformWindow saverPreviewWindow = 0;   // the window the preview draws into (0: none)
};
extern SaverPreview g_saverPreview;

// What the switches ask for.
enum SaverAction : uint8_t {
    SAVER_RUN = 0,       // run the game as the saver
    SAVER_INFO_BOX = 1,  // show the information box and end
    SAVER_END = 2,       // end at once
    SAVER_PREVIEW = 3,   // draw the preview into the given window
};

// The switch letter of an argument, lower-cased: its second character when it has at least two
// and starts with '/' or '-'; 0 when it is no switch.
char SaverSwitchOf(const char* arg);
// The action for the run-time's argument count and vector (argv[0] is the program).
SaverAction SaverActionOf(int argc, char** argv);
// A window handle written in decimal, read as the C library's atol reads it (leading blanks,
// a sign, the digits up to the first other character); 0 when it is negative, missing or does
// not fit a window id.
uint64_t ParseSaverWindowHandle(const char* text);

// 0: run the engine as the saver; -1: end the program.
int HandleScreenSaverArgs(int argc, char** argv);

// The preview picture as the packer stored it: the BMP file image from the appended data of
// GamePathsView().exePath; empty when the executable cannot be read or holds no whole picture.
std::vector<uint8_t> ReadSaverPreviewBitmap();

// A decoded preview picture: BGRA, top-down, width x 4 bytes a row, opaque.
struct SaverPicture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
};
// Decodes a 24-bit uncompressed BMP file image (bottom-up or top-down) whose pixel rows follow
// the headers at offset 54; false (picture left empty) for anything else or a cut-short image.
bool DecodeSaverPreviewBitmap(std::span<const uint8_t> image, SaverPicture* picture);

// Adopts g_saverPreview.saverPreviewParent as g_saverPreview.saverPreviewWindow and paints the picture: 0 created, 1 failed.
int CreateSaverPreviewWindow();
// Paints the stored picture at 0, 0 in its own size on black.
void PaintSaverPreview();
// Keeps the preview up until its window goes, the quit flag is set or the frame limit is
// reached; then lets the window go.
void RunSaverPreview();
