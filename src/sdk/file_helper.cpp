/*
 * Reads a text file of "key=value" lines grouped under "[section]" headings, with "//" comments,
 * and answers typed look-ups on it. Load parses line by line into a list of sections that starts
 * with an unnamed one, and each section keeps its items in file order together with their
 * comments. The getters all go through getValue, which finds the text, and then convert it. Load
 * has to run first, and each Load discards the earlier contents even when it fails. Failures come
 * back as a status, with a message left in errMsg.
 */
#include "file_helper.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace QoSdk {

namespace {

// Every line of a readable file, the last one with or without its newline. False when the
// file cannot be opened or reading it fails part-way (a directory opens but cannot be read).
class LineSource {
public:
    explicit LineSource(const std::string& path) {
        struct stat st {};
        // A directory leaves fp_ null, so it is reported as a file that could not be opened. When
        // stat itself fails, fopen still decides.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        fp_ = std::fopen(path.c_str(), "r");
    }
    ~LineSource() {
        // getline allocates and grows buf_, so it is released with free, even if no line was ever
        // read.
        std::free(buf_);
        if (fp_ != nullptr) std::fclose(fp_);
    }
    // A copy would free the buffer and close the file a second time.
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    bool IsOpen() const { return fp_ != nullptr; }
    // Next returns false both at the end of the file and on a read error; this tells the two apart
    // afterwards.
    bool Failed() const { return fp_ != nullptr && std::ferror(fp_) != 0; }
    // Needs an open file. The line keeps its newline, which Load trims off, and the buffer is
    // reused from call to call.
    bool Next(std::string* line) {
        ssize_t got = ::getline(&buf_, &cap_, fp_);
        if (got < 0) return false;
        line->assign(buf_, static_cast<size_t>(got));
        return true;
    }

private:
    std::FILE* fp_ = nullptr;
    char* buf_ = nullptr;
    size_t cap_ = 0;
};

// The OrDefault forms: the plain getter's status, with the default written on a failed look-up.
template <typename T>
int32_t DefaultOnFailure(int32_t status, T* value, const T& defaultValue) {
    // Overwrites the 0 that the numeric getters have already stored for a missing key.
    if (status != fileHelper::kOk && value != nullptr) *value = defaultValue;
    return status;
}

}  // namespace

fileHelper::fileHelper() : commentDelimiter("//") {}

void fileHelper::release() { sections.clear(); }

void fileHelper::trim(std::string& text) {
    // isspace is undefined for negative values, which bytes above 127 have where char is signed,
    // hence the cast.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t begin = 0;
    while (begin < text.size() && space(text[begin])) ++begin;
    // Stopping at `begin` makes a text of blanks come out empty instead of running below its
    // start.
    size_t end = text.size();
    while (end > begin && space(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
}

// The right part starts one character after the separator's start even for a longer separator:
// a split at "//" leaves the right part beginning with "/".
bool fileHelper::split(const std::string& text, const std::string& separator, std::string* left,
                       std::string* right) {
    // The first occurrence counts, so splitting "a=b=c" at "=" gives "a" and "b=c". `text` is read
    // again after `left` is written, so the two must not be the same string.
    size_t pos = text.find(separator);
    if (pos == std::string::npos) {
        *left = text;
        trim(*left);
        right->clear();
        return false;
    }
    *left = text.substr(0, pos);
    *right = text.substr(pos + 1);
    trim(*left);
    trim(*right);
    return true;
}

bool fileHelper::parse(const std::string& content, std::string* key, std::string* value) {
    // Either side may be empty: "key=" is accepted with an empty value, and "=5" with an empty
    // key.
    return split(content, "=", key, value);
}

bool fileHelper::StartWith(const std::string& text, const std::string& prefix) {
    // For a text shorter than the prefix, compare looks at what is there and reports a difference,
    // so no length test is needed.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool fileHelper::IsCommentLine(const std::string& line) const { return StartWith(line, commentDelimiter); }

bool fileHelper::StringCmpIgnoreCase(const std::string& a, const std::string& b) {
    // Equal lengths also keep the index into `b` within bounds below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Names are compared exactly, including case. The pointer stays valid until the next Load or
// release.
fileSection* fileHelper::getSection(const std::string& name) const {
    for (const auto& s : sections) {
        if (s->name == name) return s.get();
    }
    return nullptr;
}

int32_t fileHelper::Load(const std::string& path) {
    release();
    filePath = path;
    // The unnamed section takes the items that come before the first heading. It is added before
    // the file is opened, so it exists even after a failed Load.
    sections.push_back(std::make_unique<fileSection>());
    // This pointer survives growth of the vector, because the sections are separate heap objects
    // and only their owners move.
    fileSection* current = sections.back().get();

    LineSource source(path);
    if (!source.IsOpen()) {
        errMsg = "open " + path + "file failed!";
        return kCannotRead;
    }

    std::string comment;
    std::string rightComment;
    std::string line;
    while (source.Next(&line)) {
        trim(line);
        if (line.empty()) {
            // Blank lines are kept as part of the comment, so the spacing above an entry is
            // retained with it.
            comment += delim;
            continue;
        }
        if (IsCommentLine(line)) {
            comment += line;
            comment += delim;
            continue;
        }
        std::string content;
        // Cuts at the first "//" anywhere in the line, even inside a value: "path=a//b" keeps the
        // value "a", with "/b" as the right comment.
        split(line, commentDelimiter, &content, &rightComment);
        int32_t status = StartWith(content, "[") ? UpdateSection(content, comment, &current)
                                                 : AddKeyValuePair(content, comment, rightComment, current);
        // The first bad line ends the load, while the entries read before it remain. A line
        // holding just "{" has no "=" and is refused this way.
        if (status != kOk) return status;
        // Collected comments belong to the one entry that follows them; without clearing, they
        // would pile up on later ones.
        comment.clear();
        rightComment.clear();
    }
    // A read error part-way must not pass for a complete file.
    if (source.Failed()) {
        errMsg = "read " + path + "file failed!";
        return kCannotRead;
    }
    return kOk;
}

int32_t fileHelper::UpdateSection(const std::string& content, const std::string& comment, fileSection** current) {
    size_t close = content.find(']');
    if (close == std::string::npos) {
        errMsg = "no matched ] found!";
        return kNoClosingBracket;
    }
    // Tested before trimming: blanks between the brackets pass here and give an empty name,
    // which then collides with the unnamed section.
    if (close < 2) {
        errMsg = "section name is empty";
        return kEmptySectionName;
    }
    // For "[PLL]" the bracket is at 4, so three characters from position 1 give "PLL". Text after
    // the bracket is ignored.
    std::string name = content.substr(1, close - 1);
    trim(name);
    // A repeated heading is refused because look-ups stop at the first section of a name and would
    // never see the second.
    if (getSection(name) != nullptr) {
        errMsg = "section " + name + "already exist";
        return kDuplicateSection;
    }
    auto section = std::make_unique<fileSection>();
    section->name = name;
    section->comment = comment;
    *current = section.get();
    // Has to follow the assignment of *current, since `section` is null once it has been moved.
    sections.push_back(std::move(section));
    return kOk;
}

int32_t fileHelper::AddKeyValuePair(const std::string& content, const std::string& comment,
                                    const std::string& rightComment, fileSection* section) {
    fileItem item;
    if (!parse(content, &item.key, &item.value)) {
        errMsg = "parse line failed:" + content;
        return kNotKeyValue;
    }
    item.comment = comment;
    item.rightComment = rightComment;
    // A repeated key is stored as well, but getValue returns the earlier one.
    section->items.push_back(std::move(item));
    return kOk;
}

int32_t fileHelper::GetSections(std::vector<std::string>* names) const {
    if (names == nullptr) return 0;
    // Names are appended without clearing the vector, so the returned count includes entries it
    // already held.
    for (const auto& s : sections) names->push_back(s->name);
    return static_cast<int32_t>(names->size());
}

int32_t fileHelper::GetSectionNum() const { return static_cast<int32_t>(sections.size()); }

int32_t fileHelper::getValue(const std::string& section, const std::string& key, std::string* value,
                             std::string* comment) {
    // Both outputs are left untouched on failure, and they must not be null, as a match writes
    // them unchecked.
    const fileSection* s = getSection(section);
    if (s == nullptr) {
        errMsg = "not find the section " + section;
        return kSectionNotFound;
    }
    for (const auto& item : s->items) {
        if (item.key == key) {
            *value = item.value;
            *comment = item.comment;
            return kOk;
        }
    }
    errMsg = "not find the key " + key;
    return kKeyNotFound;
}

int32_t fileHelper::getValue(const std::string& section, const std::string& key, std::string* value) {
    std::string comment;
    return getValue(section, key, value, &comment);
}

int32_t fileHelper::GetStringValue(const std::string& section, const std::string& key, std::string* value) {
    std::string text;
    int32_t status = getValue(section, key, &text);
    // The caller's string changes on success alone, which lets the OrDefault form fill in the
    // rest.
    if (status == kOk && value != nullptr) *value = text;
    return status;
}

int32_t fileHelper::GetStringValueOrDefault(const std::string& section, const std::string& key, std::string* value,
                                            const std::string& defaultValue) {
    return DefaultOnFailure<std::string>(GetStringValue(section, key, value), value, defaultValue);
}

int32_t fileHelper::GetIntValue(const std::string& section, const std::string& key, int32_t* value) {
    std::string text;
    int32_t status = getValue(section, key, &text);
    // Written even when the look-up failed: the text is then empty and converts to 0. Parsing
    // stops at the first character that does not fit, so "12ms" gives 12.
    if (value != nullptr) {
        // Beyond 32 bits the value saturates, as strtol itself does at the range of long,
        // instead of wrapping into an unrelated number.
        long wide = std::strtol(text.c_str(), nullptr, 10);
        if (wide > INT32_MAX) wide = INT32_MAX;
        if (wide < INT32_MIN) wide = INT32_MIN;
        *value = static_cast<int32_t>(wide);
    }
    return status;
}

int32_t fileHelper::GetIntValueOrDefault(const std::string& section, const std::string& key, int32_t* value,
                                         int32_t defaultValue) {
    return DefaultOnFailure<int32_t>(GetIntValue(section, key, value), value, defaultValue);
}

int32_t fileHelper::GetDoubleValue(const std::string& section, const std::string& key, double* value) {
    std::string text;
    int32_t status = getValue(section, key, &text);
    // A missing key stores 0.0 along with the failure status; trailing text after the number is
    // ignored.
    if (value != nullptr) *value = std::strtod(text.c_str(), nullptr);
    return status;
}

int32_t fileHelper::GetDoubleValueOrDefault(const std::string& section, const std::string& key, double* value,
                                            double defaultValue) {
    return DefaultOnFailure<double>(GetDoubleValue(section, key, value), value, defaultValue);
}

int32_t fileHelper::GetBoolValue(const std::string& section, const std::string& key, bool* value) {
    std::string text;
    int32_t status = getValue(section, key, &text);
    if (value == nullptr) return status;
    // Any other word, or the empty text of a missing key, leaves *value as the caller set it. For
    // an unknown word the status is still kOk, so a caller should initialise the variable.
    if (StringCmpIgnoreCase(text, "true") || StringCmpIgnoreCase(text, "1")) {
        *value = true;
    } else if (StringCmpIgnoreCase(text, "false") || StringCmpIgnoreCase(text, "0")) {
        *value = false;
    }
    return status;
}

int32_t fileHelper::GetBoolValueOrDefault(const std::string& section, const std::string& key, bool* value,
                                          bool defaultValue) {
    return DefaultOnFailure<bool>(GetBoolValue(section, key, value), value, defaultValue);
}

void fileHelper::print() const {
    std::printf("############ print start ############\n");
    std::printf("filePath:[%s]\n", filePath.c_str());
    std::printf("commentDelimiter:[%s]\n", commentDelimiter.c_str());
    // The first section's comment is printed here and each later one at the end of the previous
    // round, so a comment appears above its section.
    if (!sections.empty()) std::printf("comment :[\n%s]\n", sections.front()->comment.c_str());
    for (size_t i = 0; i < sections.size(); ++i) {
        const fileSection& s = *sections[i];
        std::printf("section :\n[%s]\n", s.name.c_str());
        if (!s.rightComment.empty()) std::printf("rightComment:\n%s", s.rightComment.c_str());
        for (const auto& item : s.items) {
            std::printf("    comment :[\n%s]\n", item.comment.c_str());
            std::printf("    parm    :%s=%s\n", item.key.c_str(), item.value.c_str());
            if (!item.rightComment.empty()) std::printf("    rcomment:[\n%s]\n", item.rightComment.c_str());
        }
        // Adding 1 to i, instead of subtracting 1 from the size, avoids unsigned wrap-around when
        // the list is empty.
        if (i + 1 < sections.size()) std::printf("comment :[\n%s]\n", sections[i + 1]->comment.c_str());
    }
    std::printf("############ print end ############\n");
}

}  // namespace QoSdk
