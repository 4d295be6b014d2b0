// Test builds can make any call of this layer fail, to prove that every error path releases
// what it took and leaves the user's files as they were. Every system call of the layer passes
// through InjectedFailure; release builds compile every check to nothing.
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
    ChangeMode,
    MakeDirectory,
    RemoveDirectory,
    List,      // read a folder's names
    Pipe,
    Start,     // start a program
    Wait,      // wait for a started program
    LoadLibrary,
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
