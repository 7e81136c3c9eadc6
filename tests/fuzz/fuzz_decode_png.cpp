// Fuzz target: the png decoder on arbitrary bytes.
#include "tests/fuzz/fuzz_decode.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PlantFuzzSeeds(argc, argv, PngSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDecodeImage(FILE_TYPE_PNG, data, size);
    return 0;
}
