// The pipeline owner: the one place where the runtime's parts are wired together. It holds the
// camera and algorithm records, the frame buffers and queues, the correction stage and the
// post-processing stage, and a pool of two worker threads. On the first start it puts the
// correction loop on one worker and the post-processing loop on the other; each loop repeats its
// stage's step, which sleeps in its input queue until a frame arrives:
//
//   frame entry -> raw queue -> correction loop -> correction queue -> post-processing loop
//               -> output queue -> frame exit
//
// Life: created with two idle workers; started (loops queued once, later starts only log);
// reconfigured at any time on the caller's thread (each stage's own lock keeps a configuration
// from replacing stage state under a running step); cleared, which is final for this object:
// the running flag drops, all three queues close (waking both workers and a frame exit waiting
// for its result), the workers are joined, and every later configuration or start answers
// STATUS_UNAVAILABLE. The process-wide owner that the exported interface uses is handed out by
// Acquire; once it is cleared, the next Acquire waits for that clear to end (its workers joined)
// and builds a fresh one over the same buffers and stages, whose queues start a new life. The
// frame entry and exit act only in their owner's life of the queues, so a caller of a cleared
// owner never reaches the next one's frames. The process-wide owner is never destroyed: one that
// nobody cleared keeps its workers waiting in the queues until the process ends.
//
// Fork: the workers do not exist in a child process, and locks that threads of the parent held
// stay held there. An owner made in another process is inherited (InheritedAcrossFork); the
// handle's calls refuse it, and it is never cleared or destroyed in the child.
//
// A stage step that throws does not end its loop: the loop keeps the first failure for
// TakeWorkerError (the next call of the interface reports it) and answers the frame in flight
// with a failed result, so its caller is not left waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>

#include "cali_algo.h"
#include "config_records.h"
#include "image_buffers.h"
#include "pp_algo.h"
#include "runtime_records.h"
#include "thread_pool.h"

namespace QoSdk {

class algoCommon {
public:
    // Worker threads of the pool: one per stage loop.
    static constexpr int32_t kWorkers = 2;

    // The process-wide owner: the live one, or a new one when there is none or it was cleared.
    static std::shared_ptr<algoCommon> Acquire();
    // Claims the runtime for this process when no process has (0); touches no other static and
    // takes no lock. The process that claimed it when that is not this one (this process was
    // forked from it, at any moment of or after its first Acquire), else 0.
    static pid_t ClaimRuntime();

    explicit algoCommon(ImageBufferManager& buffers = ImageBufferManager::GetInstance(),
                        CaliAlgo& cali = CaliAlgo::GetInstance(), PpAlgo& pp = PpAlgo::GetInstance());
    ~algoCommon();  // clear()
    algoCommon(const algoCommon&) = delete;
    algoCommon& operator=(const algoCommon&) = delete;

    // The correction stage's status of keeping a copy (0, or -1 when refused); STATUS_UNAVAILABLE,
    // nothing kept, after clear.
    int32_t setCaliData(const uint8_t* data, uint32_t size);

    // The configuration loaders over this owner's records and stages; STATUS_UNAVAILABLE after
    // clear.
    Status FillCameraParas(const AlgoParamsCfgByUser* user, WorkModeConfig mode, FrameProfile profile);
    Status FillAlgoParas(const AlgoParamsCfgByUser* user);
    static uint32_t CalcFrameNumPerDepth(uint32_t workMode, uint32_t subWorkMode);

    // Queues the two stage loops the first time, sets the running flag. STATUS_UNAVAILABLE after
    // clear.
    Status startAlg();

    // The stage loops, run on the workers until the running flag drops; each returns the status
    // of its last step.
    Status ProcCaliAlgo(int32_t thread);
    Status ProcPpAlgo(int32_t thread);

    // Shutdown (see the head of this file). Waits for running steps to end; STATUS_OK, also when
    // called again; STATUS_UNAVAILABLE, with nothing done, on an inherited owner.
    Status clear();

    // True in a process forked from the one that made this owner.
    bool InheritedAcrossFork() const;
    pid_t process() const { return pid_; }

    bool running() const { return running_.load(); }
    bool cleared() const { return cleared_.load(); }
    bool loopsQueued() const { return tasksPushed_.load(); }

    ImageBufferManager& buffers() { return buffers_; }
    CaliAlgo& caliStage() { return cali_; }
    PpAlgo& ppStage() { return pp_; }
    TofConfig tofConfig() const;
    AlgoCfgParams algoConfig() const;

    // Frames through this owner. The frame entry and exit hold frameMutex() (the buffers') for a
    // whole frame, so one frame is in flight whichever handle sends it; the sequence numbers name
    // the frame in flight so a result is matched to its request, and the lives name this owner's
    // use of the raw and output queues.
    std::mutex& frameMutex() { return buffers_.frameMutex(); }
    uint64_t rawLife() const { return rawLife_; }
    uint64_t ppOutLife() const { return ppOutLife_; }
    uint32_t NextSeqId() { return cnt_++; }
    void SetInFlight(bool inFlight, uint32_t seqId);
    bool InFlight(uint32_t* seqId) const;
    // Results the frame exit took that answered no request in flight (late, or of a burst whose
    // caller gave up), dropped since construction.
    void CountDroppedResult() { ++droppedResults_; }
    uint64_t droppedResults() const { return droppedResults_.load(); }

    // The first failure a worker caught since the last call (its text), or false.
    bool TakeWorkerError(std::string* what);

private:
    template <typename Step>
    Status RunLoop(const char* name, Step step);
    void KeepWorkerError(const char* stage, std::exception_ptr thrown);

    ImageBufferManager& buffers_;
    CaliAlgo& cali_;
    PpAlgo& pp_;

    mutable std::mutex configMutex_;  // records, pool, texts and the cleared state
    TofConfig tofConfig_{};
    AlgoCfgParams algoCfg_{};
    std::unique_ptr<char[]> spareText_;
    std::unique_ptr<char[]> configDirText_;
    std::unique_ptr<ctpl::thread_pool> pool_;
    std::atomic<bool> tasksPushed_{false};  // written under configMutex_, read by the frame entry
    std::atomic<bool> running_{true};
    std::atomic<bool> cleared_{false};

    const pid_t pid_;
    uint64_t rawLife_ = 0;
    uint64_t ppOutLife_ = 0;
    uint32_t cnt_ = 0;  // under frameMutex()
    std::atomic<bool> inFlight_{false};
    std::atomic<uint32_t> inFlightSeq_{0};
    std::atomic<uint64_t> droppedResults_{0};

    std::mutex errorMutex_;
    std::string workerError_;  // empty: none kept
};

}  // namespace QoSdk
