// vex_bench: every benchmark scenario against its floor, in one run, as one
// table. See bench/README.md.
//
//   vex_bench [--quick | --full] [--only WORD] [--reps N] [--scratch DIR] [--keep] [--lib-dir DIR]
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"
#include "harness.h"
#include "scenarios.h"

namespace {

using namespace bench;

// The name serves three purposes: --only matches against it, the usage text lists it, and RunGroup
// names the group's scratch subdirectory after it. It therefore has to be unique and usable as a
// file name.
struct Group {
    const char* name;
    GroupFn run;
};

// Groups run one after the other in this order, and their rows reach the table in the same order.
// A new entry shows up in the usage text and under --only without further change.
const Group kGroups[] = {
    {"process_file", ProcessFileGroup},
    {"install", InstallGroup},
    {"path_query", PathQueryGroup},
    {"tagging", TaggingGroup},
    {"log", LogGroup},
    {"wrapper", WrapperGroup},
    {"contention", ContentionGroup},
    {"store_growth", StoreGrowthGroup},
    {"installed", InstalledGroup},
};

// A role this program takes on when it is started with --child NAME: Main calls run and returns
// its result as the exit status, and no group is run.
struct Child {
    const char* name;
    ChildFn run;
};

// Three names share InstallChild, so Main passes it the name as first argument to tell them apart.
// ProcessFileChild gets only what followed its name.
const Child kChildren[] = {
    {"process-file", ProcessFileChild},
    {"install", InstallChild},
    {"uninstall", InstallChild},
    {"cycle", InstallChild},
};

void Usage() {
    std::fprintf(stderr,
                 "usage: vex_bench [--quick | --full] [--only WORD] [--reps N] [--scratch DIR] [--keep] "
                 "[--lib-dir DIR]\n"
                 "  --quick     the default: 1,000,000 keys left out, 10 s of installers, fewer repetitions\n"
                 "  --full      every size, 30 s of installers, more repetitions\n"
                 "  --only WORD run only the groups whose name holds WORD:");
    // The names come from kGroups, so the list stays in step with what --only can match.
    for (const Group& group : kGroups) std::fprintf(stderr, " %s", group.name);
    std::fprintf(stderr,
                 "\n  --scratch DIR  where the stores, logs and tags go (default: a new directory in $TMPDIR "
                 "or /tmp)\n"
                 "  --reps N    every scenario N times instead of its own count (for a profile)\n"
                 "  --keep      leave the scratch directory in place\n"
                 "  --lib-dir DIR  where libvex.so and libkivservices.so are (default: this build's)\n"
                 "  --fixtures DIR  where the stores and tags of many products are kept once made\n"
                 "                 (default: bench-fixtures in this build)\n");
}

// Makes a path absolute and free of links. The path must already exist, which is why Main creates
// a given scratch directory before resolving it.
std::string RealPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result itself, so it is copied into a string and
    // then freed.
    char* resolved = ::realpath(path.c_str(), nullptr);
    Check(resolved != nullptr, "no such directory: " + path);
    std::string result = resolved;
    ::free(resolved);
    return result;
}

// Answers the value of the first "name : value" line that starts with prefix, without its leading
// blanks: for "model name", the line "model name : Foo 3" gives "Foo 3". With no such line the
// answer is "unknown", so the report can still be printed.
std::string FirstLineWith(const std::string& path, const std::string& prefix) {
    const std::string text = ReadFile(path);
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        // A hit in the middle of a line does not count; the search resumes one character further
        // on.
        if (at != 0 && text[at - 1] != '\n') continue;
        const size_t colon = text.find(':', at);
        const size_t end = text.find('\n', at);
        // A colon beyond the line end belongs to a later line. On a last line without a newline,
        // end is npos, so the colon passes and substr takes the rest of the text.
        if (colon == std::string::npos || colon > end) continue;
        std::string value = text.substr(colon + 1, end - colon - 1);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        return value;
    }
    return "unknown";
}

// The file system holding path: the longest mount point above it.
std::string FileSystemOf(const std::string& path) {
    const std::string mounts = ReadFile("/proc/mounts");
    std::string best = "unknown";
    size_t bestLength = 0;
    size_t start = 0;
    while (start < mounts.size()) {
        size_t end = mounts.find('\n', start);
        if (end == std::string::npos) end = mounts.size();
        char device[256], point[256], type[64];
        // Each width is one less than its array, which leaves room for the terminating null.
        if (std::sscanf(mounts.substr(start, end - start).c_str(), "%255s %255s %63s", device, point, type) ==
            3) {
            const std::string mount = point;
            // A common prefix is not enough: "/data" is a prefix of "/data2/x", but the next
            // character is '2' and not a slash, so that mount is not above the path. The root
            // mount is let through separately because its own slash is already part of the prefix.
            const bool above = path.compare(0, mount.size(), mount) == 0 &&
                               (mount == "/" || path.size() == mount.size() || path[mount.size()] == '/');
            // With >= the later of two lines for the same mount point wins, which is the file
            // system mounted on top of the other.
            if (above && mount.size() >= bestLength) {
                bestLength = mount.size();
                best = std::string(type) + " on " + device + " (" + mount + ")";
                // The part after the last slash: "/dev/sda" gives "sda". A device without a slash,
                // such as "tmpfs", stays whole, because npos + 1 wraps round to 0.
                const std::string name = std::string(device).substr(std::string(device).rfind('/') + 1);
                const std::string rotational = ReadFile("/sys/block/" + name + "/queue/rotational");
                if (!rotational.empty()) best += rotational[0] == '1' ? ", rotational" : ", non-rotational";
            }
        }
        start = end + 1;
    }
    return best;
}

void PrintMachine(const Options& options) {
    struct utsname name;
    ::uname(&name);
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    std::printf("Measured %s, %s form. Machine: nproc %ld, %s, Linux %s, scratch on %s.\n\n", date,
                options.full ? "full" : "quick", ::sysconf(_SC_NPROCESSORS_ONLN),
                FirstLineWith("/proc/cpuinfo", "model name").c_str(), name.release,
                FileSystemOf(options.scratch).c_str());
}

// Prints a Markdown table. The cells are written as they stand, so a row's text must not hold a
// vertical bar or a line break.
void PrintTable(const std::vector<Row>& rows) {
    std::printf("| scenario | ours | floor | ratio | spread | target | verdict | notes |\n");
    std::printf("|---|---:|---:|---:|---:|---|---|---|\n");
    for (const Row& r : rows) {
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", r.scenario.c_str(), r.ours.c_str(),
                    r.floor.c_str(), r.ratio.c_str(), r.spread.c_str(), r.target.c_str(), r.verdict.c_str(),
                    r.notes.c_str());
    }
    std::printf(
        "\nMedians; ratio = ours / floor; spread = half the interquartile range over the median, "
        "ours / floor.\n");
}

// Runs one group in a child and rebuilds its rows from the text that comes back through the pipe.
// The vector filled inside the lambda is not the one returned; only what is serialised into out
// reaches the caller.
std::vector<Row> RunGroup(const Options& options, const Group& group) {
    const std::string scratch = options.scratch + "/" + group.name;
    MakeDirectory(scratch);
    std::string answer;
    ChildWithPipe child([&](int, int out) {
        std::vector<Row> rows;
        group.run(options, scratch, &rows);
        // Rows are sent only after the whole group has returned, so a group that ends early sends
        // none of them.
        for (const Row& row : rows) WriteAll(out, SerializeRow(row));
    });
    const int status = child.Finish(&answer);
    std::vector<Row> rows;
    size_t start = 0;
    while (start < answer.size()) {
        const size_t end = answer.find('\n', start);
        Row row;
        // A line that ParseRow does not accept is left out of the table.
        if (ParseRow(answer.substr(start, end - start), &row)) rows.push_back(row);
        start = end + 1;
    }
    // A failure becomes a row of its own beside any rows that did arrive, and Main carries on with
    // the next group. The eight values follow the column order of PrintTable.
    if (status != 0) {
        rows.push_back(Row{std::string(group.name) + ": failed (exit " + std::to_string(status) + ")", "-",
                           "-", "-", "-", "-", "failed", "see the messages above"});
    }
    return rows;
}

// Reads the options from left to right, then either hands over to a child role or settles the
// directories, runs the chosen groups and prints the report.
int Main(int argc, char** argv) {
    Options options;
    options.libDir = VEX_BUILD_LIB_DIR;
    bool keep = false;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i on to the value, so that the loop's own ++i then steps past it: with "--reps 5",
        // i goes from the option to the 5 and on to the next option.
        auto value = [&]() -> std::string {
            Check(i + 1 < args.size(), arg + " needs a value");
            return args[++i];
        };
        if (arg == "--quick") {
            options.full = false;
        } else if (arg == "--full") {
            options.full = true;
        } else if (arg == "--only") {
            options.only = value();
        } else if (arg == "--scratch") {
            options.scratch = value();
        } else if (arg == "--reps") {
            options.reps = std::atoi(value().c_str());
            // atoi answers 0 for text that does not start with a number, so such input is turned
            // down here as well.
            Check(options.reps > 0, "--reps needs a count above 0");
        } else if (arg == "--keep") {
            keep = true;
        } else if (arg == "--lib-dir") {
            options.libDir = value();
        } else if (arg == "--fixtures") {
            options.fixtures = value();
        } else if (arg == "--child") {
            // The rest of the line belongs to the child.
            Check(i + 1 < args.size(), "--child needs a name");
            const std::string name = args[i + 1];
            // Only options placed before --child take effect here: "--lib-dir L --child install a
            // b" sets libDir to L and leaves {a, b} as the rest.
            const std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 2, args.end());
            options.libDir = RealPath(options.libDir);
            options.self = RealPath("/proc/self/exe");
            for (const Child& child : kChildren) {
                if (name != child.name) continue;
                std::vector<std::string> childArgs = rest;
                if (child.run == InstallChild) childArgs.insert(childArgs.begin(), name);
                return child.run(options, childArgs);
            }
            throw std::runtime_error("no child " + name);
        } else {
            // Any unknown argument ends here with status 2, while an exception caught in main
            // gives 1.
            Usage();
            return 2;
        }
    }
    options.libDir = RealPath(options.libDir);
    // /proc/self/exe means a different program in each process that opens it, so the real path is
    // taken now.
    options.self = RealPath("/proc/self/exe");
    // Placed beside the library directory: with libDir "/b/lib" this is "/b/bench-fixtures".
    if (options.fixtures.empty()) options.fixtures = options.libDir + "/../bench-fixtures";
    if (options.scratch.empty()) {
        const char* tmp = ::getenv("TMPDIR");
        std::string templ =
            std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vex-bench-XXXXXX";
        // mkdtemp replaces the X characters inside templ itself, so templ holds the real name
        // afterwards.
        Check(::mkdtemp(&templ[0]) != nullptr, "cannot make a scratch directory");
        options.scratch = templ;
    } else {
        MakeDirectory(options.scratch);
        options.scratch = RealPath(options.scratch);
    }

    std::vector<Row> rows;
    for (const Group& group : kGroups) {
        // This is a substring match, so "install" selects both "install" and "installed". A word
        // that matches no name leaves the table without rows.
        if (!options.only.empty() && std::strstr(group.name, options.only.c_str()) == nullptr) continue;
        // Progress goes to stderr, so that stdout carries nothing but the machine line and the
        // table.
        std::fprintf(stderr, "vex_bench: %s ...\n", group.name);
        const double start = Now();
        for (const Row& row : RunGroup(options, group)) rows.push_back(row);
        std::fprintf(stderr, "vex_bench: %s done in %.0f s\n", group.name, Now() - start);
    }
    PrintMachine(options);
    PrintTable(rows);
    if (!keep) RemoveTree(options.scratch);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vex_bench: %s\n", e.what());
        return 1;
    }
}
