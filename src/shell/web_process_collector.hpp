#pragma once

#include <gio/gio.h>

namespace sluice::shell {

// Sets how the web process's JavaScript collector runs, through the environment that process inherits
// (JavaScriptCore reads each JSC_<option> when it starts). Call first in main, before any thread runs; an
// option already in the environment is left as it is.
//
// By default the collector runs full collections from a timer that paces itself on how much the latest full
// one freed. One that freed nothing (the heap grew while it marked beside the page) leaves that timer unarmed,
// and from then on only young-generation collections run until the heap reaches several times what is live.
// On the Live screen of a fixed-mode instrument that went on for 41 minutes, until the page's heap held 121 MB
// against 23 MB live and the web process 200 MB more than before. With every collection full, whatever starts
// one frees everything unreachable and arms the timer again; the young-generation timer is off so that
// collections stay as few as before.
void set_web_process_collector();

// The options are for the web process alone: a browser, a file manager or a new copy of this program that the
// host starts gets none of those set here (those the host was started with are the user's, and stay).
//
// The host's environment without them, for a program started with it (free with g_strfreev).
char** environment_for_programs();
// Leaves them out of the environment of the programs started through `context`.
void leave_collector_options_out(GAppLaunchContext* context);

}  // namespace sluice::shell
