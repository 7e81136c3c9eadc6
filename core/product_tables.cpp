// The one-time product tables of the blend routines.
#include "core/product_tables.h"

int16_t g_productTable256[257][512];
int16_t g_productTable255[257][512];
uint8_t g_productTableByte[256][256];

void BuildProductTables() {
    for (int a = 0; a <= 256; ++a)
        for (int d = -255; d <= 256; ++d) {
            // C++ division truncates toward zero, as the tables want.
            g_productTable256[a][d + 255] = static_cast<int16_t>(a * d / 256);
            g_productTable255[a][d + 255] = static_cast<int16_t>(a * d / 255);
        }
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) g_productTableByte[x][y] = static_cast<uint8_t>(x * y / 255);
}
