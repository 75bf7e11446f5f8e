// The fuzz targets' checks on every kept input, the seed corpus and the
// regression inputs, in the ordinary build: a fault a fuzz run once found
// stays found without the fuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "fuzz/work_files.h"
#include "support/test_support.h"

namespace {

struct Target {
    const char* name;
    std::string (*check)(const std::string& input);
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

const Target kTargets[] = {
    {"config_reader_fuzz", fuzzcheck::CheckConfigReader},
    {"config_stamp_fuzz", fuzzcheck::CheckConfigRoundTrip},
    {"new_tag_fuzz", fuzzcheck::CheckNewTag},
    {"log_marker_fuzz", fuzzcheck::CheckLogMarkers},
    {"utf_fuzz", fuzzcheck::CheckUtf},
    {"tag_document_fuzz", fuzzcheck::CheckTagDocument},
    {"tag_record_fuzz", fuzzcheck::CheckTagRecord},
};

// Every file below fuzz/<kind>/<target>, in name order.
std::vector<std::string> Inputs(const std::string& kind, const std::string& target) {
    std::vector<std::string> files;
    const std::filesystem::path dir = testsupport::SourcePath("fuzz/" + kind + "/" + target);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void ExpectCheckHolds(const Target& target, const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        std::string bytes;
        ASSERT_TRUE(fuzzcheck::ReadFileBytes(file, &bytes)) << file;
        EXPECT_EQ("", target.check(bytes)) << file;
    }
}

class FuzzInputs : public testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, EveryKeptInputHoldsTheCheck) {
    const Target& target = GetParam();
    const std::vector<std::string> seeds = Inputs("corpus", target.name);
    EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << target.name;
    ExpectCheckHolds(target, seeds);
    ExpectCheckHolds(target, Inputs("regressions", target.name));
}

// Inputs of faults found but not mended yet (fuzz/open/<target>): run with
// --gtest_also_run_disabled_tests; they move to fuzz/regressions with the mend.
TEST(FuzzOpenInputs, DISABLED_FaultsAreMended) {
    for (const Target& target : kTargets) ExpectCheckHolds(target, Inputs("open", target.name));
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
