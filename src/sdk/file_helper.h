// Reader of the runtime's INI-syntax configuration files ("ConfigCamera.json" and
// "ConfigAlgorithm.json" are INI text despite their extension): section headers "[name]",
// key=value lines and "//" comment lines. A whole file is loaded into ordered sections of ordered
// items; typed look-ups answer from memory. Problems come back as small status codes and the
// text of the last failure; the reader itself never logs.
//
// Quirks kept on purpose, because the shipped files and their loaders rely on them:
// - key lines before the first header land in an unnamed first section, reachable only with the
//   empty section name; there is no fall-back from a named section to it;
// - a repeated header stops the load, a repeated key is kept (look-ups return the first);
// - "#" and ";" do not start comments; "//" anywhere in a line cuts the rest off as its right
//   comment, so a value cannot contain "//";
// - integers read as strtol base 10 ("0x10" reads 0), a present key with a non-numeric value
//   reads 0 and not the default; booleans know only true/1/false/0 in any letter case, and any
//   other word leaves the output as it was, even through the OrDefault form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QoSdk {

// Joins collected comment lines.
inline const std::string delim = "\n";

struct fileItem {
    std::string key;
    std::string value;
    std::string comment;       // comment and blank lines collected before the line
    std::string rightComment;  // rest of the line after the comment marker, from its second "/"
};

struct fileSection {
    std::string name;
    std::string comment;       // collected before the header
    std::string rightComment;  // never filled by Load; printed when set
    std::vector<fileItem> items;
};

class fileHelper {
public:
    // Status codes of Load and the look-ups; 0 is success.
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kNoClosingBracket = 2;
    static constexpr int32_t kEmptySectionName = 3;
    static constexpr int32_t kDuplicateSection = 4;
    static constexpr int32_t kNotKeyValue = 5;
    static constexpr int32_t kCannotRead = 6;
    static constexpr int32_t kKeyNotFound = 8;
    static constexpr int32_t kSectionNotFound = 9;

    fileHelper();

    // Replaces the whole content with the file's. A non-zero status stops at the failing line;
    // what was read before it stays in memory.
    int32_t Load(const std::string& path);
    void release();

    // Appends every section name in file order (the unnamed section first) and returns the
    // list's length afterwards.
    int32_t GetSections(std::vector<std::string>* names) const;
    int32_t GetSectionNum() const;

    // Every getter returns 0, kKeyNotFound or kSectionNotFound; a null output pointer receives
    // nothing. The integer and double getters store their conversion whatever the status (0 for
    // a failed look-up); the OrDefault forms then replace it by the default on a non-zero status.
    int32_t GetStringValue(const std::string& section, const std::string& key, std::string* value);
    int32_t GetStringValueOrDefault(const std::string& section, const std::string& key, std::string* value,
                                    const std::string& defaultValue);
    int32_t GetIntValue(const std::string& section, const std::string& key, int32_t* value);
    int32_t GetIntValueOrDefault(const std::string& section, const std::string& key, int32_t* value,
                                 int32_t defaultValue);
    int32_t GetDoubleValue(const std::string& section, const std::string& key, double* value);
    int32_t GetDoubleValueOrDefault(const std::string& section, const std::string& key, double* value,
                                    double defaultValue);
    int32_t GetBoolValue(const std::string& section, const std::string& key, bool* value);
    int32_t GetBoolValueOrDefault(const std::string& section, const std::string& key, bool* value,
                                  bool defaultValue);

    // Writes the parsed content, comments included, to standard output.
    void print() const;

    // Text of the last failure of Load or a look-up; a later success does not clear it.
    const std::string& errorMessage() const { return errMsg; }

private:
    static void trim(std::string& text);
    static bool split(const std::string& text, const std::string& separator, std::string* left,
                      std::string* right);
    static bool parse(const std::string& content, std::string* key, std::string* value);
    static bool StartWith(const std::string& text, const std::string& prefix);
    bool IsCommentLine(const std::string& line) const;
    static bool StringCmpIgnoreCase(const std::string& a, const std::string& b);
    fileSection* getSection(const std::string& name) const;
    int32_t getValue(const std::string& section, const std::string& key, std::string* value, std::string* comment);
    int32_t getValue(const std::string& section, const std::string& key, std::string* value);
    int32_t UpdateSection(const std::string& content, const std::string& comment, fileSection** current);
    int32_t AddKeyValuePair(const std::string& content, const std::string& comment,
                            const std::string& rightComment, fileSection* section);

    // Owned here: freed by release, by the next Load and by the destructor.
    std::vector<std::unique_ptr<fileSection>> sections;
    std::string filePath;
    std::string commentDelimiter;
    std::string errMsg;
};

}  // namespace QoSdk
