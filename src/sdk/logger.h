// The runtime's one process-wide logger "Mainlog". Lines read
//   2026-01-31 12:00:00.123 [QO-IN] [info] [file.cpp:42] text
// (local time, level name, base name of the source file and line). The logger is created on
// the first GetInstance; the exported create call then sets its level to "off", so the runtime
// stays silent until a caller raises it.
//
// Log through the QO_LOG_* macros only: they take the logger once per line and write nothing
// when it could not be created, so no log site ever touches a missing logger.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

class Logger {
public:
    static Logger& GetInstance();
    // The logger once its construction has ended, else null; never waits for a construction in
    // progress. For code that may run in a forked child whose parent was building the logger at
    // the fork: that construction never ends in the child.
    static Logger* Built();

    // A copy of the logger pointer; empty when creation failed.
    std::shared_ptr<spdlog::logger> GetLogger();

    // Creates the logger when there is none (console: standard output; otherwise an
    // asynchronous file logger "./log/Mainlog.log"), then sets the pattern and sets level and
    // flush level from the name. An existing logger is never replaced. Creation errors are
    // reported by one "Log initialization failed: " line on standard output.
    void SetLogLevel(std::string levelName, bool console);

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger();
    ~Logger();

    // Fork handlers: the locks a log line takes (this object's and the console sink's) are held
    // across fork, so no thread of the parent holds one in the child, which can then log (and
    // say why the runtime refuses it).
    static void LockForFork();
    static void UnlockAfterFork();

    // Guards both fields: worker threads read the pointer while the caller's thread may be
    // creating it after a failed first attempt.
    std::mutex mutex_;
    std::shared_ptr<spdlog::logger> logger_;
    std::string levelName_;
};

// Level for a name: "trace", "debug", "info", "warn", "error", "critical", "off", compared
// exactly; every other text (also "warning" or "INFO") gives info.
spdlog::level::level_enum LogLevelFromName(std::string_view name);

namespace QoSdk::detail {

template <typename... Args>
void LogAt(spdlog::source_loc where, spdlog::level::level_enum level, spdlog::format_string_t<Args...> format,
           Args&&... args) {
    if (auto logger = Logger::GetInstance().GetLogger()) logger->log(where, level, format, std::forward<Args>(args)...);
}

// A line only when the logger is built (Logger::Built): for what a forked child may run first.
template <typename... Args>
void LogIfBuilt(spdlog::source_loc where, spdlog::level::level_enum level, spdlog::format_string_t<Args...> format,
                Args&&... args) {
    if (Logger* built = Logger::Built()) {
        if (auto logger = built->GetLogger()) logger->log(where, level, format, std::forward<Args>(args)...);
    }
}

}  // namespace QoSdk::detail

#define QO_LOG_AT(level, ...) \
    ::QoSdk::detail::LogAt(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, level, __VA_ARGS__)
#define QO_LOG_DEBUG(...) QO_LOG_AT(spdlog::level::debug, __VA_ARGS__)
#define QO_LOG_INFO(...) QO_LOG_AT(spdlog::level::info, __VA_ARGS__)
#define QO_LOG_WARN(...) QO_LOG_AT(spdlog::level::warn, __VA_ARGS__)
#define QO_LOG_ERROR(...) QO_LOG_AT(spdlog::level::err, __VA_ARGS__)
#define QO_LOG_ERROR_IF_BUILT(...) \
    ::QoSdk::detail::LogIfBuilt(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, spdlog::level::err, __VA_ARGS__)
