// A job that holds the launcher and, through inheritance, everything it starts. While it kills
// on close, a launcher that is ended from outside (a server's CGI time-out) takes the
// interpreter and the interpreter's children with it instead of leaving them orphaned.
#pragma once

#include "os/win32/unique_handle.h"

namespace kavrel::launcher::os {

class KillOnCloseJob {
public:
    // Puts the calling process in a new job. Empty when no job could be made or joined (an outer
    // job that forbids it): the launcher then runs without one.
    static KillOnCloseJob ForThisProcess();

    explicit operator bool() const { return static_cast<bool>(job_); }
    // Lets processes in the job outlive the launcher, for after the interpreter ended normally:
    // background work that a script started on purpose goes on.
    void StopKillingOnClose();

private:
    explicit KillOnCloseJob(UniqueHandle job) : job_(std::move(job)) {}
    UniqueHandle job_;
};

}  // namespace kavrel::launcher::os
