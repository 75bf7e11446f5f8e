// vexctl check as a lint: each slip from a fixture of its own, the tag the
// product will get, several files and --strict.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "vexctl_test_util.h"

namespace {

using namespace vexctltest;

// Runs check on small fixtures that each hold one slip, and expects exactly one warning with its
// text and line, so a fixture that sets off a second warning fails as well. The same file is then
// run with --strict, which turns the warning into exit code 1.
TEST(VexctlLint, EachSlipIsWarnedAboutFromItsOwnFixture) {
    const std::string state =
        "<Configuration>\n<Payload><Data key=\"LicensingCode\">L</Data></Payload>\n"
        "<Other veloraCode=\"L\"><Data key=\"KEEL_APP\">P</Data>\n";
    struct Case {
        const char* name;
        // The text is written to a file as it stands, so the line breaks in it decide the expected
        // line.
        std::string content;
        int line;  // 0: the file as a whole
        // Looked for as a part of the message, so a case may give only the telling piece of it.
        std::string warning;
    } cases[] = {
        {"misspelt element", "<Configuration>\n<Paylod><Data key=\"K\">v</Data></Paylod>\n</Configuration>",
         2, "unknown element \"Paylod\": the reader ignores it and its keys; did you mean Payload?"},
        {"lower-case code attribute",
         "<Configuration>\n<Payload><Data key=\"K\">v</Data></Payload>\n"
         "<Other veloracode=\"X\" veloraCode=\"Y\"/>\n</Configuration>",
         3, "unknown attribute \"veloracode\" of Other: the reader ignores it; did you mean veloraCode?"},
        {"misspelt Data attribute",
         "<Configuration><Payload>\n<Data key=\"K\" protect=\"0\">v</Data>\n</Payload></Configuration>", 2,
         "did you mean protected?"},
        {"protected=\"false\"",
         "<Configuration><Payload>\n<Data key=\"K\" protected=\"false\">v</Data>\n</Payload></Configuration>",
         2,
         "protected=\"false\" of key \"K\" makes it protected (Master PCD): only \"0\" makes a key "
         "unprotected"},
        {"protected=\"no\"",
         "<Configuration><Payload>\n<Data key=\"K\" protected=\"no\">v</Data>\n</Payload></Configuration>", 2,
         "protected=\"no\" of key \"K\" makes it protected"},
        {"Other without a code",
         "<Configuration><Payload/>\n<Other><Data key=\"K\">v</Data></Other>\n</Configuration>", 2,
         "an Other element without a code (veloraCode): its keys go to the null subdomain"},
        {"duplicate key",
         "<Configuration><Payload>\n<Data key=\"K\">1</Data>\n<Data "
         "key=\"K\">2</Data>\n</Payload></Configuration>",
         3,
         "key \"K\" of the payload's subdomain is defined again (first on line 2): the later value is the "
         "one kept"},
        {"three-part version",
         state + "<Data key=\"LicensingState.ProductVersion\">10.0.2</Data></Other>\n</Configuration>", 0,
         "no tag: the tagger refuses it: the version \"10.0.2\" (LicensingState.ProductVersion) gives the "
         "major part "
         "\"10\" and the minor part \"0.2\""},
        {"no product name",
         "<Configuration>\n<Payload><Data key=\"LicensingCode\">L</Data></Payload>\n"
         "<Other veloraCode=\"L\"><Data key=\"KEEL_APP_7\">P</Data></Other>\n</Configuration>",
         0, "no tag: the product has no name: KEEL_APP is not set in subdomain \"L\""},
        {"unprotected licensing state",
         state + "<Data key=\"LicensingState.ProductVersion\" "
                 "protected=\"0\">10.0</Data></Other>\n</Configuration>",
         4,
         "\"LicensingState.ProductVersion\" is unprotected (Cache PCD): the tagger reads the Master PCD "
         "only"},
        {"encoding",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Configuration><Payload/></Configuration>", 1,
         "the file declares the encoding \"ISO-8859-1\": the reader does not convert it"},
        {"bytes not UTF-8",
         "<Configuration><Payload>\n<Data key=\"K\">caf\xe9</Data>\n</Payload></Configuration>", 2,
         "bytes that are not UTF-8"},
        {"text after a comment",
         "<Configuration><Payload>\n<Data key=\"K\"><!-- note -->v</Data>\n</Payload></Configuration>", 2,
         "the value of key \"K\" is empty: only text that comes first inside Data is its value"},
    };
    for (const Case& c : cases) {
        std::string file = WriteConfig(c.content);
        Outcome run = Vexctl({"check", "--json", file});
        // A warning alone does not fail the command: the file is still accepted and the exit code
        // is 0.
        EXPECT_EQ(0, run.exitCode) << c.name << "\n" << Describe(run);
        nlohmann::json result = Json(run);
        nlohmann::json warnings = result["files"][0]["warnings"];
        // An ASSERT, because the checks below read warnings[0], which an empty list does not have.
        ASSERT_EQ(1u, warnings.size()) << c.name << "\n" << run.out;
        EXPECT_TRUE(Contains(warnings[0]["message"], c.warning)) << c.name << "\n" << warnings[0]["message"];
        EXPECT_EQ(c.line == 0 ? nlohmann::json(nullptr) : nlohmann::json(c.line), warnings[0]["line"])
            << c.name;
        EXPECT_EQ(1, result["warningCount"]);

        // Without --json the warning is printed to stdout and the reason for the failure, with the
        // count, to stderr.
        Outcome strict = Vexctl({"check", "--strict", file});
        EXPECT_EQ(1, strict.exitCode) << c.name;
        EXPECT_TRUE(Contains(strict.out, "warning: ")) << c.name;
        EXPECT_TRUE(Contains(strict.err, "--strict: 1 warning")) << c.name;
    }

    // The demo files are clean.
    for (const char* payload : {"core", "addon"}) {
        // The counterpart of the cases above: --strict exits 0 here only if no warning is raised
        // on a correct file.
        std::string demo =
            testsupport::SourcePath(std::string("examples/demo/product/") + payload + "/KIV/application.xml");
        Outcome run = Vexctl({"check", "--strict", demo});
        EXPECT_EQ(0, run.exitCode) << Describe(run);
    }
}

// Checks three files in one run, of which the last is refused, and reads what the JSON tells about
// each; then checks the text form and how the language keys shape the tag's name.
TEST(VexctlLint, ShowsTheTagTheProductGetsAndTakesSeveralFiles) {
    std::string core = testsupport::SourcePath("examples/demo/product/core/KIV/application.xml");
    std::string addon = testsupport::SourcePath("examples/demo/product/addon/KIV/application.xml");
    std::string bad = testsupport::SourcePath("examples/demo/bad-application.xml");
    Outcome run = Vexctl({"check", "--json", core, addon, bad});
    // One refused file is enough to make the whole run exit with 1 and its overall accepted false.
    EXPECT_EQ(1, run.exitCode) << Describe(run);
    nlohmann::json result = Json(run);
    // The results are in the order of the arguments: 0 is core, 1 is addon, 2 is the bad file. The
    // size is asserted first because the checks below use these indexes.
    ASSERT_EQ(3u, result["files"].size());
    EXPECT_EQ(false, result["accepted"]);
    // A reference into result, which has to stay alive and unchanged while tag is used.
    const nlohmann::json& tag = result["files"][0]["tag"];
    EXPECT_EQ(kCoreTag, tag["file"]);
    EXPECT_EQ("en_US", tag["locale"]);
    EXPECT_EQ(12, tag["localeRow"]);
    EXPECT_EQ("VeloraDemoStudio", tag["productName"]);
    // The add-on's file does not settle a tag by itself: tag is null, and tagNote names the
    // subdomain whose keys decide.
    EXPECT_TRUE(result["files"][1]["tag"].is_null());
    EXPECT_TRUE(
        Contains(result["files"][1]["tagNote"], "decided by the keys of subdomain \"DEMOSTUDIO-1000\""));
    EXPECT_EQ(false, result["files"][2]["accepted"]);
    EXPECT_TRUE(Contains(result["files"][2]["reason"], "without a \"key\" attribute"));

    // With the bad file left out the run exits 0. The expected text spans both reports, and so
    // also fixes the blank line between them and the order of the files.
    Outcome text = Vexctl({"check", core, addon});
    EXPECT_EQ(0, text.exitCode) << Describe(text);
    EXPECT_TRUE(
        Contains(text.out, "tag: " + std::string(kCoreTag) +
                               " (locale en_US: row 12 of vexctl locales, F0 bit 7 with LanguageKind 3)\n\n" +
                               addon + ": accepted"))
        << text.out;

    // A locale-less product and the multi-language one.
    std::string noLanguage = WriteConfig(
        "<Configuration><Payload><Data key=\"LicensingCode\">L</Data></Payload><Other veloraCode=\"L\">"
        "<Data key=\"KEEL_APP\">P</Data></Other></Configuration>");
    // The name is put together from the product name P and the code L. With no LanguageKind there
    // is no locale part: P-L.swtag.
    EXPECT_TRUE(Contains(Vexctl({"check", noLanguage}).out,
                         "tag: P-L.swtag (locale none: row 1 of vexctl locales, no LanguageKind"));
    // The same product with one more key, LanguageKind 2, which adds the locale part: P-L becomes
    // P-L-MUL.
    std::string multi = WriteConfig(
        "<Configuration><Payload><Data key=\"LicensingCode\">L</Data></Payload><Other veloraCode=\"L\">"
        "<Data key=\"KEEL_APP\">P</Data><Data "
        "key=\"LicensingState.LanguageKind\">2</Data></Other></Configuration>");
    EXPECT_TRUE(Contains(
        Vexctl({"check", multi}).out,
        "tag: P-L-MUL.swtag (locale MUL: row 4 of vexctl locales, LanguageKind 2, whatever the flags)"));
}

}  // namespace
