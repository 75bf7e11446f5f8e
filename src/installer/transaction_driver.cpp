// The transaction driver: the work behind the transaction entry points and
// the standalone install path query. It owns the two process-wide objects
// that live from a begin to its commit or abort.
#include "installer/transaction_driver.h"

#include "log/product_log.h"
#include "platform/fault_marks.h"
#include "record/product_record.h"
#include "session/install_session.h"
#include "vex/vex.h"

using productlog::CloseProductLog;
using productlog::OpenProductLog;
using productlog::ProductLogHasService;
using productlog::VexLog;
using record::VEX2Impl;
using session::KIVConfigImpl;

namespace {

// The one install session and the one product record of the process, or
// null. The entry points are called from one thread at a time (vex.h), so
// nothing guards them.
KIVConfigImpl* gInstallSession = nullptr;
VEX2Impl* gProductRecord = nullptr;

installer::DriverObjects gMakers = {nullptr, nullptr};

KIVConfigImpl* NewSession() {
    return gMakers.newSession != nullptr ? gMakers.newSession() : new KIVConfigImpl();
}
VEX2Impl* NewProductRecord() { return gMakers.newRecord != nullptr ? gMakers.newRecord() : new VEX2Impl(); }

const char kDefaultMediaTag[] = "RET";

void Log(const char* format, int status) { VexLog(kKIVLogInformational, format, status); }
void Log(const char* line) { VexLog(kKIVLogInformational, "%s", line); }

// Used inside a catch: a line that cannot be written is not a reason to let
// anything leave the entry point.
void LogQuietly(const char* line) {
    try {
        Log(line);
    } catch (...) {
    }
}
void LogQuietly(const char* format, int status) {
    try {
        Log(format, status);
    } catch (...) {
    }
}

void CloseQuietly() {
    try {
        CloseProductLog();
    } catch (...) {
    }
}

// Destroying the session ends its PCD transaction; without a commit step
// before it, nothing of the session reaches the store.
void DestroySession() {
    KIVConfigImpl* session = gInstallSession;
    gInstallSession = nullptr;
    delete session;
}

void DestroyProductRecord() {
    VEX2Impl* record = gProductRecord;
    gProductRecord = nullptr;
    delete record;
}

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The four steps the entry points are made of. Their names are those the
// log lines and the interface text give them (vex_init, vex2_init,
// vex_commit, vex2_commit), hence their case.
int vex_init(const char* driverCode, const char* payloadCode, const char* configPath,
             const char* overridePath, bool uninstall) {
    try {
        Log("vex_init STARTED");
        if (gInstallSession == nullptr) gInstallSession = NewSession();
        int status =
            gInstallSession->Init(driverCode, payloadCode, configPath, overridePath, uninstall ? 1 : 0);
        // A refused begin, or a second begin while one is open, ends the session.
        if (status != kVexOK) DestroySession();
        Log("vex_init ENDED=%d", status);
        return status;
    } catch (...) {
        LogQuietly("vex_init EXCEPTION");
        return kVexFailure;
    }
}

int vex2_init(const char* payloadCode, const char* productText, const char** licensingCodes,
              const char* mediaTag, bool uninstall) {
    try {
        Log("vex2_init STARTED");
        if (gProductRecord == nullptr) gProductRecord = NewProductRecord();
        int status = gProductRecord->Init(payloadCode, productText, licensingCodes,
                                          mediaTag != nullptr ? mediaTag : kDefaultMediaTag, !uninstall);
        if (status != kVexOK) DestroyProductRecord();
        Log("vex2_init ENDED=%d", status);
        return status;
    } catch (...) {
        LogQuietly("vex2_init EXCEPTION");
        return kVexFailure;
    }
}

int vex_commit() {
    try {
        Log("vex_commit STARTED");
        int status = kVexNotBegun;
        if (gInstallSession == nullptr) {
            Log("vex_commit vex_beginInstall NOT Called");
        } else {
            status = gInstallSession->Commit();
            // Whatever the commit answered, the session is done.
            DestroySession();
        }
        Log("vex_commit ENDED=%d", status);
        return status;
    } catch (...) {
        LogQuietly("vex_commit EXCEPTION");
        LogQuietly("vex_commit ENDED=%d", kVexFailure);
        return kVexFailure;
    }
}

int vex2_commit() {
    try {
        Log("vex2_commit STARTED");
        if (gProductRecord == nullptr) {
            Log("vex2_commit vex_beginInstall NOT Called");
            return kVexNotBegun;
        }
        int status = kVexFailure;
        try {
            status = gProductRecord->Commit();
        } catch (...) {
            // The record goes even so: kept, it would hold its open write
            // transaction, and with it the store, for as long as the
            // installer runs.
            DestroyProductRecord();
            throw;
        }
        DestroyProductRecord();
        Log("vex2_commit ENDED=%d", status);
        return status;
    } catch (...) {
        LogQuietly("vex2_commit EXCEPTION");
        return kVexFailure;
    }
}

// The frame every transaction entry point runs in: the log opened (or the
// one a begin left open reused), STARTED, the no-session check, the body
// behind the exception barrier, ENDED, the close. The entry points differ in
// their texts and in three choices, and their lines are part of the output
// byte for byte, so each entry point is one row of the table below.
enum class LogOpen { kOpens, kReuses };
// kInBarrier: a caught exception writes no ENDED line; kAlways: it does.
enum class EndedLine { kInBarrier, kAlways };
// kAtEnd: a log this frame opened, or reused, is closed; kOnFailure: only
// when the status is not 0 (a begin keeps its log until the commit or
// abort); kNever: the log stays open for a later entry point.
enum class LogClose { kAtEnd, kOnFailure, kNever };

struct EntryFrame {
    const char* started;
    const char* notBegun;   // written, with status 4, when no session is open; null: no check
    const char* exception;  // written when the barrier catches; null: no line
    const char* ended;      // takes the status
    LogOpen open;
    EndedLine endedLine;
    LogClose close;
};

const EntryFrame kBeginInstallFrame = {
    "vex_beginInstall STARTED",
    nullptr,
    "vex_beginInstall EXCEPTION",
    "vex_beginInstall ENDED = %d\n",
    LogOpen::kOpens,
    EndedLine::kInBarrier,
    LogClose::kOnFailure,
};
const EntryFrame kBeginUninstallFrame = {
    "vex_beginUninstall STARTED",
    nullptr,
    "vex_beginUninstall EXCEPTION",
    "vex_beginUninstall ENDED=%d",
    LogOpen::kOpens,
    EndedLine::kInBarrier,
    LogClose::kNever,
};
const EntryFrame kEulaFrame = {
    "vex_eula_accepted STARTED",
    "vex_eula_accepted vex_beginInstall NOT Called",
    "vex_eula_accepted EXCEPTION",
    "vex_eula_accepted ENDED=%d",
    LogOpen::kOpens,
    EndedLine::kAlways,
    LogClose::kAtEnd,
};
const EntryFrame kOverrideFrame = {
    "vex_set_payload_override STARTED",
    "vex_set_payload_override vex_beginInstall NOT Called",
    "vex_set_payload_override EXCEPTION",
    "vex_set_payload_override ENDED=%d",
    LogOpen::kOpens,
    EndedLine::kAlways,
    LogClose::kAtEnd,
};
const EntryFrame kCommitInstallFrame = {
    "vex_commitInstall STARTED",
    nullptr,
    nullptr,
    "vex_commitInstall ENDED = %d\n",
    LogOpen::kReuses,
    EndedLine::kInBarrier,
    LogClose::kAtEnd,
};
const EntryFrame kCommitUninstallFrame = {
    "vex_commitUninstall STARTED",
    nullptr,
    nullptr,
    "vex_commitUninstall ENDED=%d",
    LogOpen::kReuses,
    EndedLine::kInBarrier,
    LogClose::kAtEnd,
};
// One field a line, as in the frames above (the short ones would be packed
// into columns).
// clang-format off
const EntryFrame kAbortInstallFrame = {
    "vex_abortInstall STARTED",
    nullptr,
    nullptr,
    "vex_abortInstall ENDED = %d",
    LogOpen::kReuses,
    EndedLine::kAlways,
    LogClose::kAtEnd,
};
const EntryFrame kAbortUninstallFrame = {
    "vex_abortUninstall STARTED",
    nullptr,
    nullptr,
    "vex_abortUninstall ENDED=%d",
    LogOpen::kReuses,
    EndedLine::kAlways,
    LogClose::kAtEnd,
};
// clang-format on
const EntryFrame kInstallPathFrame = {
    "vex_sa_get_payload_installpath STARTED",
    nullptr,
    nullptr,
    "vex_sa_get_payload_installpath ENDED=%d",
    LogOpen::kOpens,
    EndedLine::kInBarrier,
    LogClose::kNever,
};

template <typename Body>
int RunEntry(const EntryFrame& frame, Body body) {
    bool opened = false;
    int status = kVexFailure;
    try {
        if (frame.open == LogOpen::kOpens) {
            OpenProductLog();
            opened = true;
        }
        Log(frame.started);
        if (frame.notBegun != nullptr && gInstallSession == nullptr) {
            Log(frame.notBegun);
            status = kVexNotBegun;
        } else {
            status = body();
        }
        if (frame.endedLine == EndedLine::kInBarrier) Log(frame.ended, status);
    } catch (...) {
        if (frame.exception != nullptr) LogQuietly(frame.exception);
        status = kVexFailure;
    }
    if (frame.endedLine == EndedLine::kAlways) LogQuietly(frame.ended, status);
    // A log the frame was to open and could not is not closed.
    const bool haveLog = opened || frame.open == LogOpen::kReuses;
    if (haveLog &&
        (frame.close == LogClose::kAtEnd || (frame.close == LogClose::kOnFailure && status != kVexOK)))
        CloseQuietly();
    platform::faults::MarkReturn(frame.started, status);
    return status;
}

// The two aborts: the session and the record go, and the result is 0 even
// when that throws. exceptionLine (null: none) is written when it does.
int Abort(const char* exceptionLine) {
    try {
        if (gInstallSession != nullptr) DestroySession();
        if (gProductRecord != nullptr) DestroyProductRecord();
    } catch (...) {
        if (exceptionLine != nullptr) LogQuietly(exceptionLine);
    }
    return kVexOK;
}

// The two commits; the session's mode decides what is committed. Of the
// record's results only a lost write is the entry point's answer: the
// installer is told that what it asked for was not kept. Its others are only
// logged.
int Commit() {
    int status = vex_commit();
    if (status == kVexOK && vex2_commit() == kVexDatabaseError) status = kVexDatabaseError;
    return status;
}

}  // namespace

namespace installer {

void SetDriverObjects(const DriverObjects& objects) { gMakers = objects; }

}  // namespace installer

extern "C" int vex_beginInstall(const char* driverCode, const char* payloadCode, const char* configPath,
                                const char* overridePath, const char* productText,
                                const char** licensingCodes, const char* mediaTag) {
    return RunEntry(kBeginInstallFrame, [&] {
        int status = vex_init(driverCode, payloadCode, configPath, overridePath, false);
        if (status == kVexOK) status = vex2_init(payloadCode, productText, licensingCodes, mediaTag, false);
        return status;
    });
}

extern "C" int vex_beginUninstall(const char* payloadCode) {
    return RunEntry(kBeginUninstallFrame, [&] {
        int status = vex_init(payloadCode, payloadCode, nullptr, nullptr, true);
        if (status == kVexOK) status = vex2_init(payloadCode, nullptr, nullptr, nullptr, true);
        return status;
    });
}

extern "C" int vex_eula_accepted(const char* language) {
    return RunEntry(kEulaFrame, [&] { return gInstallSession->EULAAccepted(language); });
}

extern "C" int vex_set_payload_override(const char* code, const char* key, const char* value,
                                        int isProtected) {
    return RunEntry(kOverrideFrame,
                    [&] { return gInstallSession->SetPayloadOverride(code, key, value, isProtected); });
}

extern "C" int vex_commitInstall(void) { return RunEntry(kCommitInstallFrame, Commit); }

extern "C" int vex_commitUninstall(void) { return RunEntry(kCommitUninstallFrame, Commit); }

extern "C" int vex_abortInstall(void) {
    // The install abort writes no line for a caught exception.
    RunEntry(kAbortInstallFrame, [] { return Abort(nullptr); });
    return kVexOK;
}

extern "C" int vex_abortUninstall(void) {
    RunEntry(kAbortUninstallFrame, [] { return Abort("vex_abortUninstall EXCEPTION"); });
    return kVexOK;
}

extern "C" int vex_sa_get_payload_installpath(const char* payloadCode, char** path) {
    return RunEntry(kInstallPathFrame, [&] {
        if (IsEmpty(payloadCode) || path == nullptr) {
            Log("vex_sa_get_payload_installpath Bad param");
            return static_cast<int>(kVexBadParameter);
        }
        try {
            // A record made for the query gets no Init; it stays until
            // vex_sa_cleanup.
            if (gProductRecord == nullptr) gProductRecord = NewProductRecord();
            return gProductRecord->GetPayloadInstallPath(payloadCode, path);
        } catch (...) {
            LogQuietly("vex_sa_get_payload_installpath EXCEPTION");
            return static_cast<int>(kVexFailure);
        }
    });
}

extern "C" int vex_sa_cleanup(void) {
    int status = kVexOK;
    try {
        if (ProductLogHasService()) Log("vex_sa_cleanup STARTED");
    } catch (...) {
    }
    try {
        if (gProductRecord != nullptr) DestroyProductRecord();
    } catch (...) {
        if (ProductLogHasService()) LogQuietly("vex_sa_cleanup EXCEPTION");
        status = kVexFailure;
    }
    if (ProductLogHasService()) LogQuietly("vex_sa_cleanup ENDED=%d", status);
    CloseQuietly();
    platform::faults::MarkReturn("vex_sa_cleanup", status);
    return status;
}
