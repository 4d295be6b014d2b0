/*
 * Creates a job, sets its kill limit and puts the current process in it, or clears that limit
 * again.
 */
#include "os/win32/kill_on_close_job.h"

namespace kavrel::os {

namespace {

bool SetLimitFlags(HANDLE job, DWORD flags) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Setting the limits replaces the earlier flags, so passing 0 switches killing off.
    limits.BasicLimitInformation.LimitFlags = flags;
    return ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != 0;
}

}  // namespace

bool MakeKillOnClose(HANDLE job) { return SetLimitFlags(job, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE); }

KillOnCloseJob KillOnCloseJob::ForThisProcess() {
    UniqueHandle job(::CreateJobObjectA(nullptr, nullptr));
    // Joining comes last, so a job dropped after a failure holds no process.
    if (!job || !MakeKillOnClose(job.get()) ||
        !::AssignProcessToJobObject(job.get(), ::GetCurrentProcess())) {
        return KillOnCloseJob(UniqueHandle());
    }
    return KillOnCloseJob(std::move(job));
}

void KillOnCloseJob::StopKillingOnClose() {
    if (job_) SetLimitFlags(job_.get(), 0);
}

}  // namespace kavrel::os
