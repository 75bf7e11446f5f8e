// Hostile files where the system reads them: as the product's application.xml
// and planted under the product's tag name in the shared tag directory. Each
// install (and uninstall) runs in a child under an address-space limit (not
// on Windows, see LimitAddressSpace) and a time limit, both far above what the work needs and far below what
// a reader that held or expanded the file without bound would take. Each answers the status its reader gives
// that file, within those limits.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kiv/kivservices_api.h"
#include "platform/platform.h"
#include "proof/proof_test_util.h"

namespace {

using namespace prooftest;
using testsupport::ReadFile;

constexpr size_t kMiB = size_t{1} << 20;

// A file written piece by piece, so that the test holds none of it whole.
using Writer = std::function<void(std::ofstream&)>;

void WriteStreamed(const std::string& path, const Writer& write) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    write(out);
    ASSERT_TRUE(out.good()) << path;
}

const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration>\n  <Payload>\n"
    "    <Data key=\"LicensingCode\">HOSTILE-1000</Data>\n";
const char kTail[] = "  </Payload>\n</Configuration>\n";

// An application.xml with `middle` inside its Payload element.
Writer Config(const Writer& middle) {
    return [middle](std::ofstream& out) {
        out << kHead;
        middle(out);
        out << kTail;
    };
}

// The same document in UTF-16LE with its mark, one byte short of whole.
std::string OddUtf16(const std::string& text) {
    std::string bytes = "\xff\xfe";
    for (char c : text) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    bytes.pop_back();
    return bytes;
}

// Entities that expand to a billion characters where a reader expands them.
const char kLaughs[] =
    "<!DOCTYPE Configuration [\n <!ENTITY lol \"lol\">\n"
    " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
    " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
    " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
    " <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
    " <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
    " <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
    " <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
    " <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
    " <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n]>\n";

// ---- application.xml --------------------------------------------------------

struct HostileConfig {
    const char* what;
    Writer write;
    int install;    // the commit's status
    int uninstall;  // the uninstall's, afterwards
    size_t memory;  // the address-space limit
};

std::vector<HostileConfig> HostileConfigs() {
    return {
        {"a value of 100 MB", Config([](std::ofstream& out) {
             out << "    <Data key=\"Big\">";
             const std::string block(kMiB, 'x');
             for (int i = 0; i < 100; ++i) out << block;
             out << "</Data>\n";
         }),
         0, 0, 1536 * kMiB},
        {"1,000,000 keys", Config([](std::ofstream& out) {
             for (int i = 0; i < 1000000; ++i) out << "    <Data key=\"k" << i << "\">v</Data>\n";
         }),
         0, 0, 2048 * kMiB},
        {"elements nested 1,000,000 deep", Config([](std::ofstream& out) {
             for (int i = 0; i < 1000000; ++i) out << "<Deep>";
             for (int i = 0; i < 1000000; ++i) out << "</Deep>";
         }),
         257, 10, 512 * kMiB},
        {"100,000 attributes on one element", Config([](std::ofstream& out) {
             out << "    <Data key=\"k\"";
             for (int i = 0; i < 100000; ++i) out << " a" << i << "=\"\"";
             out << ">v</Data>\n";
         }),
         257, 10, 512 * kMiB},
        {"entities that expand to a billion characters",
         [](std::ofstream& out) {
             out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" << kLaughs << kHead;
             out << "    <Data key=\"Laughs\">&lol9;</Data>\n" << kTail;
         },
         257, 10, 512 * kMiB},
        {"2,000,000 character references", Config([](std::ofstream& out) {
             out << "    <Data key=\"Amp\">";
             for (int i = 0; i < 1000000; ++i) out << "&amp;&#x41;";
             out << "</Data>\n";
         }),
         0, 0, 512 * kMiB},
        {"NUL bytes in a value", Config([](std::ofstream& out) {
             out << "    <Data key=\"Nul\">before" << std::string(3, '\0') << "after</Data>\n";
         }),
         257, 10, 512 * kMiB},
        {"UTF-16 of odd length",
         [](std::ofstream& out) {
             std::string text = kHead;
             text += "    <Data key=\"k\">v</Data>\n";
             text += kTail;
             out << OddUtf16(text);
         },
         257, 10, 512 * kMiB},
    };
}

// Cases print as their description.
void PrintTo(const HostileConfig& c, std::ostream* out) { *out << c.what; }

// A test name from a case's description.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    bool upper = true;
    for (const char* p = info.param.what; *p != '\0'; ++p) {
        const char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
            upper = false;
        } else if (c == ' ') {
            upper = true;
        }
    }
    return name;
}

class HostileConfigTest : public ::testing::TestWithParam<HostileConfig> {};

// The product's payload with a hostile application.xml, installed and
// uninstalled through the entry points in a limited child.
TEST_P(HostileConfigTest, EndsWithItsStatusWithinItsLimits) {
    const HostileConfig& c = GetParam();
    {
        FreshScratch();
        Product product = MakeProduct("HOSTILE-10", "HOSTILE-1000", 0);
        WriteStreamed(product.config, c.write);
        const int rc = RunLimited(
            [&] {
                int failures = 0;
                Vex vex;
                if (!LoadVex(&vex)) return 2;
                const char* codes[] = {"HOSTILE-1000", nullptr};
                if (vex.beginInstall(nullptr, "HOSTILE-10", product.config.c_str(), nullptr, "Proof Product",
                                     codes, nullptr) != 0)
                    return 3;
                const int install = vex.commitInstall();
                const int uninstall = Uninstall(vex, "HOSTILE-10");
                if (install != c.install) {
                    std::printf("the install answered %d\n", install);
                    ++failures;
                }
                if (uninstall != c.uninstall) {
                    std::printf("the uninstall answered %d\n", uninstall);
                    ++failures;
                }
                return failures == 0 ? 0 : 1;
            },
            c.memory, 300);
        EXPECT_NE(kOutOfTime, rc) << "out of time";
        EXPECT_EQ(0, rc);
        // Whatever the outcome, the store reads back whole and holds none of it.
        EXPECT_EQ("", StoreProblem());
        for (const auto& entry : ReadStore()) EXPECT_NE("HOSTILE-10", std::get<1>(entry.first));
    }
}

INSTANTIATE_TEST_SUITE_P(HostileFiles, HostileConfigTest, ::testing::ValuesIn(HostileConfigs()),
                         CaseName<HostileConfig>);

// ---- Planted tags -----------------------------------------------------------

// A tag file of the product's name, as any user of the machine can plant it.
struct HostileTag {
    const char* what;
    Writer write;
    // Empty when the tag is taken as damaged and written anew; else a part
    // of it that is kept when it is read and updated.
    const char* kept;
};

const char kTagRoot[] =
    "<sat:software_asset_tag xmlns:sat=\"http://standards.iso.org/iso/19770/-2/2008/schema.xsd\">";

std::vector<HostileTag> HostileTags() {
    return {
        {"100 MB",
         [](std::ofstream& out) {
             out << kTagRoot << "<sat:product_title>";
             const std::string block(kMiB, 'x');
             for (int i = 0; i < 100; ++i) out << block;
             out << "</sat:product_title></sat:software_asset_tag>";
         },
         ""},
        {"1,000,000 elements",
         [](std::ofstream& out) {
             out << kTagRoot;
             for (int i = 0; i < 1000000; ++i) out << "<e/>";
             out << "</sat:software_asset_tag>";
         },
         ""},
        {"elements nested 90,000 deep",
         [](std::ofstream& out) {
             out << kTagRoot;
             for (int i = 0; i < 90000; ++i) out << "<a>";
             for (int i = 0; i < 90000; ++i) out << "</a>";
             out << "</sat:software_asset_tag>";
         },
         "<a><a><a>"},
        {"100,000 attributes on one element",
         [](std::ofstream& out) {
             out << "<sat:software_asset_tag";
             // Short names keep the file below the size limit, so that the
             // parser meets every one of them.
             for (int i = 0; i < 100000; ++i) {
                 const char a[] = {'a',
                                   static_cast<char>('a' + i % 26),
                                   static_cast<char>('a' + i / 26 % 26),
                                   static_cast<char>('a' + i / 676 % 26),
                                   static_cast<char>('a' + i / 17576),
                                   '\0'};
                 out << ' ' << a << "=''";
             }
             out << "></sat:software_asset_tag>";
         },
         "aaaaa=''"},
        {"an entity flood",
         [](std::ofstream& out) {
             out << kLaughs << kTagRoot << "<sat:product_title>&lol9;</sat:product_title>";
             for (int i = 0; i < 50000; ++i) out << "&amp;";
             out << "</sat:software_asset_tag>";
         },
         "<!ENTITY lol9"},
        {"NUL bytes",
         [](std::ofstream& out) {
             out << kTagRoot << "<sat:product_title>a" << std::string(3, '\0')
                 << "b</sat:product_title></sat:software_asset_tag>";
         },
         "<sat:software_asset_tag"},
        {"UTF-16 of odd length",
         [](std::ofstream& out) {
             out << OddUtf16(std::string(kTagRoot) +
                             "<sat:product_title>x</sat:product_title></sat:software_asset_tag>");
         },
         ""},
    };
}

void PrintTo(const HostileTag& c, std::ostream* out) { *out << c.what; }

class HostileTagTest : public ::testing::TestWithParam<HostileTag> {};

TEST_P(HostileTagTest, IsReadOrReplacedWithinItsLimits) {
    const HostileTag& c = GetParam();
    // The tag a clean install writes.
    const Scratch first = FreshScratch();
    const Product clean = MakeProduct("HOSTILE-10", "HOSTILE-1000");
    ASSERT_EQ(0, Installer([&](Vex& vex) { EXPECT_EQ(0, Install(vex, clean, {})); }));
    const std::string newTag = ReadFile(first.TagDirectory() + "/" + clean.TagName());
    ASSERT_FALSE(newTag.empty());

    {
        const Scratch scratch = FreshScratch();
        const Product product = MakeProduct("HOSTILE-10", "HOSTILE-1000");
        // (A child made without fork meets them made by its parent.)
        for (const std::string& dir : {scratch.appData + "/Velora", scratch.TagDirectory()})
            ASSERT_TRUE(platform::MakeDirectory(dir.c_str()) || platform::IsDirectory(dir.c_str())) << dir;
        const std::string tag = scratch.TagDirectory() + "/" + product.TagName();
        WriteStreamed(tag, c.write);
        const int rc = RunLimited(
            [&] {
                Vex vex;
                if (!LoadVex(&vex)) return 2;
                return Install(vex, product, {}) == 0 ? 0 : 1;
            },
            512 * kMiB, 300);
        EXPECT_NE(kOutOfTime, rc) << "out of time";
        EXPECT_EQ(0, rc);
        const std::string written = ReadFile(tag);
        EXPECT_EQ(std::string::npos, written.find('\0'));
        if (c.kept[0] == '\0') {
            EXPECT_TRUE(written == newTag) << written.substr(0, 300);
        } else {
            // Read as the product's tag: updated with the product's values,
            // the rest kept.
            EXPECT_NE(std::string::npos, written.find("<sat:unique_id>HOSTILE-1000-MUL</sat:unique_id>"));
            EXPECT_NE(std::string::npos, written.find(c.kept));
        }
        EXPECT_EQ(std::vector<std::string>{product.TagName()}, DirectoryEntries(scratch.TagDirectory()));
    }
}

INSTANTIATE_TEST_SUITE_P(HostileFiles, HostileTagTest, ::testing::ValuesIn(HostileTags()),
                         CaseName<HostileTag>);

}  // namespace
