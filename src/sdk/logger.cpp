#include "logger.h"

#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <pthread.h>

#include <array>
#include <cstdio>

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

Logger::Logger() {
    // The registry must outlive this object, whose destructor empties it at exit: constructing
    // it first puts its destruction after ours, even when creating the logger fails early.
    spdlog::details::registry::instance();
    SetLogLevel("info", true);
    // Every log line takes the lock: held across fork, no thread of the parent holds it in the
    // child, which can then log (and say why the runtime refuses it).
    pthread_atfork([] { GetInstance().mutex_.lock(); }, [] { GetInstance().mutex_.unlock(); },
                   [] { GetInstance().mutex_.unlock(); });
}

Logger::~Logger() {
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
                auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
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
