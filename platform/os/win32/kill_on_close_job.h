// A job that holds the launcher and, through inheritance, everything it starts. While it kills
// on close, a launcher that is ended from outside (a server's CGI time-out) takes the
// interpreter and the interpreter's children with it instead of leaving them orphaned.
#pragma once

#include "os/win32/unique_handle.h"

namespace kavrel::os {

// Makes closing the job's last handle end every process in it. False when the system refuses.
[[nodiscard]] bool MakeKillOnClose(HANDLE job);

class KillOnCloseJob {
public:
    // Puts the calling process in a new job. Empty when no job could be made or joined (an outer
    // job that forbids it): the launcher then runs without one.
    static KillOnCloseJob ForThisProcess();

    // Leaving normally: the job stops killing first. Closing the last handle of a killing job
    // would end the launcher itself (and, under Wine 8, crashes the wine server), and background
    // work that a script started on purpose must go on after a normal end.
    ~KillOnCloseJob() { StopKillingOnClose(); }
    KillOnCloseJob(KillOnCloseJob&&) noexcept = default;
    KillOnCloseJob& operator=(KillOnCloseJob&&) = delete;

    explicit operator bool() const { return static_cast<bool>(job_); }
    void StopKillingOnClose();

private:
    explicit KillOnCloseJob(UniqueHandle job) : job_(std::move(job)) {}
    UniqueHandle job_;
};

}  // namespace kavrel::os
