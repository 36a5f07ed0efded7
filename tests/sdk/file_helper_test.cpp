/*
 * Checks the config file reader: how it splits text into sections and keys, which status and
 * message a bad line gives, and what typed look-ups return. Each test writes a small file, loads
 * it into a reader and then queries it. The statuses seen here are 0 for success, 2 to 6 for
 * failed loads and 8 or 9 for a missing key or section. Many cases run with both LF and CRLF line
 * ends and must give the same answers. A reader keeps its last error message across later
 * successes, so the order of look-ups matters where messages are checked.
 */
#include "file_helper.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_workdir.h"

namespace {

using QoSdk::fileHelper;

// Puts a carriage return before each line feed, so "a\nb" grows from three to four characters. The
// input must use bare line feeds, or a line would end in two carriage returns.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

void WriteFile(const std::string& name, const std::string& text) {
    // The stream closes at the end of the statement, so the file is complete when the caller loads
    // it. Binary mode keeps the line ends exactly as given on any platform.
    std::ofstream(name, std::ios::binary) << text;
}

// The reader is passed in rather than held by the fixture, so a test can choose between a fresh
// one and one that already carries a load.
class FileHelperTest : public ::testing::Test {
protected:
    // Loads `text` from a file, with the line ends as given.
    int32_t LoadText(fileHelper& reader, const std::string& text) {
        WriteFile("config.ini", text);
        return reader.Load("config.ini");
    }
    qo_test::TempWorkDir dir_;
};

TEST_F(FileHelperTest, LoadStatusesAndMessagesAlikeForLfAndCrLf) {
    // The messages are matched in full, including the missing blank in "section PLLalready exist".
    // Empty brackets and blank ones differ: "[]" gives status 3, while "[ ]" comes down to the
    // empty name of the unnamed section, which is already there, and so gives status 4.
    const struct {
        const char* what;
        const char* text;
        int32_t status;
        const char* message;  // "" when the load succeeds
    } cases[] = {
        {"keys before and after a header", "a=1\n[S]\nb=2", 0, ""},
        {"header without ]", "[PLL\nfreq0=1\n", 2, "no matched ] found!"},
        {"] only inside the right comment", "[PLL//]\n", 2, "no matched ] found!"},
        {"nothing between the brackets", "[]\n", 3, "section name is empty"},
        {"only blanks between the brackets", "k=1\n[ ]\n", 4, "section already exist"},
        {"repeated header", "[PLL]\nfreq0=1\n[PLL]\n", 4, "section PLLalready exist"},
        {"key line without =", "[S]\njunk\n", 5, "parse line failed:junk"},
        {"right comment cut before the check", "[S]\njunk // note\n", 5, "parse line failed:junk"},
        {"# is not a comment", "# note\n", 5, "parse line failed:# note"},
        {"; is not a comment", "; note\n", 5, "parse line failed:; note"},
    };
    for (const auto& c : cases) {
        for (bool crlf : {false, true}) {
            // A new reader for each run, since a message from the case before would otherwise
            // still be there when a load succeeds.
            fileHelper reader;
            EXPECT_EQ(LoadText(reader, crlf ? WithCrLf(c.text) : c.text), c.status) << c.what << (crlf ? " (CRLF)" : "");
            // The CRLF runs also prove that no carriage return is left in a quoted line: the
            // message must end in "junk" for both.
            EXPECT_EQ(reader.errorMessage(), c.message) << c.what << (crlf ? " (CRLF)" : "");
        }
    }
}

TEST_F(FileHelperTest, UnreadablePathsFailWithStatus6) {
    fileHelper reader;
    EXPECT_EQ(reader.Load("missing.ini"), fileHelper::kCannotRead);
    EXPECT_EQ(reader.errorMessage(), "open missing.inifile failed!");
    // A directory opens but cannot be read; it must not pass for an empty file.
    EXPECT_EQ(reader.Load("."), fileHelper::kCannotRead);
    std::vector<std::string> names;
    EXPECT_EQ(reader.GetSections(&names), 1);  // the unnamed section only
}

TEST_F(FileHelperTest, SectionsBeforeAFailingLineStayUsableAndALaterLoadReplacesAll) {
    fileHelper reader;
    // Loading stops at the second [A], so k=6 is never read and the value from the first section
    // remains available.
    ASSERT_EQ(LoadText(reader, "[A]\nk=5\n[A]\nk=6\n"), fileHelper::kDuplicateSection);
    int32_t k = 0;
    EXPECT_EQ(reader.GetIntValue("A", "k", &k), 0);
    EXPECT_EQ(k, 5);

    ASSERT_EQ(LoadText(reader, "[B]\nk=7\n"), 0);
    EXPECT_EQ(reader.GetIntValue("A", "k", &k), fileHelper::kSectionNotFound);
    std::vector<std::string> names{"kept"};
    // The names are appended to what the vector holds, and the result is the vector's size
    // afterwards: one kept entry plus the unnamed section and B make 3.
    EXPECT_EQ(reader.GetSections(&names), 3);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "", "B"}));
}

// One file holds every look-up quirk; it is read with both line ends.
const char* const kLookupFile =
    "// head comment\n"
    "ebdType=4\n"
    "[PLL]  // comment after a header is dropped\n"
    "freq0 = 120 // MHz\n"
    "dup=first\n"
    "dup=second\n"
    "eq=a=b\n"
    "host=//example\n"
    "hex=0x10\n"
    "neg=  -12  \n"
    "empty=\n"
    "big=99999999999\n"
    "small=-99999999999\n"
    "word=abc\n"
    "pi=3.25\n"
    "\n"
    "[Flags]\n"
    "t1=TRUE\nt2=True\nt3=1\nf1=false\nf2=0\nyes=yes\non=on\n"
    "[pll]\n"
    "freq0=7\n";

TEST_F(FileHelperTest, LookupsFollowTheReaderRules) {
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CRLF" : "LF");
        fileHelper reader;
        ASSERT_EQ(LoadText(reader, crlf ? WithCrLf(kLookupFile) : kLookupFile), 0);

        std::vector<std::string> names;
        EXPECT_EQ(reader.GetSections(&names), 4);
        EXPECT_EQ(names, (std::vector<std::string>{"", "PLL", "Flags", "pll"}));
        EXPECT_EQ(reader.GetSectionNum(), 4);

        // Status 8 means the section exists but lacks the key, and 9 means the section itself is
        // missing. The names PLL and pll are two sections in this file, while Pll is neither.
        const struct {
            const char* section;
            const char* key;
            int32_t status;
            int32_t value;
        } ints[] = {
            {"", "ebdType", 0, 4},            // before any header: the unnamed section only
            {"PLL", "ebdType", 8, 0},         // no fall-back to the unnamed section
            {"PLL", "freq0", 0, 120},         // value cut before its right comment
            {"pll", "freq0", 0, 7},           // names are case-sensitive
            {"Pll", "freq0", 9, 0},
            {"PLL", "hex", 0, 0},             // no hexadecimal prefix
            {"PLL", "neg", 0, -12},
            {"PLL", "word", 0, 0},            // present but not a number: 0
            {"PLL", "big", 0, INT32_MAX},     // saturates instead of wrapping
            {"PLL", "small", 0, INT32_MIN},
        };
        for (const auto& c : ints) {
            // Starting from 99 shows that a failed look-up also writes: the output becomes 0
            // rather than keeping its old value.
            int32_t v = 99;
            EXPECT_EQ(reader.GetIntValue(c.section, c.key, &v), c.status) << c.section << "/" << c.key;
            EXPECT_EQ(v, c.value) << c.section << "/" << c.key;
        }

        int32_t v = 0;
        EXPECT_EQ(reader.GetIntValueOrDefault("PLL", "empty", &v, 55), 0);
        EXPECT_EQ(v, 0);  // the key exists, so its empty value wins over the default
        // The default is delivered together with status 8, so a caller can still tell it from a
        // value read from the file.
        EXPECT_EQ(reader.GetIntValueOrDefault("PLL", "absent", &v, 55), 8);
        EXPECT_EQ(v, 55);
        EXPECT_EQ(reader.errorMessage(), "not find the key absent");
        EXPECT_EQ(reader.GetIntValueOrDefault("None", "freq0", &v, 56), 9);
        EXPECT_EQ(v, 56);
        EXPECT_EQ(reader.errorMessage(), "not find the section None");
        EXPECT_EQ(reader.GetIntValue("PLL", "freq0", &v), 0);
        EXPECT_EQ(reader.errorMessage(), "not find the section None");  // a success keeps the last failure

        double d = 1.0;
        EXPECT_EQ(reader.GetDoubleValue("PLL", "pi", &d), 0);
        EXPECT_EQ(d, 3.25);
        // A missing key sets a number to zero, as with integers. The string look-up further down
        // behaves differently and leaves its output as it was.
        EXPECT_EQ(reader.GetDoubleValue("PLL", "absent", &d), 8);
        EXPECT_EQ(d, 0.0);
        EXPECT_EQ(reader.GetDoubleValueOrDefault("PLL", "absent", &d, 2.5), 8);
        EXPECT_EQ(d, 2.5);

        std::string s = "before";
        EXPECT_EQ(reader.GetStringValue("PLL", "dup", &s), 0);
        EXPECT_EQ(s, "first");  // a repeated key answers with its first value
        EXPECT_EQ(reader.GetStringValue("PLL", "eq", &s), 0);
        EXPECT_EQ(s, "a=b");  // only the first = separates
        EXPECT_EQ(reader.GetStringValue("PLL", "host", &s), 0);
        EXPECT_EQ(s, "");  // "//" cuts a value
        // Reset first, because the look-up before it left an empty string, and an untouched output
        // could not be told from a cleared one.
        s = "before";
        EXPECT_EQ(reader.GetStringValue("PLL", "absent", &s), 8);
        EXPECT_EQ(s, "before");
        EXPECT_EQ(reader.GetStringValueOrDefault("PLL", "absent", &s, "dflt"), 8);
        EXPECT_EQ(s, "dflt");
    }
}

TEST_F(FileHelperTest, BooleansKnowFourWordsInAnyCaseAndLeaveOthersAlone) {
    fileHelper reader;
    ASSERT_EQ(LoadText(reader, kLookupFile), 0);
    const struct {
        const char* key;
        int expected;  // -1: the output keeps what it held
    } cases[] = {{"t1", 1}, {"t2", 1}, {"t3", 1}, {"f1", 0}, {"f2", 0}, {"yes", -1}, {"on", -1}};
    for (const auto& c : cases) {
        // Both starting values are needed: with false alone, a word that is ignored would look the
        // same as one read as false.
        for (bool start : {false, true}) {
            bool b = start;
            EXPECT_EQ(reader.GetBoolValue("Flags", c.key, &b), 0);
            EXPECT_EQ(b, c.expected < 0 ? start : c.expected == 1) << c.key;
            b = start;
            // The default is the opposite of the starting value, so falling back to it for an
            // unknown word would be noticed. The key is present, so the status stays 0 even when
            // the word is not understood.
            EXPECT_EQ(reader.GetBoolValueOrDefault("Flags", c.key, &b, !start), 0);
            EXPECT_EQ(b, c.expected < 0 ? start : c.expected == 1) << c.key << " through OrDefault";
        }
    }
    bool b = false;
    EXPECT_EQ(reader.GetBoolValue("Flags", "absent", &b), 8);
    EXPECT_FALSE(b);
    EXPECT_EQ(reader.GetBoolValueOrDefault("Flags", "absent", &b, true), 8);
    EXPECT_TRUE(b);
}

TEST_F(FileHelperTest, PrintShowsCommentsRightCommentsAndItems) {
    const std::string text =
        "// top\n"
        "a=1 // note\n"
        "\n"
        "[S]\n"
        "// about b\n"
        "b=2\n"
        "// trailing comments are dropped\n";
    // A comment line is attached to the item that follows it: "// top" goes with a=1 and "// about
    // b" with b=2. The blank line before [S] is kept as that section's comment, and the last
    // comment has no item after it, so it does not appear.
    const std::string expected =
        "############ print start ############\n"
        "filePath:[config.ini]\n"
        "commentDelimiter:[//]\n"
        "comment :[\n]\n"
        "section :\n[]\n"
        "    comment :[\n// top\n]\n"
        "    parm    :a=1\n"
        "    rcomment:[\n/ note]\n"
        "comment :[\n\n]\n"
        "section :\n[S]\n"
        "    comment :[\n// about b\n]\n"
        "    parm    :b=2\n"
        "############ print end ############\n";
    for (bool crlf : {false, true}) {
        fileHelper reader;
        ASSERT_EQ(LoadText(reader, crlf ? WithCrLf(text) : text), 0);
        // The file is loaded outside and only the printing happens in the child, whose captured
        // output is then compared as a whole.
        auto r = qo_test::RunInChild([&] {
            reader.print();
            return 0;
        });
        EXPECT_EQ(r.exitCode, 0);
        // One expected text serves both line ends, so the dump must not contain carriage returns
        // from the file.
        EXPECT_EQ(r.out, expected) << (crlf ? "CRLF" : "LF");
    }
}

// With a null output the look-ups still report the usual status: 0 for a found key, 8 for a
// missing one, 9 for a missing section. GetSections has no list to measure and returns 0, although
// the file has a section.
TEST_F(FileHelperTest, NullOutputsReceiveNothing) {
    fileHelper reader;
    ASSERT_EQ(LoadText(reader, "[S]\nk=1\n"), 0);
    EXPECT_EQ(reader.GetIntValueOrDefault("S", "k", nullptr, 3), 0);
    EXPECT_EQ(reader.GetBoolValueOrDefault("S", "x", nullptr, true), 8);
    EXPECT_EQ(reader.GetStringValueOrDefault("T", "k", nullptr, "d"), 9);
    EXPECT_EQ(reader.GetDoubleValueOrDefault("S", "k", nullptr, 1.0), 0);
    EXPECT_EQ(reader.GetSections(nullptr), 0);
}

}  // namespace
