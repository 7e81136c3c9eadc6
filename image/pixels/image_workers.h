// The image workers: a fixed pool of at most four threads that share row-parallel image work
// (layer blends, scaling, image-part decompression). A poster fills every worker's job record
// with the same job type and its own band of rows, starts them one by one and waits until all
// are done, so each job set is synchronous for its poster and its result does not depend on
// the number of workers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "image/pixels/pixel_ops.h"

constexpr int32_t IMAGE_WORKER_MAX = 4;

enum ImageJobType : int32_t {
    JOB_NEAREST_RESAMPLE = 11,
    JOB_BILINEAR_RESAMPLE = 21,
    JOB_SUPERSAMPLED_RESAMPLE = 41,
    JOB_CLEAR_ROWS = 100,  // a compose step only: rows of the rectangle become 0
    JOB_BLEND = 101,
    JOB_BLEND_RULE = 102,
    JOB_BLEND_SRC_ALPHA = 103,
    JOB_BLEND_RULE_SRC_ALPHA = 104,
    JOB_COMPOSE = 201,
    JOB_UNCOMPRESS = 1001,
    JOB_PREPARE_PICTURE = 1101,
};

// Scaling jobs: the band is destination rows; the meaning of the source rectangle is per
// scaler (image/pixels/scaler.h).
struct ScaleJobParams {
    int32_t firstCol, endCol;
    int32_t srcLeft, srcTop, srcRight, srcBottom;
    int32_t srcWidth, srcHeight;
    int32_t dstWidth, dstHeight;
    uint8_t* dst;
    const uint8_t* src;
    // Set for a partial scale: the rows' columns outside firstCol..endCol - 1 already hold
    // this scale's pixels and are left alone instead of being cleared.
    bool keepOutside = false;
};

// Blend jobs: the clipped rectangle (rows counted from its top) and what the rows need of the
// target (parent) and source (child) layers. Everything a job reads travels in it: a poster
// that keeps several jobs pending keeps each one's rule weights apart.
struct BlendJobParams {
    int32_t width;  // pixels per row
    int32_t srcX, srcY, dstX, dstY;
    uint8_t* targetPixels;
    int32_t targetWidth;
    const uint8_t* sourcePixels;
    int32_t sourceWidth;
    const uint8_t* rulePixels;  // addressed like the source
    int32_t ruleWidth;
    int32_t mode, opacity, threshold, vagueness;
    // The rule types' 256 weights by rule byte (ComputeRuleWeights), owned by the poster until
    // the job set returns; null for the others.
    const int32_t* ruleWeights;
};

// Decompression of the two compressed parts of a stored image: worker 0 inflates part 1,
// worker 1 part 2, the others only report done.
struct UncompressJobParams {
    int32_t part1Out, part1In, part2Out, part2In;
    uint8_t* dst;
    size_t dstSize;
    const uint8_t* fileImage;
    size_t fileSize;
    int32_t status[2];  // zlib status of each part, for a caller that wants it
};

// The preparation of a fresh picture block before its writer fills it, with a file image
// hashed beside it: tasks claimed from the shared counter by whichever thread is free (the
// poster too, see PostImageTaskSet). Tasks 0 .. pageTasks - 1 fault in one PREPARE_STEP of
// the block each (clearing it when clear is set); the task after them, when hashOut is set,
// puts MurmurHash2 of hashBytes .. + hashSize into *hashOut.
constexpr size_t PREPARE_STEP = size_t(2) << 20;  // one huge page
struct PrepareJobParams {
    uint8_t* block;
    size_t bytes;
    bool clear;
    const uint8_t* hashBytes;
    size_t hashSize;
    uint32_t* hashOut;
    std::atomic<int32_t>* nextTask;  // starts at 0
};

// One child's blend job (or, with JOB_CLEAR_ROWS, the clearing of the rectangle) as a step
// of a compose job: rows of its clipped rectangle, counted from blend.dstY in the target.
struct BlendStep {
    int32_t type;
    int32_t rows;
    BlendJobParams blend;
};

// Compose jobs: a group's children blended in one pass. The target rows top .. top + rowCount
// - 1 are cut into chunks of COMPOSE_CHUNK_ROWS; each chunk gets every step in order before
// the next chunk is taken, so the rows stay in cache between the children and each target row
// sees the steps in the same order as when they run one after another. Chunks are claimed from
// the shared counter by whichever worker is free, so a worker that the system has paused holds
// up at most one chunk. Every row's result is independent of which thread computes it.
constexpr int32_t COMPOSE_CHUNK_ROWS = 16;
struct ComposeJobParams {
    const BlendStep* steps;
    int32_t stepCount;
    int32_t top, rowCount;
    std::atomic<int32_t>* nextChunk;  // starts at 0
};

// Each worker's record on its own cache lines: the poster writes one while another worker
// reads its own.
struct alignas(64) ImageJob {
    int32_t workerIndex;
    int32_t type;
    int32_t firstRow, endRow;  // the band, end exclusive
    ScaleJobParams scale;
    BlendJobParams blend;
    UncompressJobParams uncompress;
    ComposeJobParams compose;
    PrepareJobParams prepare;
};

// A clipped blit: source x, y in the child's pixels, destination x, y in the parent's, size.
// The clipping functions return it and their callers carry it into the jobs they post.
struct BlitRect {
    int32_t srcX, srcY, dstX, dstY, width, rows;
};

// The image workers' shared state. The count is set once at start-up and the job records are
// rewritten by every post, so only the count has a value to put back (tests set it themselves).
struct ImageWorkers {
    // Number of workers, 1..4, fixed at start-up before CreateImageWorkers. The decoders read
    // it too: 2 or more hands the two parts of a compressed image to workers 0 and 1, 1 inflates
    // both on the calling thread.
    int8_t workerCount = 1;
    // The pixel-row routines every pixel operation and job calls through: the level-1 set from
    // the start, so that early allocations can clear memory, and the processor's level from
    // InitPixelOps on; never changed afterwards (tests and benchmarks switch levels).
    PixelOpTable pixelOps;
    ImageJob imageJobs[IMAGE_WORKER_MAX];

    // One job set in flight at a time: every poster holds this lock around the whole operation
    // that uses the shared job records or step tables (the frame thread and a window repaint may
    // both post).
    std::recursive_mutex imageJobLock;
};
extern ImageWorkers g_imageWorkers;

// Starts g_imageWorkers.workerCount threads; 0, or -1 after a message.
int32_t CreateImageWorkers();

// Wakes and joins every worker (shutdown). Later posts run on the poster's own thread.
void DestroyImageWorkers();

// Posts one job set: every worker gets a copy of the template with its band of the rows
// firstRow .. firstRow + rowCount - 1 (worker i: floor(i N / n) .. floor((i + 1) N / n)), also
// when its band is empty, and the call returns once all are done. Without running workers the
// bands run in order on the calling thread, with the same split.
void PostImageJobSet(const ImageJob& job, int32_t firstRow, int32_t rowCount);

// Posts a job set of tasks claimed from a shared counter (JOB_PREPARE_PICTURE) and takes
// tasks on the calling thread as well, so the set ends no later than the poster alone would
// end it. Returns once every task is done. When another thread's job set holds the workers,
// the calling thread does all the tasks itself instead of waiting for them.
void PostImageTaskSet(const ImageJob& job);

// Runs one job record (what a worker does with it). Unknown types do nothing.
void RunImageJob(ImageJob& job);

// Blend job rows, exposed for tests that compare against a single call.
void RunBlendJobRows(const ImageJob& job);

// Rows firstRow .. endRow - 1 (counted from the rectangle's top) of one blend or clear step.
void RunBlendRows(int32_t type, const BlendJobParams& b, int32_t firstRow, int32_t endRow);
