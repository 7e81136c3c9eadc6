// Fuzz target: the QCG decoder on arbitrary bytes, on two workers every other input.
#include "image/decoders/decode_qcg.h"
#include "image/pixels/image_workers.h"
#include "tests/fuzz/fuzz_decode.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PlantFuzzSeeds(argc, argv, QcgSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_imageWorkers.workerCount = size % 2 ? 2 : 1;
    FuzzDecodeImage(FILE_TYPE_QCG, data, size);
    return 0;
}
