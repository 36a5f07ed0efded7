#include "logger.h"

#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

constexpr const char* kLoggerName = "Mainlog";
constexpr const char* kLogDir = "./log";
constexpr const char* kLogExtension = ".log";
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e [QO-IN] [%l] [%s:%#] %v";

struct LevelName {
    std::string_view name;
    spdlog::level::level_enum level;
};
constexpr std::array<LevelName, 7> kLevels{{
    {"trace", spdlog::level::trace},
    {"debug", spdlog::level::debug},
    {"info", spdlog::level::info},
    {"warn", spdlog::level::warn},
    {"error", spdlog::level::err},
    {"critical", spdlog::level::critical},
    {"off", spdlog::level::off},
}};

// Set once the constructor has ended; before, no other thread can reach the logger (they wait
// for its construction), so the fork handlers have nothing to hold.
std::atomic<Logger*> gBuilt{nullptr};
// What LockForFork locked, for the handlers after the fork (the C library runs one fork's
// handlers at a time).
Logger* gLockedForFork = nullptr;

// The console sink's lock. spdlog's own console sinks lock a mutex of the spdlog library, out of
// reach of the fork handlers; this sink is spdlog's colour sink without a lock of its own, behind
// this one.
std::mutex gConsoleMutex;

class ConsoleSink final : public spdlog::sinks::sink {
public:
    ConsoleSink() : inner_(spdlog::color_mode::automatic) {}
    void log(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(gConsoleMutex);
        inner_.log(msg);
    }
    void flush() override {
        std::lock_guard lock(gConsoleMutex);
        inner_.flush();
    }
    void set_pattern(const std::string& pattern) override {
        std::lock_guard lock(gConsoleMutex);
        inner_.set_pattern(pattern);
    }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        std::lock_guard lock(gConsoleMutex);
        inner_.set_formatter(std::move(formatter));
    }

private:
    spdlog::sinks::ansicolor_stdout_sink_st inner_;
};

}  // namespace

spdlog::level::level_enum LogLevelFromName(std::string_view name) {
    for (const auto& entry : kLevels) {
        if (entry.name == name) return entry.level;
    }
    return spdlog::level::info;
}

Logger& Logger::GetInstance() {
    static Logger instance;
    return instance;
}

Logger* Logger::Built() { return gBuilt.load(); }

// In the order a log line takes them: this object's lock (GetLogger, SetLogLevel), then the
// console sink's, which a line holds while it is formatted and written (a write to a slow
// standard output keeps the fork waiting until it ends). The C library itself gives the child
// its streams unlocked.
void Logger::LockForFork() {
    Logger* built = gBuilt.load();
    if (built == nullptr) return;
    built->mutex_.lock();
    gConsoleMutex.lock();
    gLockedForFork = built;
}

void Logger::UnlockAfterFork() {
    Logger* built = std::exchange(gLockedForFork, nullptr);
    if (built == nullptr) return;
    gConsoleMutex.unlock();
    built->mutex_.unlock();
}

Logger::Logger() {
    // The registry must outlive this object, whose destructor empties it at exit: constructing
    // it first puts its destruction after ours, even when creating the logger fails early.
    spdlog::details::registry::instance();
    SetLogLevel("info", true);
    pthread_atfork(&LockForFork, &UnlockAfterFork, &UnlockAfterFork);
    gBuilt = this;
}

Logger::~Logger() {
    gBuilt = nullptr;  // a fork during the process's end holds nothing of it
    spdlog::drop_all();
    std::lock_guard lock(mutex_);
    logger_.reset();
    levelName_.clear();
}

std::shared_ptr<spdlog::logger> Logger::GetLogger() {
    std::lock_guard lock(mutex_);
    return logger_;
}

void Logger::SetLogLevel(std::string levelName, bool console) {
    std::lock_guard lock(mutex_);
    levelName_ = std::move(levelName);
    try {
        if (!logger_) {
            std::shared_ptr<spdlog::logger> created;
            if (console) {
                auto sink = std::make_shared<ConsoleSink>();
                created = std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
                spdlog::initialize_logger(created);
            } else {
                std::string path = std::string(kLogDir) + "/" + kLoggerName + kLogExtension;
                std::printf("Save log to file%s\n", path.c_str());
                std::fflush(stdout);
                created = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>(kLoggerName, path);
            }
            logger_ = std::move(created);
        }
        // A new formatter with local time; spdlog ends lines with "\n" on this platform.
        logger_->set_pattern(kPattern, spdlog::pattern_time_type::local);
    } catch (const spdlog::spdlog_ex& e) {
        std::printf("Log initialization failed: %s\n", e.what());
        std::fflush(stdout);
        return;
    }
    spdlog::level::level_enum level = LogLevelFromName(levelName_);
    logger_->set_level(level);
    logger_->flush_on(level);
}
