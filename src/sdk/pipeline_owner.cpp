#include "pipeline_owner.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "config_loading.h"
#include "logger.h"
#include "runtime_team.h"

namespace QoSdk {

namespace {

// Pause between two steps of a loop; it only yields the processor, the steps themselves sleep in
// their queues while no frame comes.
constexpr auto kStepPause = std::chrono::microseconds(100);

std::string DescribeThrown(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Process that began building the runtime; 0 before. Claimed before anything of the runtime
// is touched: a child forked while a thread of its parent builds the first handle finds the
// claim, whatever the moment, and never waits for a construction only the parent could end.
std::atomic<pid_t> runtimeProcess{0};

}  // namespace

std::shared_ptr<algoCommon> algoCommon::Acquire() {
    ClaimRuntime();
    ImageBufferManager& buffers = ImageBufferManager::GetInstance();
    CaliAlgo& cali = CaliAlgo::GetInstance();
    PpAlgo& pp = PpAlgo::GetInstance();
    // Never destroyed, like the parts: a handle may be made or destroyed after every static.
    static std::mutex& mutex = *new std::mutex;
    static std::shared_ptr<algoCommon>& current = *new std::shared_ptr<algoCommon>;
    std::lock_guard lock(mutex);
    if (!current || current->cleared()) {
        // A clear still closing the queues and joining its workers ends first: the new owner's
        // queues start their life after it.
        if (current) current->clear();
        current = std::make_shared<algoCommon>(buffers, cali, pp);
    }
    return current;
}

pid_t algoCommon::ClaimRuntime() {
    const pid_t self = getpid();
    pid_t claimed = 0;
    if (runtimeProcess.compare_exchange_strong(claimed, self)) return 0;
    return claimed != self ? claimed : 0;
}

algoCommon::algoCommon(ImageBufferManager& buffers, CaliAlgo& cali, PpAlgo& pp)
    : buffers_(buffers), cali_(cali), pp_(pp), pid_(getpid()) {
    Logger::GetInstance();  // constructed first, so it outlives this object's destructor
    // Entries a cleared predecessor left behind belong to no request of this owner.
    buffers_.rawQueue().reopen();
    buffers_.caliQueue().reopen();
    buffers_.ppOutQueue().reopen();
    rawLife_ = buffers_.rawQueue().life();
    ppOutLife_ = buffers_.ppOutQueue().life();
    pool_ = std::make_unique<ctpl::thread_pool>(kWorkers);
    std::printf("number of threads: %d\n", pool_->size());
    spareText_ = std::make_unique<char[]>(kTofConfigTextBytes);  // zero-filled
    configDirText_ = std::make_unique<char[]>(kTofConfigTextBytes);
    tofConfig_.spareText = spareText_.get();
    tofConfig_.configDirText = configDirText_.get();
}

algoCommon::~algoCommon() { clear(); }

bool algoCommon::InheritedAcrossFork() const { return getpid() != pid_; }

int32_t algoCommon::setCaliData(const uint8_t* data, uint32_t size) {
    // The stages outlive this owner: a block kept after clear would be the next owner's.
    std::lock_guard lock(configMutex_);
    if (cleared_) return STATUS_UNAVAILABLE;
    return cali_.setCaliData(data, size);
}

Status algoCommon::FillCameraParas(const AlgoParamsCfgByUser* user, WorkModeConfig mode, FrameProfile profile) {
    std::lock_guard lock(configMutex_);
    if (cleared_) return STATUS_UNAVAILABLE;
    return QoSdk::FillCameraParas(user, mode, profile, &tofConfig_);
}

Status algoCommon::FillAlgoParas(const AlgoParamsCfgByUser* user) {
    std::lock_guard lock(configMutex_);
    if (cleared_) return STATUS_UNAVAILABLE;
    return QoSdk::FillAlgoParas(user, &tofConfig_, &algoCfg_, cali_, pp_);
}

uint32_t algoCommon::CalcFrameNumPerDepth(uint32_t workMode, uint32_t subWorkMode) {
    return QoSdk::CalcFrameNumPerDepth(static_cast<TofWorkMode>(workMode), static_cast<TofFrameWorkMode>(subWorkMode));
}

Status algoCommon::startAlg() {
    std::lock_guard lock(configMutex_);
    QO_LOG_INFO("open thread pool {}", tasksPushed_.load());
    if (cleared_) {
        QO_LOG_ERROR("the pipeline was shut down; it cannot start again");
        return STATUS_UNAVAILABLE;
    }
    printSensorCfg(tofConfig_);
    if (!tasksPushed_) {
        pool_->push([this](int32_t thread) { ProcCaliAlgo(thread); });
        pool_->push([this](int32_t thread) { ProcPpAlgo(thread); });
        tasksPushed_ = true;
    }
    running_ = true;
    return STATUS_OK;
}

template <typename Step>
Status algoCommon::RunLoop(const char* name, Step step) {
    QO_LOG_INFO("open thread: {}", name);
    Status last = STATUS_OK;
    while (running_) {
        try {
            last = step();
        } catch (...) {
            last = STATUS_GENERIC_ERROR;
            KeepWorkerError(name, std::current_exception());
        }
        std::this_thread::sleep_for(kStepPause);
    }
    return last;
}

// Teams of the two workers. One frame is in flight, so the stages take turns and never run at
// once: each worker's parallel regions, the libraries' own included (whose default is half the
// processors, for callers that may run two of them side by side), get every processor the
// worker may use.
Status algoCommon::ProcCaliAlgo(int32_t) {
    const RuntimeTeamScope team;
    return RunLoop("ProcCaliAlgo", [this] { return cali_.ProcCaliAlgo(); });
}

Status algoCommon::ProcPpAlgo(int32_t) {
    const RuntimeTeamScope team;
    return RunLoop("ProcPpAlgo", [this] { return pp_.ProcPpAlgo(); });
}

void algoCommon::KeepWorkerError(const char* stage, std::exception_ptr thrown) {
    const std::string what = std::string(stage) + ": " + DescribeThrown(thrown);
    QO_LOG_ERROR("worker failed: {}", what);
    {
        std::lock_guard lock(errorMutex_);
        if (workerError_.empty()) workerError_ = what;
    }
    // The step that threw may have taken the frame in flight; answer it as failed so that its
    // caller wakes. When the step had not taken it, its real result follows this one and is
    // dropped by the frame exit as a result of no request.
    if (inFlight_) {
        ImageBuffer failed{};
        failed.seqId = inFlightSeq_;
        failed.stageStatus = STATUS_GENERIC_ERROR;
        if (!buffers_.WaitAndPush_ppOut(failed)) QO_LOG_WARN("pp output data full,waiting...");
    }
}

bool algoCommon::TakeWorkerError(std::string* what) {
    std::lock_guard configLock(configMutex_);
    // What a loop let out past its own catch (it cannot, short of a failing log line).
    if (pool_ != nullptr) {
        if (std::exception_ptr escaped = pool_->TakeError()) KeepWorkerError("worker", escaped);
    }
    std::lock_guard lock(errorMutex_);
    if (workerError_.empty()) return false;
    if (what != nullptr) *what = workerError_;
    workerError_.clear();
    return true;
}

Status algoCommon::clear() {
    // In a forked child the workers to join do not exist, and the lock may be held for good.
    if (InheritedAcrossFork()) return STATUS_UNAVAILABLE;
    std::lock_guard lock(configMutex_);
    if (!cleared_) {
        cleared_ = true;
        running_ = false;
        if (tasksPushed_) QO_LOG_WARN("clear_queue...");
        pool_->clear_queue();
        // Closing wakes a worker waiting for a frame and a frame exit waiting for its result; a
        // worker inside a step finishes it (its push is refused) and then sees the flag.
        buffers_.rawQueue().close();
        buffers_.caliQueue().close();
        buffers_.ppOutQueue().close();
        pool_.reset();  // joins both workers
        tasksPushed_ = false;
        tofConfig_.spareText = nullptr;
        tofConfig_.configDirText = nullptr;
        spareText_.reset();
        configDirText_.reset();
    }
    QO_LOG_INFO("algoCommon clear success");
    return STATUS_OK;
}

TofConfig algoCommon::tofConfig() const {
    std::lock_guard lock(configMutex_);
    return tofConfig_;
}

AlgoCfgParams algoCommon::algoConfig() const {
    std::lock_guard lock(configMutex_);
    return algoCfg_;
}

void algoCommon::SetInFlight(bool inFlight, uint32_t seqId) {
    inFlightSeq_ = seqId;
    inFlight_ = inFlight;
}

bool algoCommon::InFlight(uint32_t* seqId) const {
    if (seqId != nullptr) *seqId = inFlightSeq_;
    return inFlight_;
}

}  // namespace QoSdk
