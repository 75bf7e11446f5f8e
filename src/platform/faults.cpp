// The fault hook's plan and counts, the same on every platform; the call
// tables (os_calls_posix.cpp, os_calls_win32.cpp) supply the rows.
#include "platform/fault_hook.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace faults {

namespace {

enum class Scope { kAll, kVex, kKivservices, kTest };

const char* const kScopeNames[] = {"", "vex", "kivservices", "test"};

const char* const kStoreRowNames[] = {"sqlite.open",    "sqlite.read",   "sqlite.write", "sqlite.truncate",
                                      "sqlite.sync",    "sqlite.delete", "sqlite.lock",  "sqlite.unlock",
                                      "sqlite.shmlock", "sqlite.close"};
const unsigned kStoreRowErrors[] = {
    kNoSpaceBit | kIoBit | kAccessBit | kNotFoundBit,  // open
    kIoBit,                                            // read
    kNoSpaceBit | kIoBit,                              // write
    kNoSpaceBit | kIoBit,                              // truncate
    kNoSpaceBit | kIoBit,                              // sync
    kIoBit | kAccessBit | kNotFoundBit,                // delete
    kAccessBit,                                        // lock: another holds it
    kIoBit,                                            // unlock
    kAccessBit,                                        // shmlock: a lock taken, another holds it
    kIoBit,                                            // close
};
static_assert(sizeof kStoreRowNames / sizeof kStoreRowNames[0] == static_cast<size_t>(StoreRow::kCount),
              "a name for every store row");
static_assert(sizeof kStoreRowErrors / sizeof kStoreRowErrors[0] == static_cast<size_t>(StoreRow::kCount),
              "errors for every store row");

const char* const kErrorNames[] = {"ENOSPC", "EIO", "EACCES", "EEXIST", "ENOENT"};

struct Item {
    Scope scope;
    size_t row;
    uint64_t call;
    bool onward;  // that call and every later one
    bool fail;
    FaultError error;
    bool exitBefore;
};

size_t RowTotal() { return detail::PlatformRowCount() + static_cast<size_t>(StoreRow::kCount); }

const char* NameOf(size_t row) {
    const size_t platformRows = detail::PlatformRowCount();
    return row < platformRows ? detail::PlatformRow(row).name : kStoreRowNames[row - platformRows];
}

unsigned ErrorBitsOf(size_t row) {
    const size_t platformRows = detail::PlatformRowCount();
    return row < platformRows ? detail::PlatformRow(row).errors : kStoreRowErrors[row - platformRows];
}

bool FindRow(const std::string& name, size_t* row) {
    for (size_t i = 0; i < RowTotal(); ++i) {
        if (name == NameOf(i)) {
            *row = i;
            return true;
        }
    }
    return false;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The same library's file: equal names, or one the other with a version
// after it (a library loaded as libvex.so is libvex.so.2 by its soname).
bool SameFileName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    if (i == a.size()) return b[i] == '\0' || b[i] == '.';
    return a[i] == '.';
}

// Which copy this is, from the file name of the module it lives in.
Scope OwnScope() {
    std::string path;
    if (!detail::OwnModuleFileName(&path)) return Scope::kTest;
    const size_t slash = path.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (SameFileName(name, kSystemLibraryFileName)) return Scope::kVex;
    if (SameFileName(name, kServiceLibraryFileName)) return Scope::kKivservices;
    return Scope::kTest;
}

bool ParseItem(const std::string& text, Item* item, std::string* why) {
    const size_t at = text.find('@');
    const size_t equals = text.find('=', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || equals == std::string::npos) {
        *why = "\"" + text + "\" is not [SCOPE:]ROW@N[+]=ACTION";
        return false;
    }
    std::string row = text.substr(0, at);
    item->scope = Scope::kAll;
    const size_t colon = row.find(':');
    if (colon != std::string::npos) {
        const std::string scope = row.substr(0, colon);
        row = row.substr(colon + 1);
        bool known = false;
        for (int s = 1; s < 4; ++s) {
            if (scope == kScopeNames[s]) {
                item->scope = static_cast<Scope>(s);
                known = true;
            }
        }
        if (!known) {
            *why = "\"" + text + "\": no scope \"" + scope + "\" (vex, kivservices or test)";
            return false;
        }
    }
    if (!FindRow(row, &item->row)) {
        *why = "\"" + text + "\": no row \"" + row + "\"";
        return false;
    }
    std::string call = text.substr(at + 1, equals - at - 1);
    item->onward = !call.empty() && call.back() == '+';
    if (item->onward) call.pop_back();
    item->call = 0;
    for (char c : call) {
        if (c < '0' || c > '9' || item->call > UINT64_MAX / 10 - 1) {
            item->call = 0;
            break;
        }
        item->call = item->call * 10 + static_cast<uint64_t>(c - '0');
    }
    if (item->call == 0) {
        *why = "\"" + text + "\": the call is counted from 1";
        return false;
    }
    const std::string action = text.substr(equals + 1);
    item->fail = false;
    item->exitBefore = false;
    item->error = FaultError::kIo;
    if (action == "exit-before" || action == "exit-after") {
        item->exitBefore = action == "exit-before";
        return true;
    }
    for (int e = 0; e < 5; ++e) {
        if (action == kErrorNames[e]) {
            item->fail = true;
            item->error = static_cast<FaultError>(e);
            return true;
        }
    }
    *why = "\"" + text + "\": no action \"" + action + "\"";
    return false;
}

bool ParsePlan(const std::string& plan, std::vector<Item>* items, std::string* why) {
    std::vector<Item> parsed;
    size_t start = 0;
    while (start <= plan.size()) {
        size_t end = plan.find(';', start);
        if (end == std::string::npos) end = plan.size();
        const std::string text = plan.substr(start, end - start);
        start = end + 1;
        if (text.empty()) continue;  // a trailing ';' and the like
        Item item;
        if (!ParseItem(text, &item, why)) return false;
        parsed.push_back(item);
    }
    items->swap(parsed);
    return true;
}

struct State {
    Scope scope = Scope::kTest;
    std::string countsFile;
    std::unique_ptr<std::atomic<uint64_t>[]> counts;
    std::atomic<bool> planned{false};
    std::mutex mutex;  // guards items
    std::vector<Item> items;
};

State* MakeState() {
    State* state = new State;  // never freed: calls made while the process ends still count
    state->scope = OwnScope();
    state->counts.reset(new std::atomic<uint64_t>[RowTotal()]);
    for (size_t i = 0; i < RowTotal(); ++i) state->counts[i].store(0);
    GetEnvironment("VEX_FAULT_COUNTS", &state->countsFile);
    std::string record;
    if (GetEnvironment("VEX_FAULT_RECORD", &record) && !record.empty())
        detail::BeginRecording(record, kScopeNames[static_cast<int>(state->scope)]);
    std::string plan;
    if (GetEnvironment("VEX_FAULTS", &plan)) {
        std::string why;
        if (ParsePlan(plan, &state->items, &why)) {
            state->planned.store(!state->items.empty());
        } else {
            WriteStandardError(("VEX_FAULTS ignored: " + why + "\n").c_str());
        }
    }
    return state;
}

State& TheState() {
    static State* const state = MakeState();
    return *state;
}

void WriteCounts(State& state) {
    if (state.countsFile.empty()) return;
    std::vector<std::string> lines;
    for (size_t i = 0; i < RowTotal(); ++i) {
        const uint64_t n = state.counts[i].load();
        if (n == 0) continue;
        lines.push_back(std::string(kScopeNames[static_cast<int>(state.scope)]) + " " + NameOf(i) + " " +
                        std::to_string(n) + "\n");
    }
    if (!lines.empty()) detail::AppendLines(state.countsFile, lines.data(), lines.size());
}

// The plan is read when the copy is loaded, and the counts written when it
// goes (at the process's normal exit, or when its library is unloaded).
struct LoadAndExit {
    LoadAndExit() { TheState(); }
    ~LoadAndExit() {
        WriteCounts(TheState());
        // What the streams wrote since the last line, the process's last lines of a log among them.
        if (Recording()) detail::CatchUpStreams();
    }
} gLoadAndExit;

}  // namespace

Action Enter(size_t row, FaultError* error) {
    State& state = TheState();
    const uint64_t call = state.counts[row].fetch_add(1) + 1;
    if (!state.planned.load(std::memory_order_relaxed)) return Action::kNone;
    bool exitBefore = false;
    Action action = Action::kNone;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        for (const Item& item : state.items) {
            if (item.row != row || (item.scope != Scope::kAll && item.scope != state.scope)) continue;
            if (call != item.call && !(item.onward && call > item.call)) continue;
            if (item.fail) {
                *error = item.error;
                action = Action::kFail;
            } else if (item.exitBefore) {
                exitBefore = true;
            } else {
                action = Action::kExitAfter;
            }
            break;
        }
    }
    if (exitBefore) ExitNow();
    return action;
}

void ExitNow() {
    WriteCounts(TheState());
    detail::KillProcess();
}

size_t RowOf(StoreRow row) { return detail::PlatformRowCount() + static_cast<size_t>(row); }

bool SetPlan(const std::string& plan, std::string* why) {
    std::string reason;
    std::vector<Item> items;
    if (!ParsePlan(plan, &items, &reason)) {
        if (why != nullptr) *why = reason;
        return false;
    }
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (size_t i = 0; i < RowTotal(); ++i) state.counts[i].store(0);
    state.items.swap(items);
    state.planned.store(!state.items.empty());
    return true;
}

void ClearPlan() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.items.clear();
    state.planned.store(false);
}

uint64_t CallCount(const std::string& row) {
    size_t index = 0;
    return FindRow(row, &index) ? TheState().counts[index].load() : 0;
}

std::vector<std::string> RowNames() {
    std::vector<std::string> names;
    for (size_t i = 0; i < RowTotal(); ++i) names.push_back(NameOf(i));
    return names;
}

std::vector<FaultError> ErrorsOf(const std::string& row) {
    std::vector<FaultError> errors;
    size_t index = 0;
    if (!FindRow(row, &index)) return errors;
    for (int e = 0; e < 5; ++e) {
        if ((ErrorBitsOf(index) & (1u << e)) != 0) errors.push_back(static_cast<FaultError>(e));
    }
    return errors;
}

const char* FaultErrorName(FaultError error) { return kErrorNames[static_cast<int>(error)]; }

bool SetCall(const std::string& row, CallFunction function) {
    size_t index = 0;
    if (!FindRow(row, &index) || index >= detail::PlatformRowCount()) return false;
    detail::SetPlatformCall(index, function);
    return true;
}

CallFunction OriginalCall(const std::string& row) {
    size_t index = 0;
    if (!FindRow(row, &index) || index >= detail::PlatformRowCount()) return nullptr;
    return detail::PlatformOriginal(index);
}

void RestoreCalls() {
    for (size_t i = 0; i < detail::PlatformRowCount(); ++i) detail::SetPlatformCall(i, nullptr);
}

}  // namespace faults
}  // namespace platform
