#include "native_ext/loop/loop_watcher.h"

namespace spanprof::loop {

// Zeroed at load: not watching, no handles.
LoopWatcher processLoopWatcher;

}  // namespace spanprof::loop
