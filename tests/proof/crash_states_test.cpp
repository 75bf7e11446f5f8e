// The crash-state model on small hand-written recordings: what it reads,
// and that the states it gives are the ones a power cut can leave (a
// rewrite that syncs before its rename and its folder after is always old or
// new; one without either sync is caught).
#include "proof/crash_states.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using crashstates::Form;
using crashstates::Model;
using crashstates::Record;
using crashstates::Tree;

std::vector<Record> Parsed(const std::string& text) {
    std::vector<Record> records;
    std::string error;
    EXPECT_TRUE(crashstates::ParseRecording(text, &records, &error)) << error;
    return records;
}

// Every state of every crash point.
std::vector<Tree> AllStates(const Model& model) {
    std::vector<Tree> states;
    for (size_t made : model.CrashPoints()) {
        for (const auto& choice : model.Choices(made, 100000, 1)) states.push_back(model.State(made, choice));
    }
    return states;
}

TEST(CrashStates, ReadsEachRecordAndRefusesWhatIsNoRecord) {
    const std::vector<Record> records = Parsed(
        "vex\twrite\t/r/a%09b%25\t3\t00ff41\n"
        "kivservices\trename\t/r/x\t/r/y\n"
        "test\tmark\tpcd-end\t2\t0\n");
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ((std::vector<std::string>{"/r/a\tb%", "3",
                                        std::string("\0\xff"
                                                    "A",
                                                    3)}),
              records[0].fields);
    EXPECT_EQ((std::vector<std::string>{"/r/x", "/r/y"}), records[1].fields);
    EXPECT_EQ((std::vector<std::string>{"pcd-end", "2", "0"}), records[2].fields);

    for (const char* bad : {"vex\n", "other\tsync\t/r/a\n", "vex\tchmod\t/r/a\n", "vex\tsync\t/r/a\t1\n",
                            "vex\twrite\t/r/a\tx1\t00\n", "vex\twrite\t/r/a\t0\t0g\n",
                            "vex\twrite\t/r/a\t0\t0\n", "vex\tremove\t/r/a%2\n", "vex\tremove\t/r/a%zz\n"}) {
        std::vector<Record> out;
        std::string error;
        EXPECT_FALSE(crashstates::ParseRecording(bad, &out, &error)) << bad;
        EXPECT_NE("", error);
    }
}

// An atomic rewrite of /r/f ("old" to 1000 bytes of 'f'), as the recording
// shows it; without the lines the planted faults take out.
std::string Rewrite(bool fileSync, bool dirSync) {
    const std::string hex(2000, '6');  // 1000 bytes of 'f'
    std::string text = "vex\tcreate\t/r/.tmp\nvex\twrite\t/r/.tmp\t0\t" + hex + "\n";
    if (fileSync) text += "vex\tsync\t/r/.tmp\n";
    text += "vex\trename\t/r/.tmp\t/r/f\n";
    if (dirSync) text += "vex\tsyncdir\t/r\n";
    return text + "vex\tmark\treturn\tx\t0\n";
}

TEST(CrashStates, ARewriteIsOldOrNewOnlyWithBothSyncs) {
    Tree before;
    before.files["f"] = "old";
    const std::string fresh(1000, '\x66');
    struct Case {
        bool fileSync, dirSync;
        bool broken;    // some state holds neither the old nor the new file
        bool newAtEnd;  // the last crash point's every state holds the new file
    };
    for (const Case& c :
         {Case{true, true, false, true}, Case{false, true, true, false}, Case{true, false, false, false}}) {
        SCOPED_TRACE(std::to_string(c.fileSync) + std::to_string(c.dirSync));
        for (Form form : {Form::kPosix, Form::kWindows}) {
            const Model model(before, "/r", Parsed(Rewrite(c.fileSync, c.dirSync)), form);
            bool broken = false;
            for (const Tree& state : AllStates(model)) {
                const auto f = state.files.find("f");
                broken = broken || f == state.files.end() || (f->second != "old" && f->second != fresh);
            }
            EXPECT_EQ(c.broken, broken);
            const size_t end = model.CrashPoints().back();
            bool allNew = true;
            for (const auto& choice : model.Choices(end, 1000, 1))
                allNew = allNew && model.State(end, choice).files.at("f") == fresh;
            // Without the folder's sync, a file's flush still logs the name on
            // Windows, but nothing flushes after the rename.
            EXPECT_EQ(c.newAtEnd, allNew);
        }
    }
}

TEST(CrashStates, UnsyncedWritesSurviveOutOfOrderAndTornAtASector) {
    Tree before;
    before.files["log"] = "a\n";
    const Model model(before, "/r",
                      Parsed("vex\twrite\t/r/log\t2\t62620a\n"
                             "vex\twrite\t/r/log\t5\t" +
                             std::string(2400, '6') + "\n"),
                      Form::kPosix);
    ASSERT_EQ(std::vector<size_t>{2}, model.CrashPoints());
    std::set<std::string> logs;
    for (const auto& choice : model.Choices(2, 1000, 1)) logs.insert(model.State(2, choice).files.at("log"));
    const std::string second(1200, '\x66');
    EXPECT_TRUE(logs.count("a\n"));
    EXPECT_TRUE(logs.count("a\nbb\n" + second));
    EXPECT_TRUE(logs.count(std::string("a\n\0\0\0", 5) + second)) << "the later write kept alone";
    EXPECT_TRUE(logs.count("a\nbb\n" + second.substr(0, 512 - 5))) << "torn at the first sector's end";
    EXPECT_TRUE(logs.count("a\nbb\n" + second.substr(0, 1024 - 5))) << "torn at the second's";
    EXPECT_EQ(2u * 4u, logs.size());
}

TEST(CrashStates, NamesSurviveOnTheirOwnOnPosixAndInOrderOnWindows) {
    const std::vector<Record> records = Parsed(
        "vex\tmkdir\t/r/d\n"
        "vex\tcreate\t/r/d/a\n"
        "vex\tcreate\t/r/b\n"
        "vex\tsync\t/r/b\n"
        "vex\tcreate\t/r/c\n");
    auto states = [&](Form form) {
        const Model model(Tree{}, "/r", records, form);
        std::set<std::set<std::string>> names;
        for (const auto& choice : model.Choices(5, 1000, 1)) {
            const Tree state = model.State(5, choice);
            std::set<std::string> here(state.dirs.begin(), state.dirs.end());
            for (const auto& f : state.files) here.insert(f.first);
            names.insert(here);
        }
        return names;
    };
    // POSIX: no folder is synced, so each name may go, and d/a with d.
    const auto posix = states(Form::kPosix);
    EXPECT_TRUE(posix.count({"b"}));
    EXPECT_TRUE(posix.count({"d", "c"}));
    EXPECT_FALSE(posix.count({"d/a"}));
    EXPECT_EQ(6u * 2u, posix.size());
    // Windows: b's flush forced the log with everything before it.
    EXPECT_EQ((std::set<std::set<std::string>>{{"d", "d/a", "b"}, {"d", "d/a", "b", "c"}}),
              states(Form::kWindows));
}

}  // namespace
