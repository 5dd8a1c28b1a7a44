#pragma once
// A GInputStream over a ByteFeed, for answering a scheme request while its
// bytes still arrive on another thread. Reads are asynchronous on the main
// loop: one waits until bytes or the end are there. A failed feed fails the
// read (the page's fetch then fails; never a short body taken for a whole
// one); a cancelled read or a dropped stream abandons the feed, so its
// producer stops. Main thread only.

#include <gio/gio.h>

#include "base/command.hpp"

namespace platform::gtk {

// A new reference.
GInputStream* feed_stream_new(CommandStream feed);

}  // namespace platform::gtk
