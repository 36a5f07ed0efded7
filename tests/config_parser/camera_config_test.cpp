// Camera description files read through the exported velmora_parse_config into the record.
#include "camera_config.h"
#include "velmora_config_parser.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A description file on disk for the length of a test.
class ConfigFile {
public:
    // Writes the text in one call and closes the descriptor before returning, so the parser opens
    // a complete file. The checks are EXPECT_ because the fatal ASSERT_ macros return from the
    // function and do not compile in a constructor.
    explicit ConfigFile(const std::string& text) {
        // mkstemp overwrites the six X's in place, so this has to be a writable array rather than
        // a pointer to a literal.
        char name[] = "/tmp/camera_config_testXXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path_ = name;
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    ~ConfigFile() { std::remove(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// The record with everything the parser allocated; frees it as the caller must.
struct Parsed {
    // Zeroed before the parse: tests read 0 as "this key was not taken", and the destructor can
    // pass pointers that were never set to free.
    CameraConfig c{};
    int result = 0;
    // The file exists only inside this constructor, so nothing in the record may depend on it
    // afterwards.
    explicit Parsed(const std::string& text) {
        ConfigFile f(text);
        result = velmora_parse_config(f.path(), &c);
    }
    // The code blocks hang off the control array, so they go before the array itself. Controls
    // without a block hold a null pointer, which free accepts.
    ~Parsed() {
        for (uint32_t i = 0; i < c.controlCount; i++) std::free(c.controls[i].code);
        std::free(c.controls);
        std::free(c.registers);
    }
};

TEST(CameraConfig, CameraParameters) {
    struct Case {
        const char* line;
        std::function<void(const CameraConfig&)> check;
    };
    // A value of the wrong shape leaves its field at 0 instead of raising an error. SIZE wants
    // exactly two pieces. FORMAT puts its first piece in the high byte: 0x30, 0x01 gives 0x30 << 8
    // | 0x01 = 0x3001, and 0x30 alone gives 0x3000. Numbers are decimal unless they start with 0x
    // or 0X, so 010 is 10, and 0xFFFFFFFF wraps to -1 in a 32-bit field.
    const Case cases[] = {
        {"SIZE = 640, 480", [](const CameraConfig& c) { EXPECT_EQ(c.width, 640); EXPECT_EQ(c.height, 480); }},
        {"SIZE = 640", [](const CameraConfig& c) { EXPECT_EQ(c.width, 0); EXPECT_EQ(c.height, 0); }},
        {"SIZE = 640, 480, 2", [](const CameraConfig& c) { EXPECT_EQ(c.width, 0); }},
        // The list splits at every comma: an empty piece counts (and reads 0).
        {"SIZE = 640,,480", [](const CameraConfig& c) { EXPECT_EQ(c.width, 0); EXPECT_EQ(c.height, 0); }},
        {"SIZE = 640,", [](const CameraConfig& c) { EXPECT_EQ(c.width, 640); EXPECT_EQ(c.height, 0); }},
        {"FORMAT = ,0x01", [](const CameraConfig& c) { EXPECT_EQ(c.pixelFormat, 0x0001); }},
        {"FORMAT = 0x30, 0x01", [](const CameraConfig& c) { EXPECT_EQ(c.pixelFormat, 0x3001); }},
        {"FORMAT = 0x30", [](const CameraConfig& c) { EXPECT_EQ(c.pixelFormat, 0x3000); }},
        {"I2C_ADDR : 0x0c // the module", [](const CameraConfig& c) { EXPECT_EQ(c.i2cAddr, 12); }},
        {"I2C_MODE = 2", [](const CameraConfig& c) { EXPECT_EQ(c.i2cMode, 2); }},
        {"CFG_MODE = 010", [](const CameraConfig& c) { EXPECT_EQ(c.cfgMode, 10); }},
        {"CFG_MODE = 0X1f", [](const CameraConfig& c) { EXPECT_EQ(c.cfgMode, 31); }},
        {"CFG_MODE = -7", [](const CameraConfig& c) { EXPECT_EQ(c.cfgMode, -7); }},
        {"CFG_MODE = 0x", [](const CameraConfig& c) { EXPECT_EQ(c.cfgMode, 0); }},
        {"TRANS_LVL = 0xFFFFFFFF", [](const CameraConfig& c) { EXPECT_EQ(c.transLvl, -1); }},
        {"BIT_WIDTH = 12", [](const CameraConfig& c) { EXPECT_EQ(c.bitWidth, 12); }},
        {"TYPE = kavrinet-usb", [](const CameraConfig& c) { EXPECT_STREQ(c.typeName, "kavrinet-usb"); }},
        {"bit_width = 12", [](const CameraConfig& c) { EXPECT_EQ(c.bitWidth, 0); }},  // keys are exact
        {"UNKNOWN = 3", [](const CameraConfig& c) { EXPECT_EQ(c.cfgMode, 0); }},
    };
    for (const Case& k : cases) {
        Parsed p(std::string("[camera parameter]\n") + k.line + "\n");
        // Rows with a rejected value or an unknown key also expect 0, since the result reports
        // line errors and not unused settings.
        EXPECT_EQ(p.result, 0) << k.line;
        k.check(p.c);
        // The counts are unsigned, so a sum of 0 shows that camera keys created neither a register
        // command nor a control.
        EXPECT_EQ(p.c.registerCount + p.c.controlCount, 0u) << k.line;
    }
}

TEST(CameraConfig, LongTypeFillsTheFieldWithoutTerminator) {
    const std::string name(60, 't');
    Parsed p("[camera parameter]\nTYPE = " + name + "\nCFG_MODE = 4\n");
    EXPECT_EQ(p.result, 0);
    // The length is passed explicitly because all 50 bytes are text and no '\0' follows; a plain C
    // string read would run on into the next field.
    EXPECT_EQ(std::string(p.c.typeName, sizeof p.c.typeName), name.substr(0, 50));
    EXPECT_EQ(p.c.width, 0);  // the next field is untouched
    EXPECT_EQ(p.c.cfgMode, 4);
}

TEST(CameraConfig, RegisterCommandsCarryTheirSectionIds) {
    // The top byte of an id tells board (0x02) from register (0x03) sections, and the next byte
    // the device part: dev2 is 0x02, dev3 with inf2 is 0x04, dev3 with inf3 is 0x03. The last row
    // writes the joined name inside one bracket pair; chained headers are joined with "||", so
    // both spellings select the same section.
    const struct {
        const char* header;
        uint32_t id;
    } sections[] = {
        {"[board parameter]", 0x02000000}, {"[board parameter][dev2]", 0x02020000},
        {"[board parameter][dev3][inf2]", 0x02040000}, {"[board parameter][dev3][inf3]", 0x02030000},
        {"[register parameter]", 0x03000000}, {"[register parameter][dev3][inf2]", 0x03040000},
        {"[register parameter||dev3||inf3]", 0x03030000},
    };
    for (const auto& s : sections) {
        // Four keys yield three commands: OTHER is skipped without an error. The low part of the
        // id names the command, 1 for REG, 2 for VRCMD and 3 for DELAY, so REG under dev2 of the
        // board section is 0x02020001.
        Parsed p(std::string(s.header) + "\nREG = 0x3000, 0x12\nVRCMD = 5\nDELAY : 10\nOTHER = 1\n");
        EXPECT_EQ(p.result, 0) << s.header;
        ASSERT_EQ(p.c.registerCount, 3u) << s.header;
        EXPECT_EQ(p.c.registers[0].id, s.id | 1);
        EXPECT_EQ(p.c.registers[0].count, 2);
        EXPECT_EQ(p.c.registers[0].values[0], 0x3000);
        EXPECT_EQ(p.c.registers[0].values[1], 0x12);
        EXPECT_EQ(p.c.registers[1].id, s.id | 2);
        EXPECT_EQ(p.c.registers[2].id, s.id | 3);
        EXPECT_EQ(p.c.registers[2].values[0], 10);
    }
    // An unknown device and a header in different letter case are both accepted as syntax, but
    // their REG lines store nothing.
    Parsed ignored("[register parameter][dev9]\nREG = 1\n[Register Parameter]\nREG = 1\nREG = 2\n");
    EXPECT_EQ(ignored.result, 0);
    EXPECT_EQ(ignored.c.registerCount, 0u);
}

TEST(CameraConfig, ListsKeepTheirFirstSixteenValues) {
    std::string list;
    // Builds "1, 2, ..., 20", four values more than a command keeps.
    for (int i = 1; i <= 20; i++) list += (i > 1 ? ", " : "") + std::to_string(i);
    Parsed p("[register parameter]\nREG = " + list + "\nREG = 0x3000,,0x12\nREG = ,5,\nREG =\n");
    EXPECT_EQ(p.result, 0);
    ASSERT_EQ(p.c.registerCount, 4u);
    EXPECT_EQ(p.c.registers[0].count, 16);
    for (int i = 0; i < 16; i++) EXPECT_EQ(p.c.registers[0].values[i], i + 1);
    // Every comma splits: empty pieces count and read 0, and a value without one is one piece.
    const std::vector<std::vector<int32_t>> pieces = {{0x3000, 0, 0x12}, {0, 5, 0}, {0}};
    for (std::size_t i = 0; i < pieces.size(); i++) {
        // Command 0 is the long list, so the expected pieces start at command 1.
        const RegisterCommand& r = p.c.registers[i + 1];
        // Building the vector from count values checks the count and the contents together; {0, 5,
        // 0} fails if either empty end piece is dropped.
        EXPECT_EQ(std::vector<int32_t>(r.values, r.values + r.count), pieces[i]) << i;
    }
}

// The register array starts with room for 100 commands; every command past each hundred must
// land in grown memory (ASan watches the boundaries).
TEST(CameraConfig, RegisterListGrowsPastItsFirstHundred) {
    // The sizes sit just below, on and just above 100 and 200, where a growth step is due; 450
    // needs several steps in one parse.
    for (int n : {1, 99, 100, 101, 199, 200, 201, 450}) {
        std::string text = "[board parameter]\n";
        // Each command carries its own index and the negative of it, so an entry lost or
        // overwritten while the array grows shows up at its position.
        for (int i = 0; i < n; i++) text += "REG = " + std::to_string(i) + ", " + std::to_string(-i) + "\n";
        Parsed p(text);
        EXPECT_EQ(p.result, 0) << n;
        ASSERT_EQ(p.c.registerCount, static_cast<uint32_t>(n));
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(p.c.registers[i].values[0], i) << n;
            ASSERT_EQ(p.c.registers[i].values[1], -i) << n;
            ASSERT_EQ(p.c.registers[i].id, 0x02000001u) << n;
        }
    }
}

TEST(CameraConfig, ControlSectionsFillTheirOwnEntries) {
    const std::string longName(200, 'n');
    // Each control header opens a new entry, even when the same name appeared before with another
    // section in between. The first code block belongs to the camera section and is dropped, which
    // is why the first control ends with a null code pointer.
    Parsed p(
        "[control parameter]\n"
        "MIN_VALUE = -5\nMAX_VALUE = 0x7FFFFFFFFFFF\nSTEP = 2\nDEF = 010\n"
        "CTRL_NAME = exposure\nFUNC_NAME = setExposure\n"
        "[camera parameter]\n"
        "======CODE_BLOCK_START======\nignored here\n======CODE_BLOCK_END======\n"
        "[control parameter]\n"
        "CTRL_NAME = " + longName + "\n"
        "MIN_VALUE = 0x\n"
        "======CODE_BLOCK_START======\nfirst\n======CODE_BLOCK_END======\n"
        "======CODE_BLOCK_START======\n  write 0x10\nread\n======CODE_BLOCK_END======\n");
    EXPECT_EQ(p.result, 0);
    ASSERT_EQ(p.c.controlCount, 2u);
    const ControlEntry& a = p.c.controls[0];
    EXPECT_EQ(a.minValue, -5);
    // This value needs 47 bits, so control limits must not pass through a 32-bit number.
    EXPECT_EQ(a.maxValue, 0x7FFFFFFFFFFFll);
    EXPECT_EQ(a.step, 2);
    EXPECT_EQ(a.defValue, 10);
    EXPECT_STREQ(a.ctrlName, "exposure");
    EXPECT_STREQ(a.funcName, "setExposure");
    EXPECT_EQ(a.code, nullptr);
    const ControlEntry& b = p.c.controls[1];
    // The name is cut to 127 characters and still terminated, unlike a long TYPE, so it can be
    // read as a C string.
    EXPECT_EQ(std::string(b.ctrlName), longName.substr(0, 127));
    EXPECT_EQ(b.minValue, 0);
    EXPECT_EQ(b.funcName[0], '\0');
    ASSERT_NE(b.code, nullptr);
    EXPECT_STREQ(b.code, "  write 0x10\nread\n");  // the later block replaces the earlier one
}

TEST(CameraConfig, Failures) {
    CameraConfig c{};
    // A file that cannot be opened gives -1, which cannot be confused with a line number, as those
    // start at 1.
    EXPECT_EQ(velmora_parse_config("/nonexistent/dir/camera.cfg", &c), -1);
    EXPECT_EQ(velmora_parse_config(nullptr, &c), -1);

    // An unterminated block reports its last line; what came before it stays read.
    Parsed cut("[camera parameter]\nSIZE = 320, 240\n[control parameter]\n"
               "======CODE_BLOCK_START======\nx\ny\n");
    EXPECT_EQ(cut.result, 6);
    EXPECT_EQ(cut.c.width, 320);
    ASSERT_EQ(cut.c.controlCount, 1u);
    EXPECT_EQ(cut.c.controls[0].code, nullptr);

    // A key before any section is ignored; a bad line is reported and reading goes on.
    Parsed bad("SIZE = 1, 2\n[camera parameter]\nnonsense\nSIZE = 8, 9\n");
    EXPECT_EQ(bad.result, 3);
    EXPECT_EQ(bad.c.width, 8);

    // Without a record every entry is refused: the first line is the error.
    ConfigFile f("\n// c\n[camera parameter]\nSIZE = 1, 2\n");
    EXPECT_EQ(velmora_parse_config(f.path(), nullptr), 3);
}

TEST(CameraConfig, ByteOrderMarkBeforeTheFirstHeader) {
    Parsed p("\xEF\xBB\xBF[camera parameter]\nBIT_WIDTH = 10\n");
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.c.bitWidth, 10);
}

TEST(CameraConfig, PrintersDumpTheRecord) {
    // The 50 letters fill the type field with no terminator, so the printer has to limit its read
    // to the field size.
    Parsed p("[camera parameter]\nTYPE = " + std::string(50, 'a') + "\nSIZE = 640, 480\nFORMAT = 0x30\n"
             "[control parameter]\nMIN_VALUE = -3\nCTRL_NAME = gain\n"
             "[board parameter]\nREG = 0x10, 0x20\n[register parameter]\nREG = 1\nDELAY = 2\n");
    ASSERT_EQ(p.result, 0);
    // The printers use both streams: labels and section tags go to stderr, register values to
    // stdout. Each is captured separately and compared on its own.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    print_camera_config(&p.c);
    print_controls(&p.c);
    print_registers(&p.c);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The line break directly after the last 'a' shows that no bytes of the following field were
    // printed with the type.
    EXPECT_NE(err.find("TYPE     : " + std::string(50, 'a') + "\nWIDTH    : 640\n"), std::string::npos);
    EXPECT_NE(err.find("FORMAT   : 0x3000\n"), std::string::npos);
    EXPECT_NE(err.find("MIN_VALUE  = -3\n"), std::string::npos);
    EXPECT_NE(err.find("CTRL_NAME\t= gain\n"), std::string::npos);
    // The tags match the upper halves of the ids, 0x0200 from 0x02000001 and 0x0300 from
    // 0x03000001. They are adjacent here because the values between them went to the other stream.
    EXPECT_NE(err.find("[0x0200]\n[0x0300]\n"), std::string::npos);
    // An exact comparison, so any label that strayed to stdout would fail it. Each command is one
    // line, with a space after every value.
    EXPECT_EQ(out, "0x0010 0x0020 \n0x0001 \n0x0002 \n");
}

}  // namespace
