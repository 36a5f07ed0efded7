// Default configuration texts. They are data, kept exactly as the runtime's reader and the
// module's tools expect them (section and key spellings included), so they are not reformatted.
#include "default_configs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "base/algo_settings.h"

namespace Velmora {

namespace {

// Text builders, run by the compiler: the texts below are fixed at build time and stay
// constexpr string_views.

// A text being built, in a fixed array (a std::string cannot be built at compile time by every
// compiler the project builds with).
struct TextBuffer {
    static constexpr std::size_t kCapacity = 16384;
    char chars[kCapacity] = {};
    std::size_t length = 0;

    constexpr std::size_t size() const { return length; }
    constexpr TextBuffer& operator+=(char c) {
        if (length == kCapacity) throw "a default text outgrew its buffer";
        chars[length++] = c;
        return *this;
    }
    constexpr TextBuffer& operator+=(std::string_view text) {
        for (const char c : text) *this += c;
        return *this;
    }
};

constexpr void AppendNumber(TextBuffer& out, int value) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    char digits[12] = {};
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out += digits[--n];
}

// Calls line(text) for each line of text (split at '\n'; no line break in what it gets).
template <class LineFn>
constexpr void ForEachLine(std::string_view text, LineFn line) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
}

// The key of a line: what comes before its '=' (a comment line's key is the comment's name).
constexpr std::string_view KeyOf(std::string_view line) { return line.substr(0, line.find('=')); }

// A built text held in static storage, so that a string_view of it stays constexpr.
template <TextBuffer (*Build)()>
constexpr auto Frozen() {
    constexpr TextBuffer text = Build();
    std::array<char, text.size()> chars{};
    std::copy(text.chars, text.chars + text.size(), chars.begin());
    return chars;
}

// "ConfigAlgorithm.json": these settings, each with its key's built-in default unless the line
// gives the text's own value, grouped under their sections in this order.
struct AlgorithmLine {
    const qo::AlgoSetting* setting;
    int value = qo::kUnset;
};

using qo::PpSetting;
constexpr AlgorithmLine kAlgorithmLines[] = {
    {&PpSetting("eTDenoiseLvl_Depth")},
    {&PpSetting("eSDenoiseLvl_Depth")},
    {&PpSetting("eTDenoiseMethod_Depth"), PP_TDENOISE_METHOD_MF},
    {&PpSetting("eSDenoiseMethod_Depth")},
    {&PpSetting("eTDenoiseLvl_Gray")},
    {&PpSetting("eSDenoiseLvl_Gray")},
    {&PpSetting("eTDenoiseMethod_Gray"), PP_TDENOISE_METHOD_MF},
    {&PpSetting("eSDenoiseMethod_Gray")},
    {&PpSetting("ucEnableOutPointCloud")},
    {&PpSetting("eRDOLvl")},
    {&PpSetting("usValidDistMinMM")},
    {&PpSetting("usValidDistMaxMM")},
};

constexpr TextBuffer BuildAlgorithmText() {
    TextBuffer text;
    std::string_view section;
    for (const AlgorithmLine& line : kAlgorithmLines) {
        const qo::AlgoSetting& s = *line.setting;
        if (section != s.section) {
            if (!section.empty()) text += '\n';
            section = s.section;
            text += '[';
            text += section;
            text += "]\n";
        }
        text += s.key;
        text += '=';
        const int value = line.value != qo::kUnset ? line.value : qo::KeyDefault(s);
        if (s.kind == qo::KeyKind::Flag) {
            text += value != 0 ? "true" : "false";
        } else {
            AppendNumber(text, value);
        }
        text += '\n';
    }
    return text;
}

constexpr auto kAlgorithmChars = Frozen<BuildAlgorithmText>();
constexpr std::string_view kAlgorithmText(kAlgorithmChars.data(), kAlgorithmChars.size());

// "ConfigCamera.json": the sections every work mode shares, then one section per work mode.
constexpr std::string_view kCameraHead = R"cfg([EBDType]
//2:CORR_EBD_AFTER_IMG; 4:CORR_ADDINFO_AFTER_IMG
ebdType=4

[PLL]
freq0=120
freq1=20

[VideoInfo]
sensorType=TOF
sensorPath=/dev/v4l-subdev2
ispPath=/dev/video11
subIspPath=/dev/v4l-subdev3)cfg";

// The body of the first work-mode section; every key the runtime reads from a work-mode section.
constexpr std::string_view kWorkModeBody = R"cfg(WorkMode=0
SubWorkMode=1
//SubFrameModes0={0,0,0,0}
SubFrameModes0=0
SubFrameModes1=0
SubFrameModes2=0
SubFrameModes3=0
//SpecialFrameModes={0,0,0,0}
SpecialFrameModes0=0
SpecialFrameModes1=0
SpecialFrameModes2=0
SpecialFrameModes3=0
SpecBgMode=0
//FrameSeqSchedule={0,1,2,3}
FrameSeqSchedule0=0
FrameSeqSchedule1=1
FrameSeqSchedule2=2
FrameSeqSchedule3=3
//IntegrationTimes={{1000000,0,0},{0,0,0},{0,0,0},{0,0,0}}
Frame0_1To4IntTime=1000000
Frame0_5To8IntTime=0
Frame0_SpecialIntTime=0
Frame1_1To4IntTime=0
Frame1_5To8IntTime=0
Frame1_SpecialIntTime=0
Frame2_1To4IntTime=0
Frame2_5To8IntTime=0
Frame2_SpecialIntTime=0
Frame3_1To4IntTime=0
Frame3_5To8IntTime=0
Frame3_SpecialIntTime=0
//PLLDLLDivs={{4,2,24},{2,2,24},{2,2,24},{2,2,24}}
Frame0_1To4PhaseDiv=4
Frame0_5To8PhaseDiv=2
Frame0_SpecialPhaseDiv=24
Frame1_1To4PhaseDiv=2
Frame1_5To8PhaseDiv=2
Frame1_SpecialPhaseDiv=24
Frame2_1To4PhaseDiv=2
Frame2_5To8PhaseDiv=2
Frame2_SpecialPhaseDiv=24
Frame3_1To4PhaseDiv=2
Frame3_5To8PhaseDiv=2
Frame3_SpecialPhaseDiv=24
//NumSubFramePerFrame={1,0,0,0}
NumSubFramePerFrame0=1
NumSubFramePerFrame1=0
NumSubFramePerFrame2=0
NumSubFramePerFrame3=0
MirrorMode=0
PhaseMode=0
EnableLedMod=1
SeqNumPerDepthMap=1
MIPI_FS_FE_Pos=0
SeqRepeatMode=1
TriggerMode=1
SlaveTrigOnPosLevel=0
TSensorMode=1
performClkChanges=0)cfg";

struct WorkModeSection {
    std::string_view name;
    std::string_view lines;  // whole lines of kWorkModeBody's form, in its order
};

// The work-mode sections of "ConfigCamera.json", in file order: each one is the first section
// ("Signle-4PHASE", whose values are also the runtime's built-in defaults) with the lines named
// below in place of the lines of the same key. The comment lines carry the text the file has
// always had, which does not always match the values under them.
constexpr WorkModeSection kWorkModeSections[] = {
    {"Signle-4PHASE", ""},
    {"Signle-4PHASE_GRAY", R"cfg(SubWorkMode=2
//SubFrameModes0={5,0,0,0}
SubFrameModes0=5
//SpecialFrameModes={1,0,0,0}
SpecialFrameModes0=1
//IntegrationTimes={{1000000,0,1000000},{0,0,0},{0,0,0},{0,0,0}}
Frame0_SpecialIntTime=1000000)cfg"},
    {"Double-4PHASE_4PHASE", R"cfg(WorkMode=1
SubWorkMode=10
//IntegrationTimes={{1000000,0,0},{1000000,0,0},{0,0,0},{0,0,0}}
Frame1_1To4IntTime=1000000
//PLLDLLDivs={{5,2,24},{2,2,24},{2,2,24},{2,2,24}}
Frame1_1To4PhaseDiv=24
//NumSubFramePerFrame={1,1,0,0}
NumSubFramePerFrame1=1)cfg"},
    {"Double-4PHASE_GRAY_4PHASE_BG", R"cfg(WorkMode=1
SubWorkMode=11
//SubFrameModes0={5,5,0,0}
SubFrameModes0=5
SubFrameModes1=5
//SpecialFrameModes={1,2,0,0}
SpecialFrameModes0=1
SpecialFrameModes1=2
//IntegrationTimes={{1000000,0,1000000},{1000000,0,1000000},{0,0,0},{0,0,0}}
Frame0_SpecialIntTime=1000000
Frame1_1To4IntTime=1000000
Frame1_SpecialIntTime=1000000
//PLLDLLDivs={{4,2,24},{24,2,24},{2,2,24},{2,2,24}}
Frame1_1To4PhaseDiv=24
//NumSubFramePerFrame={1,1,0,0}
NumSubFramePerFrame1=1)cfg"},
    {"Gray-Only", R"cfg(WorkMode=8
SubWorkMode=19
//SubFrameModes0={4,0,0,0}
SubFrameModes0=4
SpecialFrameModes0=1
//IntegrationTimes={{0,0,1000000},{0,0,0},{0,0,0},{0,0,0}}
Frame0_1To4IntTime=0
Frame0_SpecialIntTime=1000000
//PLLDLLDivs={{2,2,24},{2,2,24},{2,2,24},{2,2,24}}
Frame0_1To4PhaseDiv=2)cfg"},
    {"BGOUTDOOR", R"cfg(WorkMode=7
SubWorkMode=18
//SubFrameModes0={4,0,0,0}
SubFrameModes0=4
SpecialFrameModes0=2
//IntegrationTimes={{0,0,1000000},{0,0,0},{0,0,0},{0,0,0}}
Frame0_1To4IntTime=0
Frame0_SpecialIntTime=1000000
//PLLDLLDivs={{2,2,24},{2,2,24},{2,2,24},{2,2,24}}
Frame0_1To4PhaseDiv=2)cfg"},
    {"Signal-BG-GRAY-BG-4PHASE", R"cfg(SubWorkMode=8
//SubFrameModes0={4,4,4,0}
SubFrameModes0=4
SubFrameModes1=4
SubFrameModes2=4
SpecialFrameModes0=2
SpecialFrameModes1=1
SpecialFrameModes2=2
//IntegrationTimes={{0,0,1000000},{0,0,1000000},{0,0,1000000},{1000000,0,0}}
Frame0_1To4IntTime=0
Frame0_SpecialIntTime=1000000
Frame1_SpecialIntTime=1000000
Frame2_SpecialIntTime=1000000
Frame3_1To4IntTime=1000000
//PLLDLLDivs={{2,2,24},{2,2,24},{2,2,24},{2,2,24}}
Frame0_1To4PhaseDiv=2
Frame3_1To4PhaseDiv=4
NumSubFramePerFrame1=1
NumSubFramePerFrame2=1
NumSubFramePerFrame3=1
MIPI_FS_FE_Pos=3)cfg"},
};

// One work-mode section without a final line break: its header, then kWorkModeBody with the
// section's own lines in place. The section's lines follow the body's order, so one walk over
// both places them; a line of the section that names no key of the body, or stands out of its
// order, stops the build.
constexpr void AppendWorkModeSection(TextBuffer& out, const WorkModeSection& section) {
    out += '[';
    out += section.name;
    out += ']';
    std::string_view mine = section.lines;  // the section's lines not placed yet
    ForEachLine(kWorkModeBody, [&](std::string_view line) {
        const std::size_t end = mine.find('\n');
        const std::string_view next = mine.substr(0, end);
        if (!mine.empty() && KeyOf(next) == KeyOf(line)) {
            line = next;
            mine = end == std::string_view::npos ? std::string_view{} : mine.substr(end + 1);
        }
        out += '\n';
        out += line;
    });
    if (!mine.empty()) throw "a work-mode line names no key of the first section, or stands out of its order";
}

// Sections are parted by an empty line; the file ends without a line break.
constexpr TextBuffer BuildCameraText() {
    TextBuffer text;
    text += kCameraHead;
    for (const WorkModeSection& section : kWorkModeSections) {
        text += "\n\n";
        AppendWorkModeSection(text, section);
    }
    return text;
}

constexpr auto kCameraChars = Frozen<BuildCameraText>();
constexpr std::string_view kCameraText(kCameraChars.data(), kCameraChars.size());

constexpr std::string_view kRegisterText = R"cfg([SENSOR]
0x0C28=0x00000000
0x0C02=0x00011410
0x0224=0x00000001
0x0C07=0x0800108A
0x0C20=0x14000000
0x0432=0x0d6649A6
0x0721=0x0000000F
0x072B=0x13271313
0x0C01=0x00000053
0x0C04=0x00000002
0x0437=0x04285602
0x0408=0x80000255
0x0AB4=0x00000303
0x0435=0x0000007f
0x0C06=0x00641203
0x0482=0x08384100
0x0487=0x08384100
0x048C=0x08384100
0x0491=0x08384100
0x0402=0x01600A00
0x0475=0x00000064
0x0476=0x000003E8
0x0434=0x11190720
0x0429=0x00989680

0x0722=0x00072020
0x0725=0x00202003
0x0708=0x10130002
0x0709=0x01940201
0x070a=0x01019201
0x070b=0x9a0101a4
0x070c=0x019b0101
0x070D=0x00009c01

[VDRIVER]
0x00=0x10
0x01=0x7a
0x02=0xca
0x03=0x22
0x04=0x14
0x05=0x42
0x06=0x9a
0x07=0x42
0x08=0xca
0x09=0x07
0x0a=0x06
0x0b=0xd5
0x0c=0x28
0x0d=0x90
0x0e=0xd0
0x0F=0xd3
0x10=0x0c
0x11=0x00
0x12=0x01
0x13=0x11
0x23=0x04
0x24=0xE0
0x25=0x00
0x26=0x0a
0x27=0x01
0x28=0x00
0x29=0x05
0x2b=0xf1
0x2c=0xc8
0x2d=0x03
0x2e=0x01
0x2f=0xe0
0x30=0xff
0x31=0x00
0x32=0x00)cfg";

}  // namespace

const std::array<DefaultConfigFile, 3> kDefaultConfigFiles = {{
    {"ConfigAlgorithm.json", kAlgorithmText},
    {"ConfigCamera.json", kCameraText},
    {"register.json", kRegisterText},
}};

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Backups kept of one file: "<name>.bak", then "<name>.bak.1" up to "<name>.bak.99".
constexpr int kMaxBackups = 100;

// True when the file holds exactly text; a file that cannot be read does not.
bool Holds(const char* name, std::string_view text) {
    const File in(std::fopen(name, "rb"), &std::fclose);
    if (!in) return false;
    std::string content(text.size() + 1, '\0');  // one byte more shows a longer file
    const std::size_t n = std::fread(content.data(), 1, content.size(), in.get());
    return std::string_view(content.data(), n) == text;
}

// A file (or link) of this name that is not the default is the user's: it is renamed to the
// first free of "<name>.bak", "<name>.bak.1", ... so that no earlier backup is overwritten
// either, and the rename is told. 0 when nothing is in the way any more; -1 when the file could
// not be moved (it is then left as it is, not written over). Anything else of the name (a
// directory) is left to the write, which fails on it.
int MoveUserFileAside(const DefaultConfigFile& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file.name, ec);
    if (!fs::is_regular_file(status) && !fs::is_symlink(status)) return 0;
    if (Holds(file.name, file.text)) return 0;
    for (int n = 0; n < kMaxBackups; ++n) {
        std::string backup = std::string(file.name) + ".bak";
        if (n > 0) backup.append(".").append(std::to_string(n));
        if (fs::exists(fs::symlink_status(backup, ec))) continue;
        fs::rename(file.name, backup, ec);
        if (ec) {
            std::fprintf(stderr, "cannot move %s aside to %s (%s): it stays, and processing does not start\n",
                         file.name, backup.c_str(), ec.message().c_str());
            return -1;
        }
        const fs::path dir = fs::current_path(ec);
        std::fprintf(stderr,
                     "warning: %s in %s differs from the default configuration, which processing writes there "
                     "at its first start: your file was moved to %s\n",
                     file.name, dir.c_str(), backup.c_str());
        return 0;
    }
    std::fprintf(stderr, "cannot move %s aside: %s.bak to %s.bak.%d all exist; processing does not start\n",
                 file.name, file.name, file.name, kMaxBackups - 1);
    return -1;
}

}  // namespace

int writeDefaultConfigFiles() {
    for (const DefaultConfigFile& file : kDefaultConfigFiles) {
        if (MoveUserFileAside(file) != 0) return -1;
        const File out(std::fopen(file.name, "wb"), &std::fclose);
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", file.name);
            return -1;
        }
        const bool whole = std::fwrite(file.text.data(), 1, file.text.size(), out.get()) == file.text.size() &&
                           std::fflush(out.get()) == 0;
        if (!whole) {
            std::fprintf(stderr, "cannot write %s whole\n", file.name);
            return -1;
        }
    }
    return 0;
}

}  // namespace Velmora
