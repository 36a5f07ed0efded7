/*
 * Drives a camera sensor through a V4L2 capture node and reaches its registers over I2C. open
 * comes first: it checks the node, finds the sensor and its bus by a route that depends on the
 * board, and records the frame size. start then sets the format, maps and queues the buffers and
 * turns the stream on; getFrame collects one burst into the caller's staging memory; stop or close
 * gives the buffers back. The buffer type, control target and bus settled in open steer the later
 * calls.
 */
#include "csi_sensor.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/media.h>
#include <linux/v4l2-subdev.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "i2c_helpers.h"

namespace Velmora {

namespace {

constexpr int kTries = 5;
constexpr uint32_t kMediaBusFmtY12 = 0x2013;  // MEDIA_BUS_FMT_Y12_1X12
constexpr unsigned long kMaxBusNumber = 0xFFFFF;
constexpr uint16_t kCalibrationSetupRegister = 0x0631;
constexpr uint16_t kCalibrationDataRegister = 0x0632;

// The seam reports failures as negative errno values, hence the minus signs. These three
// conditions can pass by themselves, so a repeated call may succeed; other results are final.
bool retryable(int err) { return err == -EINTR || err == -EAGAIN || err == -ETIMEDOUT; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Sysfs lists character devices by major and minor number, so device 81:0 gives
// /sys/dev/char/81:0. Callers check S_ISCHR first, because st_rdev has no such meaning for a
// regular file.
std::string charDevicePath(const struct stat& st) {
    return "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

}  // namespace

VelmoraTOFCSISensor::VelmoraTOFCSISensor(std::string path, BoardType board, KernelSeam& kernel)
    : seam(kernel), boardType(board), videoPath(std::move(path)) {}

VelmoraTOFCSISensor::~VelmoraTOFCSISensor() { close(); }

// Runs the request up to kTries times without a pause and returns the last result, so a lasting
// EAGAIN ends after five attempts instead of looping on. A negative result is logged unless quiet
// is set, which suits callers that expect a failure, such as an entity walk reaching its end.
int VelmoraTOFCSISensor::xioctl(int fd, const std::string& node, unsigned long request, const char* name, void* arg,
                                bool quiet) {
    int r = -EBADF;
    for (int i = 0; i < kTries; ++i) {
        r = seam.ioctl(fd, request, arg);
        if (!retryable(r)) break;
    }
    if (r < 0 && !quiet) std::fprintf(stderr, "%s: %s failed: %s\n", node.c_str(), name, std::strerror(-r));
    return r;
}

// Returns 0 for a descriptor already closed, so close can run repeatedly. The slot becomes -1 even
// when closing fails: the number may be handed out again, and a second close would then hit an
// unrelated descriptor.
int VelmoraTOFCSISensor::closeFd(int* fd) {
    if (*fd < 0) return 0;
    const int r = seam.close(*fd);
    *fd = -1;
    return r;
}

bool VelmoraTOFCSISensor::usesDiscovery() const {
    return boardType == BoardType::RASPBERRY_PI || boardType == BoardType::RASPBERRY_PI_5 ||
           boardType == BoardType::ROCKCHIP;
}

// Boards with discovery address the sensor's own sub-device; the others have none, so their
// controls go to the capture node, whose driver forwards them to the sensor.
int VelmoraTOFCSISensor::controlFd() const {
    if (!usesDiscovery()) return videoFd;
    return sensorSubdevFound ? subdevFds[sensorSubdev] : -1;
}

const std::string& VelmoraTOFCSISensor::controlNode() const {
    return usesDiscovery() && sensorSubdevFound ? subdevPaths[sensorSubdev] : videoPath;
}

// ---- open ---------------------------------------------------------------------------------

int VelmoraTOFCSISensor::open(CameraInfo* info) {
    if (info == nullptr) return VelmoraInvalidParameter;
    close();  // a repeated open starts afresh instead of leaking the first one's descriptors
    // Early returns below leave open descriptors in the members; the next open or the destructor
    // releases them through close.
    videoFd = seam.open(videoPath, O_RDWR);
    if (videoFd < 0) {
        std::fprintf(stderr, "%s: cannot open: %s\n", videoPath.c_str(), std::strerror(-videoFd));
        return VelmoraSystemError;
    }

    // A failing capability query is reported, never fatal to the process.
    v4l2_capability cap{};
    if (const int r = xioctl(videoFd, videoPath, VIDIOC_QUERYCAP, "VIDIOC_QUERYCAP", &cap, true); r < 0) {
        std::fprintf(stderr, "VIDIOC_QUERYCAP: error - %d\n", -r);
        return VelmoraSystemError;
    }
    // With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole physical device and
    // device_caps this node alone. Testing the former could accept a metadata node because a
    // sibling node captures video.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) != 0) {
        bufType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    } else if ((caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0) {
        bufType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    } else {
        std::fprintf(stderr, "%s: not a video capture device\n", videoPath.c_str());
        return VelmoraSystemError;
    }
    if ((caps & V4L2_CAP_STREAMING) == 0) {
        std::fprintf(stderr, "%s: does not support streaming\n", videoPath.c_str());
        return VelmoraSystemError;
    }

    // The board overrides the type derived from the capabilities: ROCKCHIP is driven multi-planar,
    // both Raspberry Pi variants single-planar. Jetson boards keep the detected type and read
    // their bus from sysfs, where a failure ends open. discoverMedia returns no result, so a
    // sensor it did not find shows up later, in resolveBus or querySize.
    switch (boardType) {
    case BoardType::ROCKCHIP:
        bufType = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        discoverMedia();
        break;
    case BoardType::RASPBERRY_PI:
    case BoardType::RASPBERRY_PI_5:
        bufType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        discoverMedia();
        break;
    default:
        subdevCount = 0;
        if (boardType == BoardType::JETSON_NANO || boardType == BoardType::JETSON_XAVIER ||
            boardType == BoardType::JETSON_ORIN) {
            if (const int r = readSysfsName(); r != 0) return r;
        }
        break;
    }

    if (bufType == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        int input = inputIndex;
        if (xioctl(videoFd, videoPath, VIDIOC_S_INPUT, "VIDIOC_S_INPUT", &input) < 0) return VelmoraSystemError;
    }

    int bus = 0;
    if (resolveBus(&bus) != 0) return VelmoraSystemError;
    char name[32];
    i2cFd = i2cOpenDev(seam, bus, name, sizeof name, 0);
    if (i2cFd < 0) return VelmoraSystemError;
    i2cPath = name;
    unsigned long funcs = 0;
    if (i2cGetFunctionality(seam, i2cFd, &funcs) != 0) return VelmoraSystemError;
    // transfer sends its messages with I2C_RDWR, which an SMBus-only adapter cannot carry out, so
    // such an adapter is refused here and not at the first register access.
    if ((funcs & I2C_FUNC_I2C) == 0) {
        std::fprintf(stderr, "Error: Adapter does not have %s capability\n", "I2C transfers");
        return VelmoraSystemError;
    }
    i2cBus = bus;
    chipAddress = kChipAddress;
    calibrationBuffer = std::make_unique<uint8_t[]>(kCalibrationBytes);

    int width = 0;
    int height = 0;
    // When the size cannot be read, the caller's width and height stay as they were, bit_width and
    // bpp are still filled, and the failure is returned.
    const int sized = querySize(&width, &height);
    if (sized == 0) {
        info->width = width;
        info->height = height;
    }
    info->bit_width = 12;
    info->bpp = 2;
    cameraInfo = *info;
    return sized;
}

// Jetson boards: the capture node's sysfs name names the sensor and its bus, e.g.
// "velmora-kavrinet 10-000c" gives bus text "10".
int VelmoraTOFCSISensor::readSysfsName() {
    struct stat st {};
    if (seam.fstat(videoFd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        std::fprintf(stderr, "%s: not a character device\n", videoPath.c_str());
        return VelmoraSystemError;
    }
    const std::string path = charDevicePath(st) + "/name";
    std::string text;
    if (const int r = seam.readFile(path, &text, 255); r != 0) {
        std::fprintf(stderr, "%s: cannot read: %s\n", path.c_str(), std::strerror(-r));
        return VelmoraSystemError;
    }
    const std::string line = firstLine(text);
    const std::size_t match = line.find("velmora");
    if (match == std::string::npos) {
        std::fprintf(stderr, "%s: no velmora sensor behind this node (%s)\n", videoPath.c_str(), line.c_str());
        return VelmoraSystemError;
    }
    std::memset(i2cBusText, 0, sizeof i2cBusText);
    const std::size_t blank = line.find(' ', match);
    if (blank == std::string::npos) {
        std::fprintf(stderr, "%s: sensor name without a bus (%s)\n", videoPath.c_str(), line.c_str());
        return VelmoraSystemError;
    }
    // At most 7 digits, so the text keeps its terminator.
    std::size_t n = 0;
    for (std::size_t i = blank + 1; i < line.size() && n < sizeof i2cBusText - 1; ++i, ++n) {
        if (line[i] < '0' || line[i] > '9') break;
        i2cBusText[n] = line[i];
    }
    return 0;
}

// Takes the bus text as a number or, failing that, as an adapter name. "10" parses whole and gives
// bus 10; "10x" stops at the x and goes to lookupI2cBus. A number above kMaxBusNumber is an error
// and is not tried as a name.
int VelmoraTOFCSISensor::resolveBus(int* bus) {
    const std::string text = i2cBusText;
    if (!text.empty()) {
        // strtoul sets errno on overflow but does not clear it on success, so a leftover ERANGE
        // would reject a good number.
        errno = 0;
        char* end = nullptr;
        const unsigned long value = std::strtoul(text.c_str(), &end, 0);
        if (end != nullptr && *end == '\0' && text[0] != '-' && text[0] != '+' && text[0] != ' ') {
            if (value > kMaxBusNumber || errno == ERANGE) {
                std::fprintf(stderr, "Error: I2C bus out of range!\n");
                return VelmoraSystemError;
            }
            *bus = static_cast<int>(value);
            return 0;
        }
    }
    return lookupI2cBus(bus);
}

namespace {

struct Adapter {
    int bus;
    std::string name;
};

std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool busFromEntry(const std::string& entry, int* bus) {
    return std::sscanf(entry.c_str(), "i2c-%d", bus) == 1;
}

// Adapters listed in the legacy /proc/bus/i2c table, or under <sysfs>/class/i2c-dev.
bool gatherAdapters(KernelSeam& seam, std::vector<Adapter>* adapters) {
    constexpr std::size_t kMax = 1 << 16;
    std::string text;
    if (seam.readFile("/proc/bus/i2c", &text, kMax) == 0) {
        for (const std::string& line : splitLines(text)) {
            std::vector<std::string> fields;
            std::size_t at = 0;
            // Takes up to four tab-separated fields, of which the first (i2c-N) and the third (the
            // adapter's name) are used. A line with fewer than three is ignored.
            while (fields.size() < 4) {
                const std::size_t tab = line.find('\t', at);
                fields.push_back(trimRight(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at)));
                if (tab == std::string::npos) break;
                at = tab + 1;
            }
            int bus = 0;
            if (fields.size() >= 3 && busFromEntry(fields[0], &bus)) adapters->push_back({bus, fields[2]});
        }
        return true;
    }

    std::string mounts;
    if (seam.readFile("/proc/mounts", &mounts, kMax) != 0) return false;
    std::string sysfs;
    for (const std::string& line : splitLines(mounts)) {
        char where[256];
        char type[64];
        // For "sysfs /sys sysfs rw 0 0" this skips the device and yields /sys and sysfs.
        // Suppressed fields do not count, hence the 2, and the widths 255 and 63 leave room for
        // the terminators.
        if (std::sscanf(line.c_str(), "%*[^ ] %255[^ ] %63[^ ] %*s", where, type) == 2 && strcasecmp(type, "sysfs") == 0) {
            sysfs = where;
            break;
        }
    }
    if (sysfs.empty()) return false;
    const std::string dir = sysfs + "/class/i2c-dev";
    std::vector<std::string> entries;
    if (seam.listDirectory(dir, &entries) != 0) return false;
    for (const std::string& entry : entries) {
        const std::string base = dir + "/" + entry;
        std::string name;
        bool found = seam.readFile(base + "/name", &name, 128) == 0 ||
                     seam.readFile(base + "/device/name", &name, 128) == 0;
        if (!found) {
            std::vector<std::string> sub;
            if (seam.listDirectory(base + "/device", &sub) == 0) {
                for (const std::string& s : sub) {
                    if (s.rfind("i2c-", 0) == 0) {
                        found = seam.readFile(base + "/device/" + s + "/name", &name, 128) == 0;
                        break;
                    }
                }
            }
        }
        if (!found) {
            std::fprintf(stderr, "%s: read error\n", entry.c_str());
            break;
        }
        int bus = 0;
        if (busFromEntry(entry, &bus)) adapters->push_back({bus, trimRight(firstLine(name))});
    }
    return true;
}

}  // namespace

// The bus text names an adapter: exactly one adapter of that name gives its bus.
int VelmoraTOFCSISensor::lookupI2cBus(int* bus) {
    std::vector<Adapter> adapters;
    gatherAdapters(seam, &adapters);
    const std::string wanted = i2cBusText;
    int matches = 0;
    // Each match overwrites the result, so *bus is meaningful only when 0 is returned. Two
    // adapters of one name are refused, as picking either could address the wrong bus.
    for (const Adapter& a : adapters) {
        if (a.name == wanted) {
            ++matches;
            *bus = a.bus;
        }
    }
    if (matches == 1) return 0;
    std::fprintf(stderr, matches > 1 ? "Error: I2C bus name is not unique!\n"
                                     : "Error: I2C bus name doesn't match any bus present!\n");
    return VelmoraSystemError;
}

// ---- media discovery ----------------------------------------------------------------------

void VelmoraTOFCSISensor::discoverMedia() {
    // Finds the media device behind the capture node, then walks its entities to fill the
    // sub-device table and the bus text. The sub-devices stay open for setFormat and the controls,
    // while the media descriptor is needed only during the walk.
    struct stat st {};
    if (seam.fstat(videoFd, &st) != 0 || !S_ISCHR(st.st_mode)) return;
    std::vector<std::string> entries;
    if (seam.listDirectory(charDevicePath(st) + "/device", &entries) != 0) return;
    mediaPath.clear();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->rfind("media", 0) == 0) {
            const std::string path = "/dev/" + *it;
            if (path.size() <= 79) mediaPath = path;
            break;
        }
    }
    if (mediaPath.empty()) return;
    int mediaFd = seam.open(mediaPath, O_RDWR);
    if (mediaFd < 0) {
        std::fprintf(stderr, "%s: cannot open: %s\n", mediaPath.c_str(), std::strerror(-mediaFd));
        return;
    }
    // Links are set before sub-devices are opened. A false result means that a link was refused,
    // and then no sub-device is collected.
    if (boardType == BoardType::RASPBERRY_PI_5 && !routePi5Links(mediaFd)) {
        closeFd(&mediaFd);
        return;
    }

    // With the NEXT flag the kernel returns the entity whose id follows the given one, so 0 plus
    // the flag yields the first. It writes the plain id back, which is why the flag is set again
    // after each round. The walk ends when the request fails past the last entity, hence the quiet
    // call.
    media_entity_desc entity{};
    entity.id = MEDIA_ENT_ID_FLAG_NEXT;
    while (xioctl(mediaFd, mediaPath, MEDIA_IOC_ENUM_ENTITIES, "MEDIA_IOC_ENUM_ENTITIES", &entity, true) == 0) {
        const std::string_view name(entity.name, strnlen(entity.name, sizeof entity.name));
        // The receiver's sub-device is collected besides the sensor's because setFormat configures
        // both. RASPBERRY_PI has no receiver rule here, so just its sensor is collected.
        const bool receiver = (boardType == BoardType::ROCKCHIP && contains(name, "rockchip-csi")) ||
                              (boardType == BoardType::RASPBERRY_PI_5 && name == "csi2");
        const bool sensor = boardType == BoardType::ROCKCHIP ? contains(name, "kavrinet")
                                                               : contains(name, "velmora-kavrinet");
        if (receiver && subdevCount < kMaxSubdevs) {
            std::string node;
            const int fd = openSubdevFor(entity.dev.major, entity.dev.minor, &node);
            if (fd >= 0) {
                subdevPaths[subdevCount] = node;
                subdevFds[subdevCount++] = fd;
            }
        } else if (sensor) {
            // "velmora-kavrinet 4-000c": the bus is what follows the blank, up to the '-'.
            std::memset(i2cBusText, 0, sizeof i2cBusText);
            // Cutting to one byte less than the array keeps the NUL left by memset. "4-000c" is
            // then cut at the dash to "4"; without a dash the whole rest is taken.
            if (const std::size_t blank = name.find(' '); blank != std::string_view::npos) {
                const std::string_view rest = name.substr(blank + 1, sizeof i2cBusText - 1);
                const std::string_view bus = rest.substr(0, rest.find('-'));
                std::memcpy(i2cBusText, bus.data(), bus.size());
            }
            if (subdevCount < kMaxSubdevs) {
                std::string node;
                const int fd = openSubdevFor(entity.dev.major, entity.dev.minor, &node);
                if (fd >= 0) {
                    // The slot is remembered before the count moves on: controlFd and controlNode
                    // address the sensor through this index. The walk then stops, with receivers
                    // met earlier already in the table.
                    sensorSubdev = subdevCount;
                    sensorSubdevFound = true;
                    subdevPaths[subdevCount] = node;
                    subdevFds[subdevCount++] = fd;
                    break;
                }
            }
        }
        entity.id |= MEDIA_ENT_ID_FLAG_NEXT;
    }
    closeFd(&mediaFd);
}

// A sub-device's node is the last component of its sysfs device link ("/v4l-subdevN").
int VelmoraTOFCSISensor::openSubdevFor(uint32_t devMajor, uint32_t devMinor, std::string* node) {
    std::string target;
    const std::string link = "/sys/dev/char/" + std::to_string(devMajor) + ":" + std::to_string(devMinor);
    if (seam.readlink(link, &target) != 0) return -1;
    const std::size_t slash = target.rfind('/');
    // A link ending in /v4l-subdev2 leads to /dev/v4l-subdev2; the eleven characters compared are
    // the slash and the name's prefix. Another kind of target gives -1.
    if (slash == std::string::npos || target.compare(slash, 11, "/v4l-subdev") != 0) return -1;
    *node = "/dev" + target.substr(slash);
    const int fd = seam.open(*node, O_RDWR);
    if (fd < 0) std::fprintf(stderr, "%s: cannot open: %s\n", node->c_str(), std::strerror(-fd));
    return fd;
}

// Pi 5 front end: the sensor's receiver channel straight to memory, the image pipe bypassed.
bool VelmoraTOFCSISensor::routePi5Links(int mediaFd) {
    static constexpr const char* kNames[] = {"csi2", "pisp-fe", "rp1-cfe-csi2_ch0", "rp1-cfe-fe_config",
                                             "rp1-cfe-fe_image0", "rp1-cfe-fe_stats"};
    uint32_t ids[6] = {};
    // Each name is searched from the start of the graph, as entities may be enumerated in another
    // order than kNames. The search ends with a match or when the entities run out, which skips
    // the routing altogether.
    for (int n = 0; n < 6; ++n) {
        media_entity_desc e{};
        e.id = MEDIA_ENT_ID_FLAG_NEXT;
        bool found = false;
        while (!found) {
            const int r = xioctl(mediaFd, mediaPath, MEDIA_IOC_ENUM_ENTITIES, "MEDIA_IOC_ENUM_ENTITIES", &e, true);
            if (r < 0) {
                std::fprintf(stderr, "Query entity failed: %s\n", std::strerror(-r));
                return true;  // routing skipped, discovery goes on
            }
            found = std::strncmp(e.name, kNames[n], sizeof e.name) == 0;
            e.id |= MEDIA_ENT_ID_FLAG_NEXT;
        }
        // The loop sets the NEXT flag even after a match, so it is removed to get the plain id a
        // link request needs.
        ids[n] = e.id & ~MEDIA_ENT_ID_FLAG_NEXT;
    }
    struct Route {
        int source, sourcePad, sink, sinkPad;
        bool enabled;
    };
    // source and sink are indexes into kNames. The first row enables csi2 pad 4 to
    // rp1-cfe-csi2_ch0 pad 0, the second disables the same pad's link to pisp-fe, and the
    // remaining rows disable the links between pisp-fe and its config, image and statistics nodes.
    static constexpr Route kRoutes[] = {
        {0, 4, 2, 0, true}, {0, 4, 1, 0, false}, {3, 0, 1, 1, false}, {1, 2, 4, 0, false}, {1, 4, 5, 0, false},
    };
    for (const Route& r : kRoutes) {
        media_link_desc link{};
        link.source.entity = ids[r.source];
        link.source.index = static_cast<uint16_t>(r.sourcePad);
        link.source.flags = MEDIA_PAD_FL_SOURCE;
        link.sink.entity = ids[r.sink];
        link.sink.index = static_cast<uint16_t>(r.sinkPad);
        link.sink.flags = MEDIA_PAD_FL_SINK;
        link.flags = r.enabled ? MEDIA_LNK_FL_ENABLED : 0;
        if (xioctl(mediaFd, mediaPath, MEDIA_IOC_SETUP_LINK, "MEDIA_IOC_SETUP_LINK", &link) < 0) return false;
    }
    return true;
}

// ---- formats ------------------------------------------------------------------------------

int VelmoraTOFCSISensor::querySize(int* width, int* height) {
    if (usesDiscovery()) {
        v4l2_subdev_format f{};
        f.which = 0;
        f.pad = 0;
        const int fd = controlFd();
        if (fd < 0) {
            std::fprintf(stderr, "%s: no sensor sub-device found\n", videoPath.c_str());
            return VelmoraSystemError;
        }
        if (xioctl(fd, controlNode(), VIDIOC_SUBDEV_G_FMT, "VIDIOC_SUBDEV_G_FMT", &f) < 0) return VelmoraSystemError;
        *width = static_cast<int>(f.format.width);
        *height = static_cast<int>(f.format.height);
        return 0;
    }
    v4l2_format f{};
    f.type = static_cast<uint32_t>(bufType);
    if (xioctl(videoFd, videoPath, VIDIOC_G_FMT, "VIDIOC_G_FMT", &f) < 0) return VelmoraSystemError;
    if (bufType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        *width = static_cast<int>(f.fmt.pix_mp.width);
        *height = static_cast<int>(f.fmt.pix_mp.height);
    } else {
        *width = static_cast<int>(f.fmt.pix.width);
        *height = static_cast<int>(f.fmt.pix.height);
    }
    return 0;
}

int VelmoraTOFCSISensor::setFormat() {
    const uint32_t w = static_cast<uint32_t>(cameraInfo.width);
    const uint32_t h = static_cast<uint32_t>(cameraInfo.height);
    v4l2_format f{};
    f.type = static_cast<uint32_t>(bufType);
    if (bufType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        f.fmt.pix_mp.width = w;
        f.fmt.pix_mp.height = h;
        f.fmt.pix_mp.pixelformat = V4L2_PIX_FMT_Y12;
        f.fmt.pix_mp.field = V4L2_FIELD_NONE;
        f.fmt.pix_mp.num_planes = 1;
        f.fmt.pix_mp.plane_fmt[0].bytesperline = 2 * w;
        f.fmt.pix_mp.plane_fmt[0].sizeimage = 2 * w * h;
    } else {
        f.fmt.pix.width = w;
        f.fmt.pix.height = h;
        // Y12P packs two 12-bit pixels into three bytes, while Y12 spends two bytes on each pixel,
        // so the routine start takes from unpackRoutineFor must match the board's choice here.
        f.fmt.pix.pixelformat = boardType == BoardType::RASPBERRY_PI_5 ? V4L2_PIX_FMT_Y12P : V4L2_PIX_FMT_Y12;
        f.fmt.pix.field = V4L2_FIELD_NONE;
    }
    // TRY_FMT rewrites f to what the driver would accept, so S_FMT is given the adjusted values.
    // The pitch is taken from f after that, since it may be larger than the one requested.
    if (const int r = xioctl(videoFd, videoPath, VIDIOC_TRY_FMT, "VIDIOC_TRY_FMT", &f); r < 0) return r;
    if (const int r = xioctl(videoFd, videoPath, VIDIOC_S_FMT, "VIDIOC_S_FMT", &f); r < 0) return r;
    // The driver's row pitch: padded rows are realigned by the unpack routines.
    layout.stride = bufType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE ? f.fmt.pix_mp.plane_fmt[0].bytesperline
                                                                   : f.fmt.pix.bytesperline;

    if (usesDiscovery()) {
        // Receiver and sensor get the same size and 12-bit code, because linked pads that disagree
        // can make the stream fail to start.
        for (int i = 0; i < subdevCount; ++i) {
            v4l2_subdev_format sf{};
            sf.which = V4L2_SUBDEV_FORMAT_ACTIVE;
            sf.pad = 0;
            sf.format.width = w;
            sf.format.height = h;
            sf.format.code = kMediaBusFmtY12;
            sf.format.field = V4L2_FIELD_NONE;
            if (const int r = xioctl(subdevFds[i], subdevPaths[i], VIDIOC_SUBDEV_S_FMT, "VIDIOC_SUBDEV_S_FMT", &sf);
                r < 0) {
                return r;
            }
        }
    }
    int rw = 0;
    int rh = 0;
    if (querySize(&rw, &rh) != 0) return VelmoraSystemError;
    if (rw != cameraInfo.width || rh != cameraInfo.height) {
        std::fprintf(stderr, "%s: format %dx%d set, %dx%d in effect\n", videoPath.c_str(), cameraInfo.width,
                     cameraInfo.height, rw, rh);
        return VelmoraUnkownError;
    }
    return 0;
}

// ---- streaming ----------------------------------------------------------------------------

int VelmoraTOFCSISensor::start() {
    if (videoFd < 0) return VelmoraUnkownError;
    if (buffersRequested) return VelmoraUnkownError;  // already streaming: stop first
    if (setFormat() != 0) return VelmoraUnkownError;

    v4l2_requestbuffers req{};
    req.count = kMaxBuffers;
    req.type = static_cast<uint32_t>(bufType);
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(videoFd, videoPath, VIDIOC_REQBUFS, "VIDIOC_REQBUFS", &req) < 0) return VelmoraUnkownError;
    // Set before the count is checked, so that releaseBuffers also hands back a grant that is too
    // small.
    buffersRequested = true;
    if (req.count < static_cast<uint32_t>(kMaxBuffers)) {
        std::fprintf(stderr, "%s: %u buffers granted, %d needed\n", videoPath.c_str(), req.count, kMaxBuffers);
        releaseBuffers();
        return VelmoraUnkownError;
    }
    // A driver may grant more than asked; only the first eight are mapped and queued, so the
    // others never reach a dequeue.
    for (int i = 0; i < kMaxBuffers; ++i) {
        v4l2_plane plane{};
        v4l2_buffer buf{};
        buf.index = static_cast<uint32_t>(i);
        buf.type = static_cast<uint32_t>(bufType);
        buf.memory = V4L2_MEMORY_MMAP;
        // For multi-planar types length is the number of entries in planes, not a byte count; the
        // driver writes the buffer's size and offset into plane.
        if (bufType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
            buf.m.planes = &plane;
            buf.length = 1;
        }
        if (xioctl(videoFd, videoPath, VIDIOC_QUERYBUF, "VIDIOC_QUERYBUF", &buf) < 0) {
            releaseBuffers();
            return VelmoraUnkownError;
        }
        const bool mp = bufType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        const std::size_t length = mp ? plane.length : buf.length;
        const off_t offset = static_cast<off_t>(mp ? plane.m.mem_offset : buf.m.offset);
        void* p = seam.mmap(length, videoFd, offset);
        if (p == nullptr) {
            std::fprintf(stderr, "%s: cannot map buffer %d\n", videoPath.c_str(), i);
            releaseBuffers();
            return VelmoraUnkownError;
        }
        buffers[static_cast<std::size_t>(i)] = {p, length};
        // Counted before the buffer is queued, so that after a failed QBUF releaseBuffers unmaps
        // this one too.
        mappedCount = i + 1;
        if (xioctl(videoFd, videoPath, VIDIOC_QBUF, "VIDIOC_QBUF", &buf) < 0) {
            releaseBuffers();
            return VelmoraUnkownError;
        }
    }
    unpack = unpackRoutineFor(boardType);
    layout.width = cameraInfo.width;
    layout.height = cameraInfo.height;

    int type = bufType;
    if (xioctl(videoFd, videoPath, VIDIOC_STREAMON, "VIDIOC_STREAMON", &type) < 0) {
        releaseBuffers();
        return VelmoraSystemError;
    }
    return 0;
}

// Unmaps every buffer and gives them back to the driver: drivers refuse a new format while
// buffers are allocated, so a later start could not set its format otherwise.
bool VelmoraTOFCSISensor::releaseBuffers() {
    // Unmapping comes first, because a buffer that is still mapped can keep the driver from
    // freeing it. A failed unmap does not stop the rest and shows only in the result.
    bool unmapped = true;
    for (int i = 0; i < mappedCount; ++i) {
        Mapping& m = buffers[static_cast<std::size_t>(i)];
        if (m.start != nullptr && seam.munmap(m.start, m.length) != 0) unmapped = false;
        m = {};
    }
    mappedCount = 0;
    if (buffersRequested && videoFd >= 0) {
        v4l2_requestbuffers none{};
        none.type = static_cast<uint32_t>(bufType);
        none.memory = V4L2_MEMORY_MMAP;
        // Refused while the stream still runs (a failed stream-off): kept, so a later stop retries.
        if (xioctl(videoFd, videoPath, VIDIOC_REQBUFS, "VIDIOC_REQBUFS", &none) < 0) return false;
    }
    buffersRequested = false;
    return unmapped;
}

// Stream-off goes first, since buffers cannot be freed while the stream runs. The mappings are
// released even when it fails, and the result is then VelmoraSystemError. After a successful stop,
// start can be called again.
int VelmoraTOFCSISensor::stop() {
    int result = 0;
    int type = bufType;
    if (videoFd < 0 || xioctl(videoFd, videoPath, VIDIOC_STREAMOFF, "VIDIOC_STREAMOFF", &type) < 0) {
        result = VelmoraSystemError;
    }
    if (!releaseBuffers()) result = VelmoraSystemError;
    return result;
}

// Collects one burst of subframes buffers in staging and reports the capture time of the last one
// in milliseconds. Each buffer goes through the same cycle: wait, dequeue, unpack, queue again. An
// error ends the call, and its partial burst is not resumed, as pos and count start at 0 on each
// call.
int VelmoraTOFCSISensor::getFrame(std::span<uint8_t> staging, uint64_t* timestampMs) {
    if (timestampMs == nullptr) return VelmoraInvalidParameter;
    if (subframes < 1) {
        *timestampMs = 0;
        return 0;
    }
    if (mappedCount == 0) return VelmoraSystemError;
    const bool mp = bufType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    std::size_t pos = 0;
    int count = 0;
    int64_t lastUs = 0;
    while (count < subframes) {
        // The timeout applies to each buffer, so a whole burst may take longer. An interrupted
        // wait starts again with the full time.
        const int ready = seam.poll(videoFd, POLLIN, kDequeueTimeoutMs);
        if (ready == -EINTR) continue;
        if (ready == 0) {
            std::fprintf(stderr, "%s: no buffer within %d ms\n", videoPath.c_str(), kDequeueTimeoutMs);
            return VelmoraSystemError;
        }
        if (ready < 0) {
            std::fprintf(stderr, "%s: poll failed: %s\n", videoPath.c_str(), std::strerror(-ready));
            return VelmoraSystemError;
        }
        v4l2_plane plane{};
        v4l2_buffer buf{};
        buf.type = static_cast<uint32_t>(bufType);
        buf.memory = V4L2_MEMORY_MMAP;
        if (mp) {
            buf.m.planes = &plane;
            buf.length = 1;
        }
        if (xioctl(videoFd, videoPath, VIDIOC_DQBUF, "VIDIOC_DQBUF", &buf) < 0) return VelmoraSystemError;
        // Returns the buffer just dequeued by reusing buf, whose planes pointer still refers to
        // plane on multi-planar nodes; both must stay alive until this has run.
        const auto requeue = [&] {
            return xioctl(videoFd, videoPath, VIDIOC_QBUF, "VIDIOC_QBUF", &buf) < 0 ? VelmoraSystemError : 0;
        };
        if (buf.index >= static_cast<uint32_t>(mappedCount)) {
            // Not one of ours: hand it back so the stream is not starved, and report it.
            requeue();
            return VelmoraNoCache;
        }

        // Buffers of one burst follow each other closely; a gap above 5 ms means one was lost,
        // so the burst restarts with this buffer.
        const int64_t us = static_cast<int64_t>(buf.timestamp.tv_sec) * 1000000 + buf.timestamp.tv_usec;
        // With stamps of 10000, 12000 and 40000 us the last gap is 28000, so the first two buffers
        // are discarded and the third becomes the first of a new burst. The first buffer of a call
        // has no predecessor and is exempt.
        if (count > 0 && us - lastUs > 5000) {
            pos = 0;
            count = 0;
        }

        const Mapping& m = buffers[buf.index];
        // The reported byte count is capped at the mapping's length, so the unpack routine is not
        // handed bytes beyond it. Multi-planar nodes report the count in the plane.
        const std::size_t used = std::min<std::size_t>(mp ? plane.bytesused : buf.bytesused, m.length);
        layout.bufferLength = m.length;
        const bool whole = unpack({static_cast<const uint8_t*>(m.start), used}, staging, &pos, layout);
        lastUs = us;
        // Queued only after unpacking, as the driver may overwrite the memory from here on, and
        // before whole is examined, so a staging buffer that is too small does not cost the stream
        // a buffer.
        if (const int r = requeue(); r != 0) return r;
        if (!whole) {
            std::fprintf(stderr, "%s: burst larger than the staging buffer (%zu bytes)\n", videoPath.c_str(),
                         staging.size());
            return VelmoraInvalidParameter;
        }
        ++count;
    }
    *timestampMs = static_cast<uint64_t>(lastUs / 1000);
    return 0;
}

// ---- controls -----------------------------------------------------------------------------

int VelmoraTOFCSISensor::setControlById(int id, int value) {
    const int fd = controlFd();
    if (fd < 0) return VelmoraUnkownError;
    v4l2_control c{static_cast<uint32_t>(id), value};
    return xioctl(fd, controlNode(), VIDIOC_S_CTRL, "VIDIOC_S_CTRL", &c) < 0 ? VelmoraUnkownError : 0;
}

int VelmoraTOFCSISensor::getControlById(int id, int* value) {
    if (value == nullptr) return VelmoraInvalidParameter;
    const int fd = controlFd();
    if (fd < 0) return VelmoraUnkownError;
    v4l2_control c{static_cast<uint32_t>(id), 0};
    if (xioctl(fd, controlNode(), VIDIOC_G_CTRL, "VIDIOC_G_CTRL", &c) < 0) return VelmoraUnkownError;
    *value = c.value;
    return 0;
}

int VelmoraTOFCSISensor::setControl(Control control, int value) {
    switch (control) {
    case Control::RANGE:
        // The driver's control is a flag: 2000 is sent as 1 and 4000 as 0. getControl reverses
        // this and reads a nonzero flag as 2000.
        if (value != 2000 && value != 4000) return VelmoraInvalidParameter;
        return setControlById(kControlIdRange, value == 2000 ? 1 : 0);
    case Control::FMT_WIDTH:
    case Control::FMT_HEIGHT:
        // The size is just recorded in cameraInfo; setFormat passes it to the driver at the next
        // start, so a running stream keeps its size.
        if (value <= 0) return VelmoraInvalidParameter;
        (control == Control::FMT_WIDTH ? cameraInfo.width : cameraInfo.height) = value;
        return 0;
    case Control::I2C_BY_PASS: return VelmoraInvalidParameter;
    case Control::I2C_BUS_NUM: return VelmoraNotImplemented;
    default: return applyControl(control, value);
    }
}

int VelmoraTOFCSISensor::getControl(Control control, int* value) {
    if (value == nullptr) return VelmoraInvalidParameter;
    switch (control) {
    case Control::RANGE: {
        int raw = 0;
        if (const int r = getControlById(kControlIdRange, &raw); r != 0) return r;
        *value = raw != 0 ? 2000 : 4000;
        return 0;
    }
    case Control::FMT_WIDTH: *value = cameraInfo.width; return 0;
    case Control::FMT_HEIGHT: *value = cameraInfo.height; return 0;
    case Control::EXPOSURE: return getControlById(kControlIdExposure, value);
    case Control::FRAME_RATE: return getControlById(kControlIdFrameRate, value);
    case Control::HFLIP: return getControlById(kControlIdHflip, value);
    case Control::VFLIP: return getControlById(kControlIdVflip, value);
    case Control::I2C_BY_PASS: *value = 0; return 0;
    case Control::I2C_BUS_NUM: *value = i2cBus; return 0;
    default: return VelmoraNotImplemented;
    }
}

// ---- registers ----------------------------------------------------------------------------

int VelmoraTOFCSISensor::transfer(void* messages, int count) {
    // I2C_RDWR returns the number of messages carried out, so a result below count means a partial
    // transfer and is treated as a failure.
    if (i2cFd < 0) return VelmoraSystemError;
    i2c_rdwr_ioctl_data data{static_cast<i2c_msg*>(messages), static_cast<uint32_t>(count)};
    const int r = xioctl(i2cFd, i2cPath, I2C_RDWR, "I2C_RDWR", &data);
    return r >= count ? 0 : VelmoraSystemError;
}

// Sends a 16-bit address and a 32-bit value, both high byte first, in one message: address 0x0631
// with value 0x00500200 goes out as 06 31 00 50 02 00.
int VelmoraTOFCSISensor::writeRegister(int address, int value) {
    const uint32_t v = static_cast<uint32_t>(value);
    uint8_t wire[6] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                       static_cast<uint8_t>(v >> 24),      static_cast<uint8_t>(v >> 16),
                       static_cast<uint8_t>(v >> 8),       static_cast<uint8_t>(v)};
    i2c_msg msg{static_cast<uint16_t>(chipAddress), 0, sizeof wire, wire};
    return transfer(&msg, 1);
}

// Writes the address and reads four bytes in a single combined transfer, so another user of the
// adapter cannot change the address in between.
int VelmoraTOFCSISensor::readRegister(int address, int* value) {
    if (value == nullptr) return VelmoraInvalidParameter;
    uint8_t addr[2] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    uint8_t data[4] = {};
    i2c_msg msgs[2] = {{static_cast<uint16_t>(chipAddress), 0, sizeof addr, addr},
                       {static_cast<uint16_t>(chipAddress), I2C_M_RD, sizeof data, data}};
    if (const int r = transfer(msgs, 2); r != 0) return r;
    *value = static_cast<int>((uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) |
                              uint32_t{data[3]});
    return 0;
}

// Fetches one block in two steps: a register write names the offset and size, then, after the
// wait, the data register is read straight into destination. Bytes past the block size are left
// alone.
int VelmoraTOFCSISensor::readCalibrationBlock(int offset, std::span<uint8_t> destination) {
    if (destination.size() < kCalibrationBlockBytes) return VelmoraInvalidParameter;
    // The offset fills the upper half and the byte count the lower: offset 0x1850 with 512 bytes
    // gives 0x18500200.
    const uint32_t setup = (static_cast<uint32_t>(offset) << 16) | kCalibrationBlockBytes;
    if (writeRegister(kCalibrationSetupRegister, static_cast<int>(setup)) != 0) return VelmoraSystemError;
    // The module needs this long to fetch the block from its memory.
    seam.sleepFor(std::chrono::milliseconds(100));
    uint8_t addr[2] = {kCalibrationDataRegister >> 8, kCalibrationDataRegister & 0xFF};
    i2c_msg msgs[2] = {{static_cast<uint16_t>(chipAddress), 0, sizeof addr, addr},
                       {static_cast<uint16_t>(chipAddress), I2C_M_RD, kCalibrationBlockBytes, destination.data()}};
    return transfer(msgs, 2) == 0 ? 0 : VelmoraSystemError;
}

// ---- close --------------------------------------------------------------------------------

int VelmoraTOFCSISensor::close() {
    // This must precede closing videoFd, because handing the buffers back needs the open node.
    // closeFd then leaves each descriptor at -1, so a repeated call or the destructor finds
    // nothing left to close.
    releaseBuffers();
    for (int i = 0; i < kMaxSubdevs; ++i) closeFd(&subdevFds[static_cast<std::size_t>(i)]);
    subdevCount = 0;
    sensorSubdevFound = false;
    closeFd(&videoFd);
    buffersRequested = false;  // closing the node frees whatever the driver still held
    closeFd(&i2cFd);
    calibrationBuffer.reset();
    return 0;
}

}  // namespace Velmora
