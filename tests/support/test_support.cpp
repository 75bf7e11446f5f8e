#include "support/test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

struct Root {
    std::string path;
    pid_t owner;
    Root() : owner(::getpid()) {
        const char* base = ::getenv("VEX_TEST_SCRATCH");
        std::string templ = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                            "/vex-test-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = buf.data();
        UseScratchDirs(MakeScratchDirs(path));
    }
    ~Root() {
        // Keep the tree of a failed run for inspection when asked to.
        if (::getpid() != owner || ::getenv("VEX_TEST_KEEP") != nullptr) return;
        ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
};

Root& TheRoot() {
    static Root root;
    return root;
}

}  // namespace

const std::string& TestRoot() { return TheRoot().path; }
std::string TempDir() { return TestRoot() + "/tmp"; }
std::string TagTempDir() { return TestRoot() + "/temp"; }
std::string PcdDir() { return TestRoot() + "/pcd"; }
std::string AppDataDir() { return TestRoot() + "/appdata"; }

std::string MakeTempDir(const std::string& name) {
    std::string templ = TestRoot() + "/" + name + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

ScratchDirs MakeScratchDirs(const std::string& root) {
    ScratchDirs dirs{root + "/tmp", root + "/temp", root + "/pcd", root + "/appdata"};
    for (const std::string* dir : {&dirs.tmp, &dirs.temp, &dirs.pcd, &dirs.appData}) ::mkdir(dir->c_str(), 0700);
    return dirs;
}

void UseScratchDirs(const ScratchDirs& dirs) {
    ::setenv("TMPDIR", dirs.tmp.c_str(), 1);
    ::setenv("TEMP", dirs.temp.c_str(), 1);
    ::unsetenv("TMP");
    ::setenv("KIV_PCD_DIR", dirs.pcd.c_str(), 1);
    ::setenv("VEX_COMMON_APPDATA", dirs.appData.c_str(), 1);
}

ScratchDirs UseFreshScratchDirs() {
    ScratchDirs dirs = MakeScratchDirs(MakeTempDir("scratch"));
    UseScratchDirs(dirs);
    return dirs;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::string data = ReadFile(path);
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos) end = data.size();
        lines.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> LogRecords(const std::string& path) {
    std::vector<std::string> records;
    for (const std::string& line : ReadLines(path)) {
        // Skip "YYYY-MM-DD", "HH:MM:SS.mmm" and the pid.
        size_t pos = 0;
        for (int field = 0; field < 3 && pos != std::string::npos; ++field) {
            pos = line.find(' ', pos);
            if (pos != std::string::npos) ++pos;
        }
        records.push_back(pos == std::string::npos ? line : line.substr(pos));
    }
    return records;
}

int RunInChild(const std::function<int()>& fn) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int rc = 1;
        try {
            rc = fn();
        } catch (...) {
            rc = 99;
        }
        std::fflush(nullptr);
        ::_exit(rc);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

ProgramOutcome RunProgram(const std::vector<std::string>& args,
                          const std::vector<std::string>& extraEnv, const std::string& cwd) {
    const std::string dir = MakeTempDir("run");
    const std::string outPath = dir + "/out", errPath = dir + "/err";
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        for (const std::string& e : extraEnv) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ProgramOutcome run;
    int status = 0;
    if (pid > 0) {
        while (::waitpid(pid, &status, 0) < 0) {
        }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

std::string BuiltLibrary(const std::string& fileName) {
    return std::string(VEX_BUILD_LIB_DIR) + "/" + fileName;
}

std::string BuiltBinary(const std::string& fileName) {
    return std::string(VEX_BUILD_BIN_DIR) + "/" + fileName;
}

std::string SourcePath(const std::string& relative) {
    return std::string(VEX_SOURCE_DIR) + "/" + relative;
}

StderrCapture::StderrCapture() : mSaved(-1), mDone(false) {
    mPath = MakeTempDir("stderr") + "/capture";
    std::fflush(stderr);
    mSaved = ::dup(2);
    int fd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
}

StderrCapture::~StderrCapture() { Finish(); }

std::string StderrCapture::Finish() {
    if (mDone) return ReadFile(mPath);
    mDone = true;
    std::fflush(stderr);
    ::dup2(mSaved, 2);
    ::close(mSaved);
    return ReadFile(mPath);
}

}  // namespace testsupport
