// Script functions of the add-on's `loop` object (wrapped by lib/loop.js,
// which checks the options).
#ifndef SPANPROF_LOOP_LOOP_H_
#define SPANPROF_LOOP_LOOP_H_

#include <nan.h>

namespace spanprof::loop {

// start(thresholdNs): true when watching began, false when already watching.
// Throws a TypeError for a threshold that is not a number of ns from 0 up.
NAN_METHOD(Start);
// stop(): true when watching ended, false when it was not on.
NAN_METHOD(Stop);
// collect(): the blocks kept since the last collect (or start), oldest
// first, as an array with a `droppedBlocks` count.
NAN_METHOD(Collect);

}  // namespace spanprof::loop

#endif  // SPANPROF_LOOP_LOOP_H_
