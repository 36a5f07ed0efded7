// Step trace of the frame road: a test seam that reports, in order, every step the road takes
// (each depth module entry just before it is called, and the road's own image steps). Off
// unless an observer is set; the observer is per thread, like the handle a road runs on.
#pragma once

#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

// step: a fixed text naming the step; iFreqID: its frequency, or -1.
using RoadStepObserver = void (*)(const char* step, int iFreqID);

// Sets the calling thread's observer (nullptr: off); returns the previous one.
RoadStepObserver MAINC_SetRoadStepObserver(RoadStepObserver observer);

// Reports one step to the calling thread's observer, if any.
void MAINC_TraceRoadStep(const char* step, int iFreqID = -1);

}  // namespace NAMESPACE_CORR
