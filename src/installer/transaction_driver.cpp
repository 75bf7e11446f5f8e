// The transaction driver: the work behind the transaction entry points and
// the standalone install path query. It owns the two process-wide objects
// that live from a begin to its commit or abort.
#include "log/product_log.h"
#include "record/product_record.h"
#include "session/install_session.h"
#include "vex/vex.h"

// The one install session and the one product record of the process, or null.
KIVConfigImpl* gInstallSession = nullptr;
VEX2Impl* gProductRecord = nullptr;

namespace {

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

int vex_init(const char* driverCode, const char* payloadCode, const char* configPath,
             const char* overridePath, bool uninstall) {
    try {
        Log("vex_init STARTED");
        if (gInstallSession == nullptr) gInstallSession = new KIVConfigImpl();
        int status = gInstallSession->Init(driverCode, payloadCode, configPath, overridePath,
                                           uninstall ? 1 : 0);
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
        if (gProductRecord == nullptr) gProductRecord = new VEX2Impl();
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

// The shared frame of the two commit entries; the session's mode decides
// what is committed.
int CommitEntry(const char* startLine, const char* endFormat) {
    int status = kVexFailure;
    try {
        Log(startLine);
        status = vex_commit();
        // The record's result is only logged.
        if (status == kVexOK) vex2_commit();
        Log(endFormat, status);
    } catch (...) {
        status = kVexFailure;
    }
    CloseQuietly();
    return status;
}

// The shared frame of the two abort entries: always 0.
void AbortEntry(const char* startLine, const char* exceptionLine, const char* endFormat) {
    try {
        Log(startLine);
    } catch (...) {
    }
    try {
        if (gInstallSession != nullptr) DestroySession();
        if (gProductRecord != nullptr) DestroyProductRecord();
    } catch (...) {
        if (exceptionLine != nullptr) LogQuietly(exceptionLine);
    }
    LogQuietly(endFormat, kVexOK);
    CloseQuietly();
}

}  // namespace

extern "C" int vex_beginInstall(const char* driverCode, const char* payloadCode, const char* configPath,
                                const char* overridePath, const char* productText,
                                const char** licensingCodes, const char* mediaTag) {
    bool opened = false;
    int status = kVexFailure;
    try {
        OpenProductLog();
        opened = true;
        Log("vex_beginInstall STARTED");
        status = vex_init(driverCode, payloadCode, configPath, overridePath, false);
        if (status == kVexOK) status = vex2_init(payloadCode, productText, licensingCodes, mediaTag, false);
        Log("vex_beginInstall ENDED = %d\n", status);
    } catch (...) {
        LogQuietly("vex_beginInstall EXCEPTION");
        status = kVexFailure;
    }
    // A successful begin keeps the log open until its commit or abort.
    if (opened && status != kVexOK) CloseQuietly();
    return status;
}

extern "C" int vex_beginUninstall(const char* payloadCode) {
    int status = kVexFailure;
    try {
        OpenProductLog();
        Log("vex_beginUninstall STARTED");
        status = vex_init(payloadCode, payloadCode, nullptr, nullptr, true);
        if (status == kVexOK) status = vex2_init(payloadCode, nullptr, nullptr, nullptr, true);
        // The log stays open in every case.
        Log("vex_beginUninstall ENDED=%d", status);
    } catch (...) {
        LogQuietly("vex_beginUninstall EXCEPTION");
        status = kVexFailure;
    }
    return status;
}

extern "C" int vex_eula_accepted(const char* language) {
    bool opened = false;
    int status = kVexFailure;
    try {
        OpenProductLog();
        opened = true;
        Log("vex_eula_accepted STARTED");
        if (gInstallSession == nullptr) {
            Log("vex_eula_accepted vex_beginInstall NOT Called");
            status = kVexNotBegun;
        } else {
            status = gInstallSession->EULAAccepted(language);
        }
    } catch (...) {
        LogQuietly("vex_eula_accepted EXCEPTION");
        status = kVexFailure;
    }
    LogQuietly("vex_eula_accepted ENDED=%d", status);
    if (opened) CloseQuietly();
    return status;
}

extern "C" int vex_set_payload_override(const char* code, const char* key, const char* value,
                                        int isProtected) {
    bool opened = false;
    int status = kVexFailure;
    try {
        OpenProductLog();
        opened = true;
        Log("vex_set_payload_override STARTED");
        if (gInstallSession == nullptr) {
            Log("vex_set_payload_override vex_beginInstall NOT Called");
            status = kVexNotBegun;
        } else {
            status = gInstallSession->SetPayloadOverride(code, key, value, isProtected);
        }
    } catch (...) {
        LogQuietly("vex_set_payload_override EXCEPTION");
        status = kVexFailure;
    }
    LogQuietly("vex_set_payload_override ENDED=%d", status);
    if (opened) CloseQuietly();
    return status;
}

extern "C" int vex_commitInstall(void) {
    return CommitEntry("vex_commitInstall STARTED", "vex_commitInstall ENDED = %d\n");
}

extern "C" int vex_commitUninstall(void) {
    return CommitEntry("vex_commitUninstall STARTED", "vex_commitUninstall ENDED=%d");
}

extern "C" int vex_abortInstall(void) {
    // The install abort writes no line for a caught exception.
    AbortEntry("vex_abortInstall STARTED", nullptr, "vex_abortInstall ENDED = %d");
    return kVexOK;
}

extern "C" int vex_abortUninstall(void) {
    AbortEntry("vex_abortUninstall STARTED", "vex_abortUninstall EXCEPTION", "vex_abortUninstall ENDED=%d");
    return kVexOK;
}

extern "C" int vex_sa_get_payload_installpath(const char* payloadCode, char** path) {
    int status = kVexFailure;
    try {
        OpenProductLog();
        Log("vex_sa_get_payload_installpath STARTED");
        if (IsEmpty(payloadCode) || path == nullptr) {
            Log("vex_sa_get_payload_installpath Bad param");
            status = kVexBadParameter;
        } else {
            try {
                // A record made for the query gets no Init; it stays until
                // vex_sa_cleanup.
                if (gProductRecord == nullptr) gProductRecord = new VEX2Impl();
                status = gProductRecord->GetPayloadInstallPath(payloadCode, path);
            } catch (...) {
                LogQuietly("vex_sa_get_payload_installpath EXCEPTION");
                status = kVexFailure;
            }
        }
        // The log stays open until vex_sa_cleanup.
        Log("vex_sa_get_payload_installpath ENDED=%d", status);
    } catch (...) {
        status = kVexFailure;
    }
    return status;
}

extern "C" int vex_sa_cleanup(void) {
    int status = kVexOK;
    try {
        if (gLoggingService != nullptr) Log("vex_sa_cleanup STARTED");
    } catch (...) {
    }
    try {
        if (gProductRecord != nullptr) DestroyProductRecord();
    } catch (...) {
        if (gLoggingService != nullptr) LogQuietly("vex_sa_cleanup EXCEPTION");
        status = kVexFailure;
    }
    if (gLoggingService != nullptr) LogQuietly("vex_sa_cleanup ENDED=%d", status);
    CloseQuietly();
    return status;
}
