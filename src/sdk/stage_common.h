// Small pieces both stages share: the cost-line clock, the hand-over marks of a frame and the
// narrowing of a setting into its library field.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/algo_settings.h"
#include "image_buffers.h"
#include "logger.h"
#include "runtime_records.h"

namespace QoSdk {

// Whole milliseconds of wall-clock time since `since`.
inline uint32_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Gives `frame` the ids of `source` and marks it handed on with `status` (0: a good frame).
inline void MarkHandedOn(ImageBuffer& frame, const ImageBuffer& source, Status status) {
    frame.bufId = source.bufId;
    frame.seqId = source.seqId;
    frame.depthId = source.depthId;
    frame.inUse = 1;
    frame.stageStatus = static_cast<uint32_t>(status);
    frame.floatsFilled = 0;
}

// The value of setting `s` that goes into its library `field` (named `fieldName`): the value
// itself, or, when the field cannot hold it, the field's nearest limit with a warning naming the
// key. A library check then treats that limit like any other value out of its range.
template <class Record>
int SettingForField(const qo::AlgoSetting& s, const qo::RecordField<Record>& field, const char* fieldName,
                    int value) {
    const qo::FieldValue fitted = qo::FitToField(field, value);
    if (!fitted.fits) {
        QO_LOG_WARN("setting [{}] {}={} is outside {}..{}, what {} holds; {} is used", s.section, s.key, value,
                    field.lo, field.hi, fieldName, fitted.value);
    }
    return fitted.value;
}

}  // namespace QoSdk
