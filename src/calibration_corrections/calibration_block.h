// Allocation helpers shared by the calibration-record owners (mask, FPN, lens shading, lens,
// temperature, offset, FPPN, phase FPPN, wiggling). Everything goes through the handle's
// allocator, zeroed, so a test can make any one allocation fail.
//
// Ownership: a module block owns its variables, its calibration record(s) and every array in
// them; the record's pstCaliSensorStatus points at the handle's geometry and is never freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

// A zeroed block with zeroed variables; uiFixBufferBytes covers both. Null (nothing held) when
// either allocation fails.
template <class Block>
Block* AllocateCaliModuleBlock() {
    auto* block = static_cast<Block*>(GLB_Calloc(1, sizeof(Block)));
    if (block == nullptr) return nullptr;
    using Vars = std::remove_pointer_t<decltype(block->pstGlbVars)>;
    block->pstGlbVars = static_cast<Vars*>(GLB_Calloc(1, sizeof(Vars)));
    if (block->pstGlbVars == nullptr) {
        GLB_Free(block);
        return nullptr;
    }
    block->uiFixBufferBytes = static_cast<uint32_t>(sizeof(Block) + sizeof(Vars));
    return block;
}

// Gives `array` `len` zeroed elements, counted into `dynBytes`. The reader fills a record once
// per handle; an array already held is freed first (never leaked). len < 1 leaves it null.
// True when the array exists afterwards.
template <class T>
bool AllocateCaliArray(T*& array, uint32_t& dynBytes, long long len) {
    GLB_FreeAndNull(array);
    if (len < 1) return false;
    array = static_cast<T*>(GLB_Calloc(static_cast<std::size_t>(len), sizeof(T)));
    if (array == nullptr) return false;
    dynBytes += static_cast<uint32_t>(static_cast<std::size_t>(len) * sizeof(T));
    return true;
}

// A zeroed calibration record in `record` unless one is there already (the reader may fill a
// record in several steps); counted into `dynBytes`. False when it cannot be allocated.
template <class Record>
bool EnsureCaliRecord(Record*& record, uint32_t& dynBytes) {
    if (record != nullptr) return true;
    record = static_cast<Record*>(GLB_Calloc(1, sizeof(Record)));
    if (record == nullptr) return false;
    dynBytes += static_cast<uint32_t>(sizeof(Record));
    return true;
}

// Slot index of the per-frequency modules: entries above 3 fall back to slot 0.
constexpr int CaliSlot(int iFreqID) { return iFreqID >= 0 && iFreqID <= 3 ? iFreqID : 0; }

}  // namespace NAMESPACE_CORR
