// Running the independent steps of one piece of work on a few threads at once.
#pragma once

#include <stddef.h>

#include "ugbm/types.h"

namespace ugbm {

// One step: the step with the number index of the work that context stands for.
typedef void (*PFNSTEP)(void* context, size_t index);

// The most threads, the calling one included, that RunSteps puts on one piece of work.
constexpr u32 MAX_STEP_THREADS = 8;
// Each thread beyond the calling one is started only for this many steps of its own, so that a
// short piece of work costs no thread.
constexpr u32 STEPS_PER_THREAD = 16;

// Runs step(context, i) exactly once for each i below count, unless a step throws. The calling
// thread takes part, with up to MAX_STEP_THREADS - 1 threads started for the call, one per
// STEPS_PER_THREAD steps; each thread takes the lowest number that no thread has taken yet, so
// the steps start in the order of their numbers but may run and end in any order, and at the same
// time. A step must therefore depend on no other step, and touch nothing that another one touches
// unless it is safe for threads. A thread that cannot be started leaves its share to the others.
// Returns once every started step has ended: all that the steps did is then done. When a step
// throws, each thread takes no further step once it sees the throw (a step taken before runs
// still), and once the running ones have ended the first exception thrown is thrown again. On one
// thread (fewer than STEPS_PER_THREAD steps, or no thread started) the steps run in order, and
// none after the one that threw.
void RunSteps(size_t count, PFNSTEP step, void* context);

// RunSteps over a callable taking the step's number: step(i).
template <class F>
void RunSteps(size_t count, F& step) {
  RunSteps(count, [](void* context, size_t index) { (*static_cast<F*>(context))(index); }, &step);
}

}  // namespace ugbm
