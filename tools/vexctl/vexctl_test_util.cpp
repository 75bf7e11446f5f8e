#include "vexctl_test_util.h"

#include <gtest/gtest.h>

#include "kiv/kivservices_api.h"
#include "platform/platform.h"
#include "platform/test_process.h"
#include "support/exports.h"
#include "support/test_support.h"

namespace vexctltest {

using testsupport::MakeTempDir;
using testsupport::ReadFile;
using testsupport::SourcePath;
using testsupport::WriteFile;

const char kCore[] = "DEMOSTUDIO-CORE-10";
const char kContent[] = "DEMOSTUDIO-CONTENT-10";
const char kLicensingCode[] = "DEMOSTUDIO-1000";
const char kCoreTag[] = "VeloraDemoStudio-DEMOSTUDIO-1000-en_US.swtag";

Outcome Vexctl(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
               const std::string& cwd) {
    std::vector<std::string> command{testsupport::BuiltBinary("vexctl")};
    command.insert(command.end(), args.begin(), args.end());
    Outcome run = testsupport::RunProgram(command, extraEnv, cwd);
    // Its streams are text; the tests read their lines as ending in "\n".
    const std::string end = platform::kTextLineEnd;
    for (std::string* text : {&run.out, &run.err}) {
        if (end == "\n") break;
        // Searching resumes one past the newline just written, so it is not scanned again. With
        // "\r\n" as the ending, "a\r\nb" matches at 1, becomes "a\nb", and the search goes on from
        // 2.
        for (size_t at = text->find(end); at != std::string::npos; at = text->find(end, at + 1))
            text->replace(at, end.size(), "\n");
    }
    return run;
}

std::string Describe(const Outcome& run) {
    return "exit " + std::to_string(run.exitCode) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

// Strips trailing newlines only, keeping spaces and inner line breaks: "a\n\n" gives "a". Empty or
// all-newline text finds no other character and gives "".
std::string Trimmed(const std::string& text) {
    size_t end = text.find_last_not_of('\n');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

nlohmann::json Json(const Outcome& run) {
    // The false turns off exceptions, so bad output comes back as a discarded value that the check
    // below can report with the whole run.
    nlohmann::json parsed = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << Describe(run);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string WriteConfig(const std::string& content) {
    std::string dir = platform::JoinPath(MakeTempDir("product"), "KIV");
    std::string why;
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value.
    EXPECT_TRUE(platform::MakeDirectoryTree(dir.c_str(), &why)) << why;
    std::string path = platform::JoinPath(dir, "application.xml");
    WriteFile(path, content);
    return path;
}

std::string DemoConfig(const std::string& payload) {
    return WriteConfig(ReadFile(SourcePath("examples/demo/product/" + payload + "/KIV/application.xml")));
}

Outcome InstallCore(const std::string& config, const std::vector<std::string>& more) {
    std::vector<std::string> args{
        "install",          "--payload",   kCore, "--config", config, "--product", "Velora Demo Studio",
        "--licensing-code", kLicensingCode};
    args.insert(args.end(), more.begin(), more.end());
    return Vexctl(args);
}

Outcome InstallContent(const std::string& config) {
    return Vexctl({"install", "--payload", kContent, "--driver", kCore, "--config", config, "--product",
                   "Velora Demo Studio", "--licensing-code", kLicensingCode});
}

std::string TagDirectory() {
    return platform::JoinPath(platform::JoinPath(testsupport::AppDataDir(), "Velora"), "ISO-19770");
}

void SetPcdValue(bool master, const std::string& subdomain, const std::string& key, const char* value) {
    const testsupport::KivExports& s = testsupport::BuiltKiv();
    ASSERT_NE(nullptr, s.create);
    KIVHandle pcd = s.create();
    PCDDatabase db = master ? kMasterPCD : kCachePCD;
    int rc = value != nullptr ? s.set(pcd, value, key.c_str(), subdomain.c_str(), db)
                              : s.remove(pcd, key.c_str(), subdomain.c_str(), db);
    // Released before rc is checked, since a failing ASSERT returns at once and would leak the
    // handle.
    s.release(pcd);
    ASSERT_EQ(0, rc) << key;
}

}  // namespace vexctltest
