// What a power cut may leave on disk, from a recording of the calls that
// changed it (VEX_FAULT_RECORD) and the tree as it was before the run.
//
// The model. Synced data and synced folder entries survive. A write that no
// later sync of its file covers is kept, lost, or torn at a 512-byte
// boundary of the file (its bytes up to that boundary kept, the rest lost);
// a truncation likewise kept or lost. Each such write of one file survives
// or not on its own, so later writes may survive where earlier ones did not
// (a lost write leaves a hole of zeros where a later one lies beyond it).
// On POSIX a creation, rename, link, removal or folder made or removed
// survives once its folder is synced (a rename: both folders), and each one
// not yet synced is kept or lost on its own; an operation on a file whose
// name is not there in the state (its creation lost) goes with it. On
// Windows the file system logs names in order: the changes of names survive
// as a prefix of those made, and any flush, of a file or of a folder (a
// write-through move), forces the log and with it every earlier change of a
// name, the flushed file's own name among them (so a file's flush makes its
// name durable). The same form is used under Wine, whose host file system
// gives weaker promises: the proof is of what the code asks of the system.
// The store's -shm file is written through a memory map, which the
// recording cannot see: in a state it is empty (SQLite rebuilds it).
//
// Crash points: before each sync of a file or a folder, and after the last
// record. A crash anywhere between two syncs leaves a state that a crash
// just before the second can leave too (the durable part is the same, and
// each later change may be lost), so these points cover every state.
#ifndef VEX_TESTS_PROOF_CRASH_STATES_H
#define VEX_TESTS_PROOF_CRASH_STATES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace crashstates {

// One line of a recording, its fields decoded (paths unescaped, bytes from
// hex).
struct Record {
    std::string scope;
    std::string op;
    std::vector<std::string> fields;
};

// Parses a whole recording; false, with the line and what is wrong in
// *error, at the first line that does not read.
bool ParseRecording(const std::string& text, std::vector<Record>* records, std::string* error);

// A tree of files and folders, by path relative to its root ('/' between
// names, no leading one).
struct Tree {
    std::map<std::string, std::string> files;
    std::set<std::string> dirs;
    bool operator==(const Tree& o) const { return files == o.files && dirs == o.dirs; }
};

// The tree below root as it is now (regular files and folders only).
Tree Snapshot(const std::string& root);
// Makes the tree below root, which must exist and be empty. False when a
// file or folder cannot be made.
bool Build(const Tree& tree, const std::string& root);

enum class Form { kPosix, kWindows };

// One crash state: the choice of each pending operation (0 kept, 1 lost,
// 2 + i torn at the i-th 512-byte boundary inside a write; on Windows the
// changes of names take one choice between them: how many survive).
using Choice = std::vector<uint32_t>;

class Model {
public:
    // The recording's paths below root are mapped to the tree's; records of
    // paths elsewhere are counted in Outside() and left out.
    Model(const Tree& before, const std::string& root, const std::vector<Record>& records, Form form);

    // The crash points: how many records have been made at each.
    const std::vector<size_t>& CrashPoints() const { return mPoints; }
    // The records that name a path outside the root.
    size_t Outside() const { return mOutside; }

    // The number of choices of each pending operation at a crash point.
    std::vector<uint32_t> Radices(size_t made) const;
    // All the states of a crash point where there are at most `bound`, else
    // `bound` of them drawn with the seed: among them always the one that
    // keeps everything and the one that loses everything pending.
    std::vector<Choice> Choices(size_t made, size_t bound, uint64_t seed) const;
    // The tree that a choice leaves.
    Tree State(size_t made, const Choice& choice) const;
    // The marks made before the crash point ("pcd-end\t3\t0" and the like).
    std::vector<std::string> Marks(size_t made) const;
    // How many records had been made at each mark whose text starts with
    // prefix (the mark's own record among them).
    std::vector<size_t> MarksAt(const std::string& prefix) const;
    // Everything kept: the tree at a point of the run as the run saw it.
    Tree AsRun(size_t made) const { return State(made, Choice(Radices(made).size(), 0)); }
    // Everything kept: the tree at the end of the run.
    Tree After() const { return State(mRecords.size(), Choice(Radices(mRecords.size()).size(), 0)); }

private:
    struct Op;
    std::vector<Op> Ops(size_t made) const;

    Tree mBefore;
    std::string mRoot;
    Form mForm;
    std::vector<Record> mRecords;  // paths made relative; outside ones dropped
    std::vector<size_t> mPoints;
    size_t mOutside = 0;
    void FindPoints();
};

}  // namespace crashstates

#endif  // VEX_TESTS_PROOF_CRASH_STATES_H
