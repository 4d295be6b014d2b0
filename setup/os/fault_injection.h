// Test builds can make any OS-layer call fail, to prove that every error path releases what it
// took and leaves the user's files as they were. Release builds compile every check to nothing.
#pragma once

namespace kavrel::os {

enum class OsCall {
    Open,      // open an existing file
    Create,    // create a new file
    Read,
    Write,
    Flush,
    Close,
    Rename,    // move a finished file over its target
    Remove,
    Copy,
    Stat,
    Start,     // start a program
    Clock,
    MessageBox,
    Allocate,  // a buffer for a whole file
};

const char* NameOf(OsCall call);

#ifdef KAVREL_FAULT_INJECTION
// 0 to go ahead; otherwise the platform error code that this call is to fail with.
int InjectedFailure(OsCall call);
#else
constexpr int InjectedFailure(OsCall) { return 0; }
#endif

}  // namespace kavrel::os
