// Image worker threads and the start / acknowledge / done protocol of each job set.
#include "image/pixels/image_workers.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "base/error_codes.h"
#include "base/error_report.h"
#include "base/murmur_hash.h"
#include "base/sjis.h"
#include "base/zlib_inflate.h"
#include "image/pixels/blend_modes.h"
#include "image/pixels/pixel_ops.h"
#include "image/pixels/pixel_ops_internal.h"
#include "image/pixels/scaler.h"
#include "platform/picture_memory.h"

// Constant-initialised: the level-1 routines are in place before any code runs.
constinit ImageWorkers g_imageWorkers{.pixelOps = SCALAR_PIXEL_OPS, .imageJobs = {}, .imageJobLock = {}};

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// An auto-reset event: Wait returns once the event is set and clears it again. A frame posts
// its job sets back to back, so a waiter first spins briefly before it sleeps: the next start
// (or ack, or done) usually arrives within microseconds, and a sleeping thread takes far
// longer to wake than that.
class alignas(64) WorkerEvent {
public:
    void Set() {
        set_.store(true);
        if (waiters_.load() > 0) {
            std::lock_guard<std::mutex> g(m_);
            cv_.notify_one();
        }
    }
    void Reset() { set_.store(false); }
    void Wait() {
        for (int i = 0; i < SPIN_ROUNDS; i++) {
            if (set_.load(std::memory_order_relaxed) && set_.exchange(false)) return;
            CpuRelax();
        }
        std::unique_lock<std::mutex> g(m_);
        waiters_.fetch_add(1);
        while (!set_.exchange(false)) cv_.wait(g);
        waiters_.fetch_sub(1);
    }
    void Init(bool set) { set_.store(set); }

private:
    static constexpr int SPIN_ROUNDS = 2000;
    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<bool> set_{false};
    std::atomic<int> waiters_{0};
};

WorkerEvent workerStartEvents[IMAGE_WORKER_MAX];
WorkerEvent workerAckEvents[IMAGE_WORKER_MAX];
WorkerEvent workerDoneEvents[IMAGE_WORKER_MAX];
std::thread workerThreads[IMAGE_WORKER_MAX];
int32_t runningWorkers = 0;
// Workers end on shutdown only, not on the quit flag: a frame still being finished after a
// quit request must be able to post without waiting on a thread that has gone.
std::atomic<bool> workersStopping{false};

// The worker's index is passed by value: its job record is rewritten by every post (the
// template is copied in first), so reading the index from the record could see another's.
void ImageWorkerMain(int32_t i) {
    ImageJob* job = &g_imageWorkers.imageJobs[i];
    for (;;) {
        workerStartEvents[i].Wait();
        // Cleared before the ack, so the poster can never see a stale done event.
        workerDoneEvents[i].Reset();
        workerAckEvents[i].Set();
        if (workersStopping.load()) {
            workerDoneEvents[i].Set();
            return;
        }
        RunImageJob(*job);
        workerDoneEvents[i].Set();
    }
}

void RunUncompressJob(ImageJob& job) {
    UncompressJobParams& u = job.uncompress;
    int part = job.workerIndex;
    if (part > 1) return;
    int64_t inOffset = 56 + (part == 0 ? 0 : static_cast<int64_t>(u.part1In));
    int64_t inSize = part == 0 ? u.part1In : u.part2In;
    int64_t outOffset = part == 0 ? 0 : u.part1Out;
    int64_t outSize = part == 0 ? u.part1Out : u.part2Out;
    u.status[part] = Z_DATA_ERROR;
    // The sizes come from the file: never read or write outside the two buffers.
    if (!u.dst || !u.fileImage || inSize < 0 || outSize < 0 || u.part1Out < 0 || u.part1In < 0) return;
    if (inOffset + inSize > static_cast<int64_t>(u.fileSize)) return;
    if (outOffset + outSize > static_cast<int64_t>(u.dstSize)) return;
    size_t destLen = 0;
    int status = InflateZlibStream(u.dst + outOffset, static_cast<size_t>(outSize), u.fileImage + inOffset,
                                   static_cast<size_t>(inSize), &destLen);
    // A part that ends short of its declared size leaves pixels unwritten: not a clean inflate.
    if (status == Z_OK && destLen != static_cast<size_t>(outSize)) status = Z_DATA_ERROR;
    u.status[part] = status;
}

}  // namespace

void RunBlendRows(int32_t type, const BlendJobParams& b, int32_t firstRow, int32_t endRow) {
    int32_t index = BlendRowIndex(b.mode, b.opacity);
    int32_t opacity = ClampOpacity(b.opacity);
    int32_t bytes = 4 * b.width;
    for (int32_t r = firstRow; r < endRow; r++) {
        uint8_t* dst = b.targetPixels + 4 * (static_cast<int64_t>(b.dstX) + static_cast<int64_t>(b.dstY + r) * b.targetWidth);
        if (type == JOB_CLEAR_ROWS) {
            g_imageWorkers.pixelOps.zeroBytes(dst, bytes);
            continue;
        }
        const uint8_t* src =
            b.sourcePixels + 4 * (static_cast<int64_t>(b.srcX) + static_cast<int64_t>(b.srcY + r) * b.sourceWidth);
        const uint8_t* rule = nullptr;
        if (type == JOB_BLEND_RULE || type == JOB_BLEND_RULE_SRC_ALPHA) {
            rule = b.rulePixels + 4 * (static_cast<int64_t>(b.srcX) + static_cast<int64_t>(b.srcY + r) * b.ruleWidth);
        }
        switch (type) {
            case JOB_BLEND: g_blendTables.blendRows[index](dst, src, opacity, bytes); break;
            case JOB_BLEND_SRC_ALPHA: g_blendTables.blendRowsSrcAlpha[index](dst, src, opacity, bytes); break;
            case JOB_BLEND_RULE: g_blendTables.blendRowsRule[index](dst, src, rule, b.ruleWeights, b.threshold, b.vagueness, bytes); break;
            case JOB_BLEND_RULE_SRC_ALPHA:
                g_blendTables.blendRowsRuleSrcAlpha[ClampBlendMode(b.mode)](dst, src, rule, b.ruleWeights, b.threshold,
                                                                    b.vagueness, bytes);
                break;
            default: return;
        }
    }
}

void RunBlendJobRows(const ImageJob& job) { RunBlendRows(job.type, job.blend, job.firstRow, job.endRow); }

namespace {

void RunComposeJob(const ImageJob& job) {
    const ComposeJobParams& c = job.compose;
    int32_t end = c.top + c.rowCount;
    int32_t chunks = (c.rowCount + COMPOSE_CHUNK_ROWS - 1) / COMPOSE_CHUNK_ROWS;
    for (;;) {
        int32_t k = c.nextChunk->fetch_add(1, std::memory_order_relaxed);
        if (k >= chunks) return;
        int32_t y0 = c.top + k * COMPOSE_CHUNK_ROWS, y1 = std::min(y0 + COMPOSE_CHUNK_ROWS, end);
        for (int32_t i = 0; i < c.stepCount; i++) {
            const BlendStep& step = c.steps[i];
            int32_t from = std::max(y0, step.blend.dstY), to = std::min(y1, step.blend.dstY + step.rows);
            if (from < to) RunBlendRows(step.type, step.blend, from - step.blend.dstY, to - step.blend.dstY);
        }
    }
}

void RunPrepareJob(const ImageJob& job) {
    const PrepareJobParams& p = job.prepare;
    const int32_t pageTasks = static_cast<int32_t>((p.bytes + PREPARE_STEP - 1) / PREPARE_STEP);
    const int32_t tasks = pageTasks + (p.hashOut ? 1 : 0);
    for (;;) {
        int32_t k = p.nextTask->fetch_add(1, std::memory_order_relaxed);
        if (k >= tasks) return;
        if (k >= pageTasks) {
            *p.hashOut = MurmurHash2(p.hashBytes, p.hashSize);
            continue;
        }
        const size_t at = static_cast<size_t>(k) * PREPARE_STEP;
        const size_t n = std::min(PREPARE_STEP, p.bytes - at);
        if (p.clear) std::memset(p.block + at, 0, n);
        else PopulatePages(p.block + at, n);
    }
}

}  // namespace

void RunImageJob(ImageJob& job) {
    switch (job.type) {
        case JOB_NEAREST_RESAMPLE: RunNearestJobRows(job); break;
        case JOB_BILINEAR_RESAMPLE: RunBilinearJobRows(job); break;
        case JOB_SUPERSAMPLED_RESAMPLE: RunSupersampledJobRows(job); break;
        case JOB_BLEND:
        case JOB_BLEND_RULE:
        case JOB_BLEND_SRC_ALPHA:
        case JOB_BLEND_RULE_SRC_ALPHA: RunBlendJobRows(job); break;
        case JOB_COMPOSE: RunComposeJob(job); break;
        case JOB_UNCOMPRESS: RunUncompressJob(job); break;
        case JOB_PREPARE_PICTURE: RunPrepareJob(job); break;
        default: break;
    }
}

int32_t CreateImageWorkers() {
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    if (runningWorkers > 0) return 0;
    int32_t n = std::clamp<int32_t>(g_imageWorkers.workerCount, 1, IMAGE_WORKER_MAX);
    g_imageWorkers.workerCount = static_cast<int8_t>(n);
    workersStopping.store(false);
    bool failed = false;
    for (int32_t i = 0; i < n; i++) {
        workerStartEvents[i].Init(false);
        workerAckEvents[i].Init(false);
        workerDoneEvents[i].Init(true);
        g_imageWorkers.imageJobs[i].workerIndex = i;
    }
    for (int32_t i = 0; i < n; i++) {
        try {
            workerThreads[i] = std::thread(ImageWorkerMain, i);
            runningWorkers = i + 1;
        } catch (...) {
            failed = true;
            break;
        }
    }
    if (failed) {
        // Fatal with a code, so a run that could not start its workers ends with status 1.
        ReportError(ERR_WORKER_THREAD_START, 1);
        DestroyImageWorkers();
        return -1;
    }
    return 0;
}

void DestroyImageWorkers() {
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    if (runningWorkers == 0) return;
    workersStopping.store(true);
    for (int32_t i = 0; i < runningWorkers; i++) workerStartEvents[i].Set();
    for (int32_t i = 0; i < runningWorkers; i++) {
        if (workerThreads[i].joinable()) workerThreads[i].join();
    }
    runningWorkers = 0;
}

void PostImageJobSet(const ImageJob& tmpl, int32_t firstRow, int32_t rowCount) {
    std::lock_guard<std::recursive_mutex> lock(g_imageWorkers.imageJobLock);
    int32_t n = std::clamp<int32_t>(g_imageWorkers.workerCount, 1, IMAGE_WORKER_MAX);
    int64_t rows = std::max(0, rowCount);
    bool threaded = runningWorkers == n;
    for (int32_t i = 0; i < n; i++) {
        ImageJob& job = g_imageWorkers.imageJobs[i];
        job = tmpl;
        job.workerIndex = i;
        job.firstRow = static_cast<int32_t>(firstRow + i * rows / n);
        job.endRow = static_cast<int32_t>(firstRow + (i + 1) * rows / n);
        if (threaded) {
            workerStartEvents[i].Set();
        } else {
            RunImageJob(job);
        }
    }
    // Every worker is started before any acknowledgement is awaited: a worker that is slow to
    // wake (a loaded machine) then delays only its own band, not the start of the others.
    if (threaded) {
        for (int32_t i = 0; i < n; i++) workerAckEvents[i].Wait();
        for (int32_t i = 0; i < n; i++) workerDoneEvents[i].Wait();
    }
}

void PostImageTaskSet(const ImageJob& tmpl) {
    std::unique_lock<std::recursive_mutex> lock(g_imageWorkers.imageJobLock, std::try_to_lock);
    ImageJob own = tmpl;
    own.workerIndex = 0;
    int32_t n = std::clamp<int32_t>(g_imageWorkers.workerCount, 1, IMAGE_WORKER_MAX);
    if (!lock.owns_lock() || runningWorkers != n || n == 1) {
        RunImageJob(own);
        return;
    }
    for (int32_t i = 0; i < n; i++) {
        ImageJob& job = g_imageWorkers.imageJobs[i];
        job = tmpl;
        job.workerIndex = i;
        workerStartEvents[i].Set();
    }
    RunImageJob(own);
    for (int32_t i = 0; i < n; i++) workerAckEvents[i].Wait();
    for (int32_t i = 0; i < n; i++) workerDoneEvents[i].Wait();
}
