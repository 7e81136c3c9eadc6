// The product tables the blend routines read: trunc(a x d / 256) and trunc(a x d / 255) for an
// opacity a of 0..256 and a difference d of -255..256 (index d + 255), and trunc(x x y / 255)
// for bytes. Built once at start-up, before the blend tables.
#pragma once

#include <cstdint>

extern int16_t g_productTable256[257][512];
extern int16_t g_productTable255[257][512];
extern uint8_t g_productTableByte[256][256];

void BuildProductTables();
