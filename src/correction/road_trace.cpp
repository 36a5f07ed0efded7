/*
 * Keeps one observer pointer per thread: a thread that sets none traces nothing, and the setter's
 * return value lets a caller restore the earlier one.
 */
#include "correction/road_trace.h"

namespace NAMESPACE_CORR {

namespace {

thread_local RoadStepObserver g_roadStepObserver = nullptr;

}  // namespace

RoadStepObserver MAINC_SetRoadStepObserver(RoadStepObserver observer) {
    const RoadStepObserver previous = g_roadStepObserver;
    g_roadStepObserver = observer;
    return previous;
}

void MAINC_TraceRoadStep(const char* step, int iFreqID) {
    if (g_roadStepObserver != nullptr) g_roadStepObserver(step, iFreqID);
}

}  // namespace NAMESPACE_CORR
