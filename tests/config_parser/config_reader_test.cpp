// The line reader alone, over texts in memory, with a handler that records every call.
#include "config_reader.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Passed to the reader as its user pointer, one for each parse. The default of -1 matches no call
// index, so nothing is refused unless a test asks for it.
struct Recorder {
    std::vector<std::string> calls;
    int refuseOnCall = -1;  // index of the call to refuse
};

// "section|key|value", with "-" for an absent key or value.
int Record(void* user, const char* section, const char* key, const char* value) {
    auto* r = static_cast<Recorder*>(user);
    // A null pointer is written as "-" and an empty string as nothing, which keeps a header
    // ("s|-|-") apart from an entry with empty key and value ("s||"). A code block has a null key
    // and its text as value.
    r->calls.push_back(std::string(section) + "|" + (key ? key : "-") + "|" + (value ? value : "-"));
    // The call is stored before the decision, so refused calls are listed too. Its index is size()
    // - 1; returning 0 for that index tells the reader the entry was refused.
    return static_cast<int>(r->calls.size()) - 1 != r->refuseOnCall;
}

// The result is 0 for a good text, otherwise the number of the line in error, counted from 1.
struct Case {
    const char* name;
    std::string text;
    int result;
    std::vector<std::string> calls;
};

TEST(ConfigReader, Syntax) {
    // The first '=' or ':' splits a line, so C=x:y keeps "x:y" as its value. Comments are cut
    // before the line is judged: "[a ;x]" becomes "[a", which has no closing bracket. A broken
    // header leaves the section name empty, hence "|A|1" after "[s". The mark and "A=1" are
    // separate literals because 'A' is a hex digit and would be read into the \xBF escape.
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF[camera parameter]\nA=1\n", 0,
         {"camera parameter|-|-", "camera parameter|A|1"}},
        {"mark only on the first line", "[s]\n\xEF\xBB\xBF" "A=1\n", 0, {"s|-|-", "s|\xEF\xBB\xBF" "A|1"}},
        {"comments and blank lines", "; a\n# b\n// c\n   \n\t// d\n[s]\n", 0, {"s|-|-"}},
        {"chained sections", "[register parameter][dev3][inf2]\n", 0, {"register parameter||dev3||inf2|-|-"}},
        {"blank between headers ends the chain", "[a] [b]\n", 0, {"a|-|-"}},
        {"section cut at 49", std::string("[") + std::string(60, 'x') + "]\nk=v\n", 0,
         {std::string(49, 'x') + "|-|-", std::string(49, 'x') + "|k|v"}},
        {"both separators", "[s]\nA = 1\nB : 2\nC=x:y\nD:x=y\n", 0,
         {"s|-|-", "s|A|1", "s|B|2", "s|C|x:y", "s|D|x=y"}},
        {"inline comments only after white space", "[s]\nA = 5 ; c\nB = 0x0c // c\nC = a;b\nD = a//b\nE = ; c\n",
         0, {"s|-|-", "s|A|5", "s|B|0x0c", "s|C|a;b", "s|D|a//b", "s|E|"}},
        {"comment inside a header", "[a ;x]\n", 1, {}},
        {"key before any section", "A=1\n", 0, {"|A|1"}},
        {"empty key and value", "[s]\n = \n", 0, {"s|-|-", "s||"}},
        {"no separator", "[s]\njunk\nA=1\n", 2, {"s|-|-", "s|A|1"}},
        {"separator hidden by a comment", "[s]\nA ;x = 1\n", 2, {"s|-|-"}},
        {"header without bracket", "[s\nA=1\n", 1, {"|A|1"}},
        {"chain without bracket", "[a][b\n", 1, {}},
        {"first error kept", "[s]\nx\ny\n", 2, {"s|-|-"}},
        {"CRLF line ends", "[s]\r\nA = 1\r\n", 0, {"s|-|-", "s|A|1"}},
        {"last line without break", "[s]\nA=1", 0, {"s|-|-", "s|A|1"}},
        {"empty input", "", 0, {}},
    };
    for (const Case& c : cases) {
        Recorder r;
        EXPECT_EQ(parse_config_string(c.text.c_str(), Record, &r), c.result) << c.name;
        // Comparing whole vectors also catches extra, missing or reordered calls, which the result
        // alone would not show.
        EXPECT_EQ(r.calls, c.calls) << c.name;
    }
}

TEST(ConfigReader, CodeBlocks) {
    const Case cases[] = {
        {"block to its end line",
         "[c]\n======CODE_BLOCK_START======\n  indented  \nplain\n======code_block_end======\nA=1\n", 0,
         {"c|-|-", "c|-|  indented\nplain\n", "c|A|1"}},
        {"markers without regard to case or surrounding blanks",
         "[c]\n  ======Code_Block_Start======  \nx = 1 ; not parsed\n\t======CODE_BLOCK_END======\n", 0,
         {"c|-|-", "c|-|x = 1 ; not parsed\n"}},
        {"empty block", "[c]\n======CODE_BLOCK_START======\n======CODE_BLOCK_END======\n", 0, {"c|-|-", "c|-|"}},
        {"comments and blank lines are code", "[c]\n======CODE_BLOCK_START======\n// k\n\n#x\n======CODE_BLOCK_END======\n",
         0, {"c|-|-", "c|-|// k\n\n#x\n"}},
        {"cut short by a section line", "[c]\n======CODE_BLOCK_START======\nx\n[d]\nA=1\n", 4, {"c|-|-", "c|A|1"}},
        {"a bracket line without ']' is code",
         "[c]\n======CODE_BLOCK_START======\n[x\n======CODE_BLOCK_END======\n", 0, {"c|-|-", "c|-|[x\n"}},
        {"unterminated at the end", "[c]\n======CODE_BLOCK_START======\nx\ny\n", 4, {"c|-|-"}},
        {"unterminated replaces an earlier error", "[c]\nbad\n======CODE_BLOCK_START======\nx\n", 4, {"c|-|-"}},
        {"a refused block is an error of its end line",
         "[c]\nbad\n======CODE_BLOCK_START======\nx\n======CODE_BLOCK_END======\n", 2, {"c|-|-", "c|-|x\n"}},
    };
    for (const Case& c : cases) {
        Recorder r;
        EXPECT_EQ(parse_config_string(c.text.c_str(), Record, &r), c.result) << c.name;
        EXPECT_EQ(r.calls, c.calls) << c.name;
    }
}

TEST(ConfigReader, RefusalsAreErrorLines) {
    Recorder r;
    // Calls count from 0: the header is 0, A=1 is 1, the block is 2 and B=2 is 3.
    r.refuseOnCall = 2;  // the block
    const char* text = "[c]\nA=1\n======CODE_BLOCK_START======\nx\n======CODE_BLOCK_END======\nB=2\n";
    EXPECT_EQ(parse_config_string(text, Record, &r), 5);
    EXPECT_EQ(r.calls.back(), "c|B|2");  // reading went on

    Recorder s;
    s.refuseOnCall = 0;
    EXPECT_EQ(parse_config_string("\n[c]\nA=1\n", Record, &s), 2);
    EXPECT_EQ(s.calls.size(), 2u);
}

// A line longer than the reader's buffer is read in pieces, each handled and numbered as a line
// of its own, so error numbers count every piece.
TEST(ConfigReader, LongLinesAreReadInPieces) {
    // A piece holds at most CONFIG_LINE_SIZE - 1 characters. With "K=" and the line break the line
    // is three full pieces and 6 characters more, so it takes up numbers 2 to 5.
    const std::string longValue(CONFIG_LINE_SIZE * 3, 'v');  // line 2 comes in four pieces
    Recorder r;
    const std::string text = "[s]\nK=" + longValue + "\nA=1\n";
    EXPECT_EQ(parse_config_string(text.c_str(), Record, &r), 3);  // its second piece has no '='
    ASSERT_EQ(r.calls.size(), 3u);
    // The first piece loses one place to the terminator and two to "K=", and the rest is the
    // value. The later pieces have no separator and make no call.
    EXPECT_EQ(r.calls[1], std::string("s|K|") + std::string(CONFIG_LINE_SIZE - 1 - 2, 'v'));
    EXPECT_EQ(r.calls[2], "s|A|1");

    // A piece that is itself a key line is accepted as one, and the lines after the long one
    // count on from its pieces.
    Recorder p;
    const std::string pieces = std::string("[s]\n") + std::string(CONFIG_LINE_SIZE - 1, ' ') + "B=2\nbad\n";
    EXPECT_EQ(parse_config_string(pieces.c_str(), Record, &p), 4);
    EXPECT_EQ(p.calls.back(), "s|B|2");

    // So do the lines of a code block: the cut is reported at the section line's number.
    Recorder b;
    const std::string block = "[c]\n======CODE_BLOCK_START======\n" + std::string(CONFIG_LINE_SIZE + 5, 'c') + "\n[d]\n";
    EXPECT_EQ(parse_config_string(block.c_str(), Record, &b), 5);
}

TEST(ConfigReader, LongLinesStayWholeInsideCodeBlocks) {
    // Long enough to need three pieces. Inside a block they are joined again, so the handler gets
    // one unbroken line.
    const std::string code(CONFIG_LINE_SIZE * 2 + 17, 'c');
    const std::string text = "[c]\n======CODE_BLOCK_START======\n" + code + "   \nshort\n======CODE_BLOCK_END======\n";
    Recorder r;
    EXPECT_EQ(parse_config_string(text.c_str(), Record, &r), 0);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[1], "c|-|" + code + "\nshort\n");

    // Whitespace split off into the last piece is still stripped from the whole line.
    const std::string edge = std::string(CONFIG_LINE_SIZE - 2, 'e') + std::string("x") + std::string(5, ' ');
    Recorder e;
    // The joined text is a temporary that lives until the whole call has finished, so its c_str()
    // stays valid while the reader uses it.
    EXPECT_EQ(parse_config_string(("[c]\n======CODE_BLOCK_START======\n" + edge + "\n======CODE_BLOCK_END======\n").c_str(),
                                  Record, &e),
              0);
    EXPECT_EQ(e.calls[1], std::string("c|-|") + std::string(CONFIG_LINE_SIZE - 2, 'e') + "x\n");
}

TEST(ConfigReader, BlockGrowsFarPastItsFirstSize) {
    std::string body;
    for (int i = 0; i < 2000; i++) body += "line " + std::to_string(i) + "\n";
    Recorder r;
    const std::string text = "[c]\n======CODE_BLOCK_START======\n" + body + "======CODE_BLOCK_END======\n";
    EXPECT_EQ(parse_config_string(text.c_str(), Record, &r), 0);
    EXPECT_EQ(r.calls.back(), "c|-|" + body);
}

TEST(ConfigReader, FileAndPathReadersAgreeWithTheStringReader) {
    const std::string text = "[s]\nA=1\n[t][u]\nB : 2 // c\n";
    Recorder fromString, fromFile, fromPath;
    EXPECT_EQ(parse_config_string(text.c_str(), Record, &fromString), 0);

    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    // Writing leaves the position at the end of the file. Without going back to the start, the
    // reader would find nothing to read; C also requires a reposition between writing and reading
    // the same stream.
    std::rewind(f);
    EXPECT_EQ(parse_config_file(f, Record, &fromFile), 0);
    // The stream is closed here by its owner, so parse_config_file must leave it open.
    std::fclose(f);
    EXPECT_EQ(fromFile.calls, fromString.calls);

    // One recorder serves both failing calls, because neither a missing file nor a null path may
    // reach the handler.
    EXPECT_EQ(parse_config_path("/nonexistent/dir/camera.cfg", Record, &fromPath), -1);
    EXPECT_EQ(parse_config_path(nullptr, Record, &fromPath), -1);
    EXPECT_TRUE(fromPath.calls.empty());
}

}  // namespace
