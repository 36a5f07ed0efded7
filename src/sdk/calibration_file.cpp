/*
 * Fills one heap buffer with calibration bytes, from the memory device or, when that read fails,
 * from a file in the working directory. LoadBinFile allocates the buffer and tries the device,
 * then has GetCaliBinFileName pick a name that ReadCaliFile opens. That name is relative, so the
 * working directory must stay the same between the scan and the open.
 */
#include "calibration_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "calibration_memory.h"
#include "file_descriptor.h"
#include "logger.h"

namespace QoSdk {

namespace {

constexpr int kOk = 0;
constexpr int kReadFailed = 2;
constexpr int kInvalidArgument = 3;
constexpr int kNotFound = 4;

// unique_ptr skips its deleter for null, so a failed opendir never reaches closedir.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Reads the regular file `name` of the working directory whole into `dest` (kCaliBufferBytes).
int ReadCaliFile(const char* name, char* dest, uint32_t* dataLength) {
    const UniqueFd fd(open(name, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        QO_LOG_ERROR("cannot open bin file {}", name);
        return kReadFailed;
    }
    QO_LOG_INFO("Load bin file {}", name);
    struct stat st {};
    // Checking the open descriptor rather than the name ensures that the file measured is the one
    // read.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        QO_LOG_ERROR("cannot open bin file {}", name);
        return kReadFailed;
    }
    QO_LOG_INFO("calibration file length is {}", static_cast<long long>(st.st_size));
    // A cut calibration block is corrupt data, not a smaller calibration: refuse it.
    if (st.st_size <= 0 || st.st_size > static_cast<off_t>(kCaliBufferBytes)) {
        QO_LOG_ERROR("calibration file length {} is outside 1..{}",
                   static_cast<long long>(st.st_size), kCaliBufferBytes);
        return kReadFailed;
    }
    const auto length = static_cast<uint32_t>(st.st_size);
    const uint32_t got = ReadUpTo(fd.get(), dest, length);
    // The file can shrink after fstat, so a short read is still possible here; `*dataLength` then
    // stays unwritten.
    if (got < length) {
        QO_LOG_ERROR("failed to read bin file {}, {} < {}", name, got, length);
        return kReadFailed;
    }
    if (dataLength != nullptr) *dataLength = length;
    return kOk;
}

}  // namespace

bool IsCaliBinFileName(std::string_view name) {
    const size_t dot = name.rfind('.');
    // The npos test matters because dot + 1 would wrap to 0 and compare the whole name. With the
    // last dot deciding, "Cali_VRT73.a.bin" passes and "Cali_VRT73.bin.bak" does not.
    return name.starts_with(std::string_view(kCaliBinFilePrefix)) && dot != std::string_view::npos &&
           name.substr(dot + 1) == "bin";
}

int GetCaliBinFileName(std::span<char, kCaliBinFileNameBytes> name) {
    QO_LOG_INFO("start getCaliBinFileName");
    // With an error code, a failed path lookup does not throw; the path is only logged, and the
    // scan uses ".".
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    QO_LOG_INFO("get local bin file path: {}", cwd);

    const std::unique_ptr<DIR, DirCloser> dir(opendir("."));
    if (dir == nullptr) return kNotFound;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view entryName(entry->d_name);
        // A name that does not fit the field is skipped rather than cut: a cut name would name
        // another file, or none.
        if (!IsCaliBinFileName(entryName) || entryName.size() >= name.size()) continue;
        struct stat st {};
        // Flag 0 follows symbolic links, so a link to a regular file qualifies.
        if (fstatat(dirfd(dir.get()), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        QO_LOG_INFO("local fine Name {}", entryName);
        std::memcpy(name.data(), entryName.data(), entryName.size());
        name[entryName.size()] = '\0';
        return kOk;
    }
    return kNotFound;
}

int LoadBinFile(const char* eepromPath, char** buffer, uint32_t* dataLength,
                std::span<char, kCaliBinFileNameBytes> binFileName) {
    if (buffer == nullptr) return kInvalidArgument;
    // `*buffer` must be null or come from malloc; its old contents are gone even if loading then
    // fails.
    std::free(*buffer);
    *buffer = static_cast<char*>(std::malloc(kCaliBufferBytes));
    if (*buffer == nullptr) {
        QO_LOG_ERROR("malloc {} bytes failed!", kCaliBufferBytes);
        return kReadFailed;
    }

    if (ReadFromEeprom(eepromPath, reinterpret_cast<uint8_t*>(*buffer), kCaliBufferBytes, dataLength) == 0) {
        QO_LOG_INFO("read cali data from eeprom success!");
        return kOk;
    }
    QO_LOG_INFO("try to read cali data from cali bin file!");
    // From here on a failure leaves the new buffer allocated, and the caller must still free it.
    if (GetCaliBinFileName(binFileName) != kOk) {
        QO_LOG_WARN("cannot find local bin file!");
        return kNotFound;
    }
    return ReadCaliFile(binFileName.data(), *buffer, dataLength);
}

}  // namespace QoSdk
