#include "log_record.h"

#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace kiv {

namespace {

// 0 until read; a forked child forgets its parent's.
std::atomic<long> gProcessId{0};

void ForgetProcessId() { gProcessId.store(0, std::memory_order_relaxed); }

}  // namespace

long CurrentProcessId() {
    static const bool forgottenOnFork = ::pthread_atfork(nullptr, nullptr, ForgetProcessId) == 0;
    long pid = gProcessId.load(std::memory_order_relaxed);
    if (pid != 0) return pid;
    pid = static_cast<long>(::getpid());
    if (forgottenOnFork) gProcessId.store(pid, std::memory_order_relaxed);
    return pid;
}

const char* LevelName(int level) {
    static const char* const kNames[] = {"off",     "critical",      "error",
                                         "warning", "informational", "debug"};
    if (level < 0 || level > 5) return nullptr;
    return kNames[level];
}

std::string CurrentTimestamp() {
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    // The date and the time of day change once a second: only then are they
    // formatted again; the milliseconds are written for every record.
    thread_local time_t formattedSecond = -1;
    thread_local char secondText[64];
    if (now.tv_sec != formattedSecond) {
        struct tm local;
        time_t seconds = now.tv_sec;
        if (::localtime_r(&seconds, &local) == nullptr) return "0000-00-00 00:00:00.000";
        std::snprintf(secondText, sizeof secondText, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        formattedSecond = now.tv_sec;
    }
    const int milliseconds = static_cast<int>(now.tv_usec / 1000);
    std::string text = secondText;
    text += '.';
    text += static_cast<char>('0' + milliseconds / 100);
    text += static_cast<char>('0' + milliseconds / 10 % 10);
    text += static_cast<char>('0' + milliseconds % 10);
    return text;
}

std::string FormatLogRecord(const std::string& timestamp, long pid, const char* category,
                            int level, const std::string& message) {
    std::string prefix = timestamp;
    prefix += ' ';
    prefix += std::to_string(pid);
    prefix += ' ';
    prefix += category != nullptr ? category : "-";
    prefix += ' ';
    const char* name = LevelName(level);
    prefix += name != nullptr ? name : std::to_string(level);
    prefix += ": ";

    size_t end = message.size();
    while (end > 0 && message[end - 1] == '\n') --end;

    std::string record;
    size_t start = 0;
    for (;;) {
        size_t lf = message.find('\n', start);
        if (lf == std::string::npos || lf >= end) lf = end;
        record += prefix;
        record.append(message, start, lf - start);
        record += '\n';
        if (lf >= end) break;
        start = lf + 1;
    }
    return record;
}

}  // namespace kiv
