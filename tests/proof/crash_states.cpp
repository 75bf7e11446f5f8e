/*
 * Works out what a disk may hold after a crash in the middle of a recorded run of file operations.
 * ParseRecording turns the text into checked records, and Model rebases them onto one root and
 * finds the crash points. For a point, given as the number of records made before it, Ops settles
 * which changes a later sync made durable, Choices lists or samples fates for the rest, and State
 * builds the tree that one choice leaves. Radices and State must walk the pending changes in the
 * same order, so a choice fits just the point it was drawn for. Snapshot and Build carry trees
 * from and to a real directory.
 */
#include "proof/crash_states.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

namespace crashstates {

namespace fs = std::filesystem;

namespace {

// The unit in which a write can be torn. Boundaries counts in it and State cuts in it, so both
// must use the same value.
const uint64_t kSector = 512;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes %XX escapes, which let a path hold the tab that Split cuts at: "a%09b" gives a, tab, b.
// On false, out holds what was decoded before the bad escape.
bool Unescape(const std::string& field, std::string* out) {
    out->clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out->push_back(field[i]);
            continue;
        }
        // Both digits must be there: in "%4" i is 0 and the size 2, so the field is refused before
        // the reads below pass its end.
        if (i + 2 >= field.size()) return false;
        const int high = HexDigit(field[i + 1]), low = HexDigit(field[i + 2]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

// An empty field is good and gives no bytes, so a write of size zero can be recorded.
bool FromHex(const std::string& field, std::string* out) {
    if (field.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < field.size(); i += 2) {
        const int high = HexDigit(field[i]), low = HexDigit(field[i + 1]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

bool Number(const std::string& field, uint64_t* out) {
    // Nineteen digits make at most 9999999999999999999, which is below 2^64, so the sum below
    // cannot overflow.
    if (field.empty() || field.size() > 19) return false;
    *out = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        *out = *out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Empty fields are kept, so the count of parts is one more than the count of tabs, and an empty
// line gives one empty part.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return parts;
        start = tab + 1;
    }
}

// One form of a path for both platforms: '/' between names, no "\\?\".
std::string Normal(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    // Tested after the backslashes are turned, so "\\?\C:\a" is met as "//?/C:/a" and becomes
    // "C:/a".
    if (path.rfind("//?/", 0) == 0) path.erase(0, 4);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A name without a slash has the parent "", which is also how the Model's paths write the root
// itself.
std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Strictly below: the character after dir must be a slash, so "ab/c" is not below "a", and dir is
// not below itself.
bool Below(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The 512-byte boundaries strictly inside [offset, offset + size).
uint32_t Boundaries(uint64_t offset, uint64_t size) {
    // Without this, offset + size - 1 would wrap at offset 0. For 600 bytes at offset 500 the last
    // byte is 1099, and 1099 / 512 - 500 / 512 gives 2: the boundaries 512 and 1024.
    if (size == 0) return 0;
    return static_cast<uint32_t>((offset + size - 1) / kSector - offset / kSector);
}

}  // namespace

// Stops at the first bad line, with records holding the lines before it. The Model indexes fields
// without looking at their count, so it relies on the shapes checked here.
bool ParseRecording(const std::string& text, std::vector<Record>* records, std::string* error) {
    records->clear();
    std::istringstream in(text);
    std::string line;
    size_t number = 0;
    // Fields after the scope and the operation: paths, then numbers or bytes.
    const std::map<std::string, std::string> shapes = {
        {"create", "p"},  {"write", "pnx"}, {"truncate", "pn"}, {"sync", "p"},  {"syncdir", "p"},
        {"rename", "pp"}, {"link", "pp"},   {"remove", "p"},    {"mkdir", "p"}, {"rmdir", "p"}};
    while (std::getline(in, line)) {
        ++number;
        auto fail = [&](const std::string& what) {
            *error = "line " + std::to_string(number) + ": " + what + ": " + line.substr(0, 200);
            return false;
        };
        std::vector<std::string> parts = Split(line);
        if (parts.size() < 2) return fail("fewer than two fields");
        Record record{parts[0], parts[1], {}};
        if (record.scope != "vex" && record.scope != "kivservices" && record.scope != "test")
            return fail("unknown scope");
        // A mark has free text: its fields are taken as they stand, in any number and without
        // unescaping.
        if (record.op == "mark") {
            record.fields.assign(parts.begin() + 2, parts.end());
            records->push_back(record);
            continue;
        }
        const auto shape = shapes.find(record.op);
        if (shape == shapes.end()) return fail("unknown operation");
        if (parts.size() != shape->second.size() + 2) return fail("wrong number of fields");
        for (size_t i = 0; i < shape->second.size(); ++i) {
            const std::string& field = parts[i + 2];
            std::string value;
            uint64_t n = 0;
            const char kind = shape->second[i];
            if (kind == 'p' && !Unescape(field, &value)) return fail("bad escape in a path");
            if (kind == 'n' && !Number(field, &n)) return fail("bad number");
            if (kind == 'x' && !FromHex(field, &value)) return fail("bad bytes");
            // A number stays as text once checked; Ops reads it again and can leave the result of
            // Number unlooked at.
            record.fields.push_back(kind == 'n' ? field : value);
        }
        records->push_back(record);
    }
    return true;
}

// Paths are relative to root with '/' between names, the form the Model gives its records, so that
// the two can be matched. A root that cannot be opened gives an empty tree.
Tree Snapshot(const std::string& root) {
    Tree tree;
    std::error_code ec;
    const fs::path base = fs::u8path(root);
    for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string relative = Normal(it->path().lexically_relative(base).u8string());
        if (it->is_directory(ec)) {
            tree.dirs.insert(relative);
        } else if (it->is_regular_file(ec)) {
            std::ifstream in(it->path(), std::ios::binary);
            tree.files[relative].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return tree;
}

// Folders come first because opening a file does not make its folder. A tree without folders needs
// root to exist already.
bool Build(const Tree& tree, const std::string& root) {
    std::error_code ec;
    const fs::path base = fs::u8path(root);
    for (const std::string& dir : tree.dirs) {
        fs::create_directories(base / fs::u8path(dir), ec);
        if (ec) return false;
    }
    for (const auto& file : tree.files) {
        std::ofstream out(base / fs::u8path(file.first), std::ios::binary | std::ios::trunc);
        out.write(file.second.data(), static_cast<std::streamsize>(file.second.size()));
        // Closed before the test, so that a failure to write out the buffered bytes is seen as
        // well.
        out.close();
        if (!out) return false;
    }
    return true;
}

// ---- The model ------------------------------------------------------------------

struct Model::Op {
    enum Kind { kWrite, kTruncate, kCreate, kMkdir, kRename, kLink, kRemove, kRmdir } kind;
    uint64_t inode = 0;  // the file written, truncated, made, renamed or linked
    std::string path;
    std::string to;
    uint64_t offset = 0;  // a write's; a truncation's size
    std::string bytes;
    // Set by Ops for one crash point; a durable change has no slot in a choice.
    bool durable = false;
    // True for changes to folder entries, which are made durable by other syncs than a file's
    // bytes are.
    bool Names() const { return kind != kWrite && kind != kTruncate; }
    // The number of fates: 0 is kept, 1 is lost, and from 2 on a write is cut at one of its inner
    // sector boundaries. 1024 bytes at offset 0 have one such boundary, so the radix is 3, and
    // fate 2 keeps the first 512 bytes.
    uint32_t Radix() const {
        if (durable) return 1;
        if (kind == kWrite) return 2 + Boundaries(offset, bytes.size());
        return 2;
    }
};

// Rewrites paths relative to root and drops an operation with a path outside it, counting it in
// mOutside. Marks stay. Crash points therefore index mRecords, not the list passed in.
Model::Model(const Tree& before, const std::string& root, const std::vector<Record>& records, Form form)
    : mBefore(before), mRoot(Normal(root)), mForm(form) {
    for (Record record : records) {
        if (record.op != "mark") {
            const size_t paths = record.op == "rename" || record.op == "link" ? 2 : 1;
            bool inside = true;
            for (size_t i = 0; i < paths; ++i) {
                const std::string path = Normal(record.fields[i]);
                if (path == mRoot) {
                    // The root becomes "", so that a syncdir of it matches the Parent of a name
                    // directly in it.
                    record.fields[i] = "";
                } else if (Below(path, mRoot)) {
                    record.fields[i] = path.substr(mRoot.size() + 1);
                } else {
                    inside = false;
                }
            }
            if (!inside) {
                ++mOutside;
                continue;
            }
        }
        mRecords.push_back(record);
    }
    FindPoints();
}

// A point is a count of records made, so the index of a sync means a crash just before that sync
// takes effect, when the changes it would cover are still pending. The last point is the whole
// run.
void Model::FindPoints() {
    mPoints.clear();
    for (size_t i = 0; i < mRecords.size(); ++i) {
        if (mRecords[i].op == "sync" || mRecords[i].op == "syncdir") mPoints.push_back(i);
    }
    mPoints.push_back(mRecords.size());
}

// Gives points, not indices: i + 1 counts the mark itself as made, so Marks called with that value
// includes it.
std::vector<size_t> Model::MarksAt(const std::string& prefix) const {
    std::vector<size_t> at;
    for (size_t i = 0; i < mRecords.size(); ++i) {
        if (mRecords[i].op != "mark") continue;
        std::string text;
        for (const std::string& field : mRecords[i].fields) text += (text.empty() ? "" : "\t") + field;
        if (text.compare(0, prefix.size(), prefix) == 0) at.push_back(i + 1);
    }
    return at;
}

std::vector<std::string> Model::Marks(size_t made) const {
    std::vector<std::string> marks;
    for (size_t i = 0; i < made && i < mRecords.size(); ++i) {
        if (mRecords[i].op != "mark") continue;
        std::string text;
        for (const std::string& field : mRecords[i].fields) text += (text.empty() ? "" : "\t") + field;
        marks.push_back(text);
    }
    return marks;
}

// The run replayed in order, each file known by an identity of its own
// (names move, identities stay), and each change marked durable when a
// later sync before the crash point covers it.
std::vector<Model::Op> Model::Ops(size_t made) const {
    // The files of mBefore are numbered from 1 in map order. State numbers them the same way, and
    // must, since it looks content up by the identities set here. 0 stands for a file not known.
    std::map<std::string, uint64_t> names;
    uint64_t next = 1;
    for (const auto& file : mBefore.files) names[file.first] = next++;
    std::vector<Op> ops;
    std::vector<size_t> at;  // each op's record
    // Kept by identity, not path: a file written as "t", renamed to "a" and synced as "a" has its
    // earlier writes covered.
    std::map<uint64_t, size_t> lastSync;
    std::map<std::string, size_t> lastDirSync;
    size_t lastFlush = 0;
    bool flushed = false;
    auto inodeOf = [&](const std::string& path) {
        const auto found = names.find(path);
        if (found != names.end()) return found->second;
        // Written without a recorded creation (opened before the recording
        // began): a file of its own, with no name the state can give it.
        return names[path] = next++;
    };
    for (size_t i = 0; i < made && i < mRecords.size(); ++i) {
        const Record& r = mRecords[i];
        Op op{};
        if (r.op == "create") {
            op.kind = Op::kCreate;
            op.path = r.fields[0];
            // A creation over an existing name starts a new identity, so syncs of the new file say
            // nothing about the old one's bytes.
            op.inode = names[op.path] = next++;
        } else if (r.op == "write" || r.op == "truncate") {
            op.kind = r.op == "write" ? Op::kWrite : Op::kTruncate;
            op.path = r.fields[0];
            op.inode = inodeOf(op.path);
            Number(r.fields[1], &op.offset);
            if (r.op == "write") op.bytes = r.fields[2];
        } else if (r.op == "sync" || r.op == "syncdir") {
            if (r.op == "sync") {
                lastSync[inodeOf(r.fields[0])] = i;
            } else {
                lastDirSync[r.fields[0]] = i;
            }
            lastFlush = i;
            flushed = true;
            // A sync changes nothing in the tree, so it makes no op and takes no slot in a choice.
            continue;
        } else if (r.op == "rename" || r.op == "link") {
            op.kind = r.op == "rename" ? Op::kRename : Op::kLink;
            op.path = r.fields[0];
            op.to = r.fields[1];
            const auto from = names.find(op.path);
            // Where the source is not a known file, as with a folder, inode stays 0 and State
            // decides by the path.
            if (from != names.end()) {
                op.inode = from->second;
                names[op.to] = op.inode;
                if (op.kind == Op::kRename) names.erase(op.path);
            }
        } else if (r.op == "remove") {
            op.kind = Op::kRemove;
            op.path = r.fields[0];
            names.erase(op.path);
        } else if (r.op == "mkdir" || r.op == "rmdir") {
            op.kind = r.op == "mkdir" ? Op::kMkdir : Op::kRmdir;
            op.path = r.fields[0];
        } else {
            continue;  // a mark
        }
        ops.push_back(op);
        at.push_back(i);
    }
    auto dirSynced = [&](const std::string& dir, size_t i) {
        const auto found = lastDirSync.find(dir);
        return found != lastDirSync.end() && found->second > i;
    };
    for (size_t k = 0; k < ops.size(); ++k) {
        Op& op = ops[k];
        if (!op.Names()) {
            const auto found = lastSync.find(op.inode);
            op.durable = found != lastSync.end() && found->second > at[k];
        } else if (mForm == Form::kWindows) {
            // In this form a later sync of anything settles the names, whichever file or folder it
            // was for, so the pending names are those made since the last sync.
            op.durable = flushed && lastFlush > at[k];
        } else {
            op.durable = dirSynced(Parent(op.path), at[k]);
            // A rename changes two folders and needs both synced after it; a link adds an entry in
            // the target's folder alone, so that one is enough.
            if (op.kind == Op::kRename) op.durable = op.durable && dirSynced(Parent(op.to), at[k]);
            if (op.kind == Op::kLink) op.durable = dirSynced(Parent(op.to), at[k]);
        }
    }
    // A name that survives brings the file's earlier names with it: a
    // durable rename of a new file means that file was made.
    for (size_t k = ops.size(); k-- > 0;) {
        // With "d/t" created, linked to "e/a" and just "e" synced, the link is durable and so
        // makes the creation durable too. Writes are left as they were: the file may exist without
        // its bytes. Inode 0 is passed over because it would tie unrelated files together.
        if (!ops[k].durable || (ops[k].kind != Op::kRename && ops[k].kind != Op::kLink) || ops[k].inode == 0)
            continue;
        for (size_t j = 0; j < k; ++j) {
            if (ops[j].inode == ops[k].inode &&
                (ops[j].kind == Op::kCreate || ops[j].kind == Op::kRename || ops[j].kind == Op::kLink))
                ops[j].durable = true;
        }
    }
    return ops;
}

// One radix for each pending change, in the order of Ops. In the Windows form names are lost from
// the end backwards, so they share one last slot that counts the lost ones: three pending names
// give radix 4. It is there even with none pending, as State reads choice.back().
std::vector<uint32_t> Model::Radices(size_t made) const {
    std::vector<uint32_t> radices;
    uint32_t pendingNames = 0;
    for (const Op& op : Ops(made)) {
        if (op.durable) continue;
        if (mForm == Form::kWindows && op.Names()) {
            ++pendingNames;
        } else {
            radices.push_back(op.Radix());
        }
    }
    if (mForm == Form::kWindows) radices.push_back(pendingNames + 1);
    return radices;
}

// Gives all combinations when they fit in bound, otherwise a sample that starts with the two ends,
// everything kept and everything lost.
std::vector<Choice> Model::Choices(size_t made, size_t bound, uint64_t seed) const {
    const std::vector<uint32_t> radices = Radices(made);
    uint64_t total = 1;
    for (uint32_t r : radices) {
        // Multiplication stops once bound is passed: for a bound of 1000 and radices of 2 it ends
        // at 1024, where the full product of seventy of them would wrap to 0.
        total = total > bound ? total : total * r;
    }
    std::vector<Choice> choices;
    if (total <= bound) {
        Choice c(radices.size(), 0);
        for (uint64_t n = 0; n < total; ++n) {
            choices.push_back(c);
            // Counts like an odometer with the first slot fastest: radices 2 and 3 give 00, 10,
            // 01, 11, 02, 12. With no slots, total is 1 and the single choice is empty.
            for (size_t i = 0; i < c.size(); ++i) {
                if (++c[i] < radices[i]) break;
                c[i] = 0;
            }
        }
        return choices;
    }
    std::set<Choice> seen;
    Choice kept(radices.size(), 0), lost(radices.size(), 1);
    // The last slot is a count here, so losing all names is its highest value, not 1.
    if (mForm == Form::kWindows) lost.back() = radices.back() - 1;
    for (const Choice& c : {kept, lost}) {
        if (seen.insert(c).second) choices.push_back(c);
    }
    // Mostly kept, half and half, mostly lost: in turn, so that a sample
    // holds states near each end as well as the middle.
    const double losses[] = {0.1, 0.5, 0.9};
    // Seeded by the caller, so that a failing sample can be drawn again with the same seed.
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Repeated choices are dropped, so the attempts are limited too, and fewer than bound may come
    // back.
    for (size_t attempt = 0; choices.size() < bound && attempt < bound * 8; ++attempt) {
        const double loss = losses[attempt % 3];
        Choice c(radices.size(), 0);
        for (size_t i = 0; i < c.size(); ++i) {
            const uint32_t r = radices[i];
            if (mForm == Form::kWindows && i + 1 == c.size()) {
                c[i] = static_cast<uint32_t>(random() % r);
            } else if (unit(random) < loss) {
                c[i] = 1;
            } else if (r > 2 && unit(random) < 0.3) {
                // Gives 2 to r - 1, the torn fates. A radix of 2 has none, and the test above also
                // keeps the remainder by zero out.
                c[i] = 2 + static_cast<uint32_t>(random() % (r - 2));
            }
        }
        if (seen.insert(c).second) choices.push_back(c);
    }
    return choices;
}

// Replays the run over mBefore, leaving out what the choice loses. The choice must come from
// Choices with the same made, as its slots are used up in step with the pending ops.
Tree Model::State(size_t made, const Choice& choice) const {
    const std::vector<Op> ops = Ops(made);
    std::map<std::string, uint64_t> names;
    std::map<uint64_t, std::string> content;
    std::set<std::string> dirs = mBefore.dirs;
    uint64_t next = 1;
    for (const auto& file : mBefore.files) {
        content[next] = file.second;
        names[file.first] = next++;
    }
    uint32_t pendingNames = 0;
    for (const Op& op : ops) pendingNames += !op.durable && op.Names();
    // With five pending names and a last slot of 2, the first three are kept and the last two
    // lost.
    const uint32_t namesKept = mForm == Form::kWindows ? pendingNames - choice.back() : 0;
    uint32_t nameIndex = 0;
    size_t slot = 0;
    auto parentThere = [&](const std::string& path) {
        const std::string parent = Parent(path);
        return parent.empty() || dirs.count(parent) > 0;
    };
    for (const Op& op : ops) {
        uint32_t c = 0;
        if (!op.durable) {
            if (mForm == Form::kWindows && op.Names()) {
                c = nameIndex++ < namesKept ? 0 : 1;
            } else {
                c = choice[slot++];
            }
        }
        if (c == 1) continue;  // lost
        switch (op.kind) {
            case Op::kWrite: {
                uint64_t size = op.bytes.size();
                // For 600 bytes at offset 500, fate 2 keeps 1 * 512 - 500 = 12 bytes and fate 3
                // keeps 2 * 512 - 500 = 524. The boundary lies inside the write, so this is less
                // than its full size.
                if (c >= 2) size = (op.offset / kSector + (c - 1)) * kSector - op.offset;  // torn
                std::string& data = content[op.inode];
                // When an earlier write was lost, a later one can start past the end; the gap
                // reads as zeros.
                if (data.size() < op.offset + size) data.resize(op.offset + size, '\0');
                data.replace(op.offset, size, op.bytes, 0, size);
                break;
            }
            case Op::kTruncate: content[op.inode].resize(op.offset, '\0'); break;
            case Op::kCreate:
                if (parentThere(op.path)) {
                    names[op.path] = op.inode;
                    content[op.inode];
                }
                break;
            case Op::kRename:
            case Op::kLink: {
                // The source may be missing because its creation was lost. The rename then does
                // nothing, and the target keeps the file it had.
                const auto from = names.find(op.path);
                if (from != names.end() && parentThere(op.to)) {
                    names[op.to] = from->second;
                    if (op.kind == Op::kRename) names.erase(from);
                } else if (op.kind == Op::kRename && dirs.count(op.path) && parentThere(op.to)) {
                    // A folder renamed: everything below it moves.
                    std::set<std::string> moved;
                    // The new set is built apart, since a set's keys cannot be changed in place.
                    // For "a" renamed to "b", "a/c" becomes "b/c" and "ab" stays.
                    for (const std::string& d : dirs)
                        moved.insert(d == op.path || Below(d, op.path) ? op.to + d.substr(op.path.size())
                                                                       : d);
                    dirs = moved;
                    std::map<std::string, uint64_t> renamed;
                    for (const auto& n : names)
                        renamed[Below(n.first, op.path) ? op.to + n.first.substr(op.path.size()) : n.first] =
                            n.second;
                    names = renamed;
                }
                break;
            }
            // Takes the name away but not the content, which another link may still reach.
            case Op::kRemove: names.erase(op.path); break;
            case Op::kMkdir:
                if (parentThere(op.path)) dirs.insert(op.path);
                break;
            case Op::kRmdir: dirs.erase(op.path); break;
        }
    }
    Tree tree;
    for (const std::string& dir : dirs) {
        // A folder whose parent went is gone with it.
        bool there = true;
        // The whole chain of parents is looked at, since a folder's removal can survive while the
        // removal of what was in it is lost.
        for (std::string p = Parent(dir); there && !p.empty(); p = Parent(p)) there = dirs.count(p) > 0;
        if (there) tree.dirs.insert(dir);
    }
    for (const auto& n : names) {
        const std::string parent = Parent(n.first);
        if (!parent.empty() && !tree.dirs.count(parent)) continue;
        // SQLite rebuilds its "-shm" file from the write-ahead log and does not count on it after
        // a crash, so it is given empty. Content without a surviving name does not reach the tree.
        tree.files[n.first] = EndsWith(n.first, "-shm") ? std::string() : content[n.second];
    }
    return tree;
}

}  // namespace crashstates
