/*
 * Carries out store, log, file and configuration operations with direct calls to SQLite, stdio,
 * TinyXML and libacl. Configuration data flows from an XML file through ReadElement into FloorKey
 * records, and StoreKeys writes those through FloorStore's prepared statements. Writes meant to
 * share one commit go between Begin and Commit, which the caller issues. The log readers strip the
 * stamps from an existing log, so that FloorLog can write the same messages again with its own;
 * Open has to come before Write. Failures are mostly reported through Check, with the path or
 * SQLite's message in the text.
 */
#include "floor.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <stdexcept>

#include <tinyxml.h>

#include "harness.h"
#include "kivservices/pcd_schema.h"

namespace bench {

// ---- The store ------------------------------------------------------------------

namespace {

void Exec(sqlite3* db, const char* sql) {
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK,
          std::string(sql) + ": " + sqlite3_errmsg(db));
}

// The persistent flag tells SQLite that the statement will be kept and reused many times. The
// caller owns the result and has to finalize it.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) == SQLITE_OK,
          std::string(sql) + ": " + sqlite3_errmsg(db));
    return statement;
}

}  // namespace

// The connection is opened without SQLite's mutexes, so one FloorStore must not be used by two
// threads at once.
FloorStore::FloorStore(const std::string& file) {
    Check(
        sqlite3_open_v2(file.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) == SQLITE_OK,
        "cannot open " + file);
    sqlite3_busy_timeout(mDb, 10000);
    // Normally the last connection to close copies the WAL into the database and deletes it. This
    // setting drops the copying and the persist flag below keeps the file, so neither cost falls
    // on a close.
    sqlite3_db_config(mDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    int persist = 1;
    sqlite3_file_control(mDb, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    Exec(mDb, "PRAGMA journal_mode = WAL");
    // In WAL mode FULL syncs the log at every commit, so the number of commits largely decides the
    // cost of a run.
    Exec(mDb, "PRAGMA synchronous = FULL");
    // The table has to exist before the statements below are prepared, because SQLite resolves
    // table and column names while preparing.
    Exec(mDb, KIV_PCD_CREATE_TABLE);
    // An insert that turns into an update when the four name columns already exist, so setting a
    // key twice leaves one row with the later value.
    mSet = Prepare(mDb,
                   "INSERT INTO entries (db, named, subdomain, key, value) VALUES (?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT (db, named, subdomain, key) DO UPDATE SET value = excluded.value");
    mGet = Prepare(mDb,
                   "SELECT value FROM entries WHERE db = ?1 AND named = ?2 AND subdomain = ?3 AND key = ?4");
    mRemove =
        Prepare(mDb, "DELETE FROM entries WHERE db = ?1 AND named = ?2 AND subdomain = ?3 AND key = ?4");
    mRemoveSubdomain = Prepare(mDb, "DELETE FROM entries WHERE db = ?1 AND named = ?2 AND subdomain = ?3");
}

FloorStore::~FloorStore() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (sqlite3_stmt* statement : {mSet, mGet, mRemove, mRemoveSubdomain}) sqlite3_finalize(statement);
    sqlite3_close(mDb);
}

// IMMEDIATE takes the write lock at once, so any wait for another writer happens here and not at
// the first Set. Without an open transaction, each Set or Remove commits on its own.
void FloorStore::Begin() { Exec(mDb, "BEGIN IMMEDIATE"); }
void FloorStore::Commit() { Exec(mDb, "COMMIT"); }

// The parameter numbers mean the same in all four statements, so one function serves them; key and
// value are bound only when given. The texts are bound without a copy and must stay alive until
// the statement has been stepped, which the callers do straight away.
void FloorStore::Bind(sqlite3_stmt* statement, int db, const char* subdomain, const char* key,
                      const char* value) {
    sqlite3_bind_int(statement, 1, db);
    // The flag keeps a null subdomain apart from an empty one: null is stored as (0, "") and an
    // empty string as (1, "").
    sqlite3_bind_int(statement, 2, subdomain != nullptr);
    sqlite3_bind_text(statement, 3, subdomain != nullptr ? subdomain : "", -1, SQLITE_STATIC);
    if (key != nullptr) sqlite3_bind_text(statement, 4, key, -1, SQLITE_STATIC);
    if (value != nullptr) sqlite3_bind_text(statement, 5, value, -1, SQLITE_STATIC);
}

void FloorStore::Step(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    // The reset comes before the check, so the statement is ready for its next use even when the
    // step failed. A DELETE that matches no row also ends in SQLITE_DONE and counts as success.
    sqlite3_reset(statement);
    Check(rc == SQLITE_DONE, std::string("floor statement: ") + sqlite3_errmsg(mDb));
}

void FloorStore::Set(int db, const char* subdomain, const char* key, const char* value) {
    Bind(mSet, db, subdomain, key, value);
    Step(mSet);
}

bool FloorStore::Get(int db, const char* subdomain, const char* key, std::string* value) {
    Bind(mGet, db, subdomain, key, nullptr);
    const int rc = sqlite3_step(mGet);
    const bool found = rc == SQLITE_ROW;
    // The text belongs to the statement and is valid only until the reset, so it is copied first.
    // When no row is found, value keeps what it held before.
    if (found) value->assign(reinterpret_cast<const char*>(sqlite3_column_text(mGet, 0)));
    sqlite3_reset(mGet);
    return found;
}

void FloorStore::Remove(int db, const char* subdomain, const char* key) {
    Bind(mRemove, db, subdomain, key, nullptr);
    Step(mRemove);
}

void FloorStore::RemoveSubdomain(int db, const char* subdomain) {
    Bind(mRemoveSubdomain, db, subdomain, nullptr, nullptr);
    Step(mRemoveSubdomain);
}

// The backup reads through a connection and so includes commits that are still in the source's
// WAL, which a plain copy of the main file would miss.
void CopyStore(const std::string& from, const std::string& to) {
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    Check(sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
              sqlite3_open_v2(to.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                  SQLITE_OK,
          "cannot open the stores to copy " + from);
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    Check(backup != nullptr, std::string("backup: ") + sqlite3_errmsg(target));
    // A page count of -1 copies everything in one step. Its result is not looked at here because
    // sqlite3_backup_finish reports an error from the step.
    sqlite3_backup_step(backup, -1);
    Check(sqlite3_backup_finish(backup) == SQLITE_OK, std::string("backup: ") + sqlite3_errmsg(target));
    // The backup overwrites the target's whole content, so the journal mode is set after it.
    Exec(target, "PRAGMA journal_mode = WAL");
    sqlite3_close(target);
    sqlite3_close(source);
}

// ---- Logs -----------------------------------------------------------------------

FloorLog::FloorLog(Style style) : mStyle(style), mPid(static_cast<int>(::getpid())) {}

FloorLog::~FloorLog() { Close(); }

// May be called again on an open log, since it closes the earlier file first. The marker is
// written only when the first line does not already hold it.
void FloorLog::Open(const std::string& path) {
    Close();
    const char* marker = mStyle == Style::kProduct ? "__VEX_LOG_FILE__" : "__SWTAG_LOG_FILE__";
    if (mStyle == Style::kTagging) {
        // The tagging log is emptied once it has grown past its limit.
        struct stat st;
        // A file of exactly 256000 bytes is kept. An emptied file has no first line, so it gets a
        // new marker below.
        if (::stat(path.c_str(), &st) == 0 && st.st_size > 256000 && ::truncate(path.c_str(), 0) != 0)
            throw std::runtime_error("cannot empty " + path);
    }
    mFile = std::fopen(path.c_str(), "a+");
    Check(mFile != nullptr, "cannot open " + path);
    char line[128] = "";
    const bool marked =
        std::fgets(line, sizeof line, mFile) != nullptr && std::strstr(line, marker) != nullptr;
    // C requires a repositioning call between reading and writing on the same stream. Writes go to
    // the end in any case, because of the append mode.
    std::fseek(mFile, 0, SEEK_END);
    if (!marked) {
        // Write adds the line end for the product style only, so the tagging marker brings its
        // own.
        Write(mStyle == Style::kProduct ? std::string("VEX informational: ") + marker
                                        : std::string("SWTAG: _info_: ") + marker + "\r\n");
    }
}

void FloorLog::Write(const std::string& message) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    ::localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    if (mStyle == Style::kProduct) {
        // The nanoseconds are cut down to whole milliseconds and padded to three digits:
        // 45,900,000 ns prints as "045".
        std::fprintf(mFile, "%s.%03ld %d %s\n", stamp, now.tv_nsec / 1000000, mPid, message.c_str());
    } else {
        std::fprintf(mFile, "%s [%d] %s", stamp, mPid, message.c_str());
    }
    // Hands each record to the kernel at once, as a separate write; it does not force the record
    // to disk.
    std::fflush(mFile);
}

void FloorLog::WriteAll(const std::vector<std::string>& messages) {
    for (const std::string& message : messages) Write(message);
}

void FloorLog::Close() {
    if (mFile != nullptr) std::fclose(mFile);
    // Clearing the pointer makes a second Close harmless, which Open and the destructor rely on.
    mFile = nullptr;
}

// The descriptor still belongs to the log and becomes invalid at Close; -1 means that no file is
// open.
int FloorLog::Descriptor() const { return mFile != nullptr ? ::fileno(mFile) : -1; }

namespace {

// The text after the first `fields` blank-separated fields of a line.
std::string AfterFields(const std::string& line, int fields) {
    size_t at = 0;
    for (int i = 0; i < fields && at != std::string::npos; ++i) {
        at = line.find(' ', at);
        if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? "" : line.substr(at);
}

}  // namespace

std::vector<std::string> ProductLogMessages(const std::string& path) {
    std::vector<std::string> messages;
    const std::string text = ReadFile(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Date, time and process id are the three fields. Lines too short to have a message come
        // back empty and are dropped.
        const std::string message = AfterFields(text.substr(start, end - start), 3);
        if (!message.empty() && message.find("__VEX_LOG_FILE__") == std::string::npos)
            messages.push_back(message);
        start = end + 1;
    }
    return messages;
}

std::vector<std::string> TaggingLogMessages(const std::string& path) {
    std::vector<std::string> messages;
    const std::string text = ReadFile(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        // The line keeps its CR LF, because FloorLog adds none when it writes a tagging message.
        end = end == std::string::npos ? text.size() : end + 2;
        const std::string line = text.substr(start, end - start);
        if (line == "\r\n") {
            // An empty line is part of the record before it, so "d t [p] a" followed by an empty
            // line becomes the one message "a" with two line ends. Empty lines ahead of the first
            // message are dropped.
            if (!messages.empty()) messages.back() += line;
        } else if (line.find("__SWTAG_LOG_FILE__") == std::string::npos) {
            messages.push_back(AfterFields(line, 3));
        }
        start = end;
    }
    return messages;
}

// ---- Files ----------------------------------------------------------------------

namespace {

acl_t MinimalAcl(const char* text) {
    acl_t acl = acl_from_text(text);
    Check(acl != nullptr, "acl_from_text");
    return acl;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A rename changes the directory and not the file, so the directory needs its own fsync for the
// new name to survive a crash.
void SyncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    Check(fd >= 0 && ::fsync(fd) == 0, "cannot sync " + dir);
    ::close(fd);
}

}  // namespace

SharedRights::SharedRights()
    : mFile(MinimalAcl("u::rw-,g::rw-,o::rw-")), mDirectory(MinimalAcl("u::rwx,g::rwx,o::rwx")) {}

SharedRights::~SharedRights() {
    acl_free(mFile);
    acl_free(mDirectory);
}

void SharedRights::Apply(int fd, bool directory) const {
    acl_t current = acl_get_fd(fd);
    if (current != nullptr) acl_free(current);
    acl_set_fd(fd, directory ? mDirectory : mFile);
    // acl_set_fd sets only the access ACL. The default ACL, which new entries inherit, has to be
    // set by path, and the /proc link leads to the very directory that is already open.
    if (directory) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        acl_set_file(self, ACL_TYPE_DEFAULT, mDirectory);
    }
}

void SharedRights::Apply(const std::string& path, bool directory) const {
    // With O_NOFOLLOW the open fails when the last part of the path is a symbolic link, so the
    // rights never land on a link's target.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    Check(fd >= 0, "cannot open " + path);
    Apply(fd, directory);
    ::close(fd);
}

// Readers see either the old file or the complete new one. The callback must leave the stream
// open, since it is flushed, synced and closed here.
void AtomicRewrite(const std::string& path, const std::function<void(std::FILE*)>& write,
                   const SharedRights* rights) {
    const std::string dir = DirectoryOf(path);
    // The temporary file sits in the target's own directory because rename cannot cross file
    // systems.
    std::string temp = dir + "/.floor.XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    Check(fd >= 0, "cannot create a file in " + dir);
    // A file rewritten in place keeps its permission bits.
    struct stat st;
    // mkstemp creates the file readable and writable by its owner alone, so the old file's bits
    // are copied over. If rights are given, their ACL replaces the ordinary bits later on with
    // read and write for everyone.
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    std::FILE* file = ::fdopen(fd, "wb");
    Check(file != nullptr, "fdopen");
    write(file);
    // fsync covers only what the kernel has, so stdio's buffer must be flushed first. The rights
    // are set before the sync so that they are covered as well.
    Check(std::fflush(file) == 0, "cannot write " + temp);
    if (rights != nullptr) rights->Apply(fd, false);
    Check(::fsync(fd) == 0, "cannot sync " + temp);
    std::fclose(file);
    Check(::rename(temp.c_str(), path.c_str()) == 0, "cannot rename over " + path);
    SyncDirectory(dir);
}

// ---- Configuration files --------------------------------------------------------

namespace {

void Load(TiXmlDocument* doc, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    Check(file != nullptr, "cannot open " + path);
    const bool loaded = doc->LoadFile(file);
    std::fclose(file);
    Check(loaded && doc->RootElement() != nullptr, "cannot parse " + path);
}

// Appends one FloorKey for each Data child. The code comes from veloraCode, else from
// defaultVeloraCode; with neither, hasCode is false and StoreKeys writes the key under the null
// subdomain.
void ReadElement(const TiXmlElement* element, std::vector<FloorKey>* keys) {
    const char* code = element->Attribute("veloraCode");
    if (code == nullptr) code = element->Attribute("defaultVeloraCode");
    for (const TiXmlElement* data = element->FirstChildElement("Data"); data != nullptr;
         data = data->NextSiblingElement("Data")) {
        const char* key = data->Attribute("key");
        Check(key != nullptr, "a Data element without key");
        const char* protection = data->Attribute("protected");
        const TiXmlNode* first = data->FirstChild();
        const TiXmlText* text = first != nullptr ? first->ToText() : nullptr;
        // A key counts as protected unless the attribute is exactly "0"; a missing attribute means
        // protected. An element whose first child is not text gives an empty value.
        keys->push_back(FloorKey{code != nullptr ? code : "", code != nullptr, key,
                                 text != nullptr ? text->Value() : "",
                                 protection == nullptr || std::strcmp(protection, "0") != 0});
    }
}

// The first Payload comes before every Other, in document order. The order matters: when two
// entries agree in code, key and protection, StoreKeys writes both and the later one stays.
std::vector<FloorKey> KeysOf(const TiXmlDocument& doc) {
    std::vector<FloorKey> keys;
    const TiXmlElement* root = doc.RootElement();
    if (const TiXmlElement* payload = root->FirstChildElement("Payload")) ReadElement(payload, &keys);
    for (const TiXmlElement* other = root->FirstChildElement("Other"); other != nullptr;
         other = other->NextSiblingElement("Other"))
        ReadElement(other, &keys);
    return keys;
}

// Protected keys go to kMaster and the others to kCache, so the same key may exist once in each.
void StoreKeys(FloorStore& store, const std::vector<FloorKey>& keys) {
    for (const FloorKey& k : keys)
        store.Set(k.isProtected ? kMaster : kCache, k.hasCode ? k.code.c_str() : nullptr, k.key.c_str(),
                  k.value.c_str());
}

void AddData(TiXmlElement* payload, const char* key, const std::string& value) {
    TiXmlElement* data = new TiXmlElement("Data");
    data->SetAttribute("key", key);
    data->LinkEndChild(new TiXmlText(value.c_str()));
    // LinkEndChild takes ownership of the node, so nothing created here is deleted by hand.
    payload->LinkEndChild(data);
}

}  // namespace

std::vector<FloorKey> FloorReadKeys(const std::string& config) {
    TiXmlDocument doc;
    Load(&doc, config);
    return KeysOf(doc);
}

// Writes through the store without a Begin or Commit of its own. The caller's open transaction is
// what keeps each key from being committed and synced separately.
void FloorRecordConfiguration(FloorStore& store, const std::string& config, const std::string& payload,
                              const std::string& driver, const std::string& tmpDir, bool onePass) {
    struct stat st;
    Check(::stat(config.c_str(), &st) == 0, "no " + config);
    {
        TiXmlDocument doc;
        Load(&doc, config);
        TiXmlElement* element = doc.RootElement()->FirstChildElement("Payload");
        Check(element != nullptr, "no Payload in " + config);
        // The code is stamped before the save and before KeysOf, so both ways of reading report
        // the payload's keys under the new code.
        element->SetAttribute("veloraCode", payload.c_str());
        AtomicRewrite(
            config, [&](std::FILE* file) { Check(doc.SaveFile(file), "save"); }, nullptr);
        if (onePass) StoreKeys(store, KeysOf(doc));
    }
    if (!onePass) StoreKeys(store, FloorReadKeys(config));

    TiXmlDocument driverDoc;
    driverDoc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    TiXmlElement* root = new TiXmlElement("Configuration");
    driverDoc.LinkEndChild(root);
    TiXmlElement* element = new TiXmlElement("Payload");
    element->SetAttribute("veloraCode", payload.c_str());
    root->LinkEndChild(element);
    // None of the three entries has a protected attribute, so they are read back as protected and
    // land in kMaster under the payload code.
    AddData(element, "DefaultDriverPayload", driver);
    AddData(element, "InstallDate", std::to_string(static_cast<long long>(std::time(nullptr))));
    AddData(element, "KIVConfigPath", config);
    std::string driverFile = tmpDir + "/driver_XXXXXX";
    const int fd = ::mkstemp(&driverFile[0]);
    Check(fd >= 0, "cannot create a driver file");
    std::FILE* file = ::fdopen(fd, "w+b");
    Check(file != nullptr && driverDoc.SaveFile(file), "cannot save the driver file");
    // Closing flushes the stream; the file is opened again by name on the next line and has to be
    // complete by then.
    std::fclose(file);
    StoreKeys(store, FloorReadKeys(driverFile));
    ::unlink(driverFile.c_str());
}

// Makes thirteen reads, all from kMaster: two under the payload code, then the switch, nine state
// keys and the product name under the licensing code. That code comes from product and not from
// the value just read.
std::string FloorTaggingReads(FloorStore& store, const Product& product) {
    const char* const stateKeys[] = {
        "LicensingState.ProductNumber",    "LicensingState.LanguageKind",
        "LicensingState.LanguageFlags",    "LicensingState.ProductInfoStatus",
        "LicensingState.ProductVersion",   "LicensingState.EntitlementRequired",
        "LicensingState.ActivationStatus", "LicensingState.Category",
        "LicensingState.SerialNumber",
    };
    std::string value;
    std::string serialNumber;
    store.Get(kMaster, product.payload.c_str(), "DefaultDriverPayload", &value);
    store.Get(kMaster, product.payload.c_str(), "LicensingCode", &value);
    const char* code = product.licensingCode.c_str();
    store.Get(kMaster, code, "ISO_TAGGING_DISABLED", &value);
    for (const char* key : stateKeys) store.Get(kMaster, code, key, &value);
    // LicensingState.SerialNumber has to stay last in stateKeys, because the copy is taken right
    // after the loop and the next read reuses value.
    serialNumber = value;  // the last of the state keys
    store.Get(kMaster, code, "KEEL_APP", &value);
    return serialNumber;
}

}  // namespace bench
