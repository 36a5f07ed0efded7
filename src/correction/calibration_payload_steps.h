// Steps every module's calibration loader shares: the checks before its payload, byte access to
// the block and the checks of the calibration geometry. Each loader is in its module's file under
// src/correction/modules/.
#pragma once

#include <cstdint>
#include <cstring>

#include "correction/calibration_bytes.h"
#include "correction/calibration_payloads.h"
#include "calibration_corrections/calibration_block.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

// Smallest magnitude a calibration value may have where the block format asks for a non-zero one.
inline constexpr float kMinMagnitude = 1e-6f;

// Failure bits of the common steps, per module.
struct CommonBits {
    uint32_t inCali, freq, modId, firstByte, valid;
};

// The steps every loader takes before its payload: block and header present, the slot bound
// (per-slot modules, caliId >= -1), the entry inside the table, starting inside the block and
// flagged valid. Returns the payload's offset, or -1 after ORing the failing bit into `flag`.
int64_t PayloadOffset(const CaliBlockView& v, int index, int caliId, bool perSlot, const CommonBits& bits,
                      uint32_t& flag);

// The result of one of a loader's allocations (its calibration record or a payload array). One that
// failed leaves the module's calibration unloaded, as any payload the module cannot use (its load
// flag says why), and is counted on the view, so the load reports it as a failed allocation.
inline bool CaliAllocated(const CaliBlockView& v, BBOOL allocated) {
    if (allocated == 0 && v.puiFailedAllocations != nullptr) ++*v.puiFailedAllocations;
    return allocated != 0;
}

CaliBytes BytesOf(const CaliBlockView& v);
uint64_t CaliPixels(const CaliBlockView& v);
// Calibration and raw size within the sensor, start inside the raw image; else `reso`, `raw` or
// `start` is ORed into `flag`.
bool GeometryValid(const CaliBlockView& v, uint32_t& flag, uint32_t reso, uint32_t raw, uint32_t start);
void ReadFloats(CaliBytes& b, uint64_t off, float* dst, int n);

template <class T>
void CopyImage(CaliBytes& b, uint64_t off, T* dst, uint64_t count) {
    std::memcpy(dst, b.data + off, count * sizeof(T));  // caller checked b.Fits(off, count * sizeof(T))
}

}  // namespace NAMESPACE_CORR
