#pragma once
#include <functional>

namespace platform {

// The one road onto the UI thread: every GTK or WebKit call made on behalf of a
// worker goes through here. Callable from any thread; `fn` runs on the main
// loop's thread, in posting order, always later than the call (never inline,
// even on the main thread).
void post_to_main(std::function<void()> fn);

}  // namespace platform
