#include "os/fault_injection.h"

#include "os/fault_plan.h"

namespace kavrel::os {

const char* NameOf(OsCall call) {
    switch (call) {
        case OsCall::Open: return "open";
        case OsCall::Create: return "create";
        case OsCall::Read: return "read";
        case OsCall::Write: return "write";
        case OsCall::Flush: return "flush";
        case OsCall::Close: return "close";
        case OsCall::Rename: return "rename";
        case OsCall::Remove: return "remove";
        case OsCall::Copy: return "copy";
        case OsCall::Stat: return "stat";
        case OsCall::Start: return "start";
        case OsCall::Clock: return "clock";
        case OsCall::MessageBox: return "message box";
        case OsCall::Allocate: return "allocate";
    }
    return "?";
}

#ifdef KAVREL_FAULT_INJECTION
namespace {

// The tests drive one export at a time on one thread, so plain globals do.
struct Plan {
    std::vector<OsCall> calls;
    unsigned failAt = 0;
    int error = 0;
    bool fired = false;
};

Plan& ThePlan() {
    static Plan plan;
    return plan;
}

}  // namespace

int InjectedFailure(OsCall call) {
    Plan& plan = ThePlan();
    plan.calls.push_back(call);
    if (plan.failAt != 0 && plan.calls.size() == plan.failAt) {
        plan.fired = true;
        return plan.error;
    }
    return 0;
}

namespace fault {

void Reset() { ThePlan() = Plan{}; }

void FailAt(unsigned n, int error) {
    Plan& plan = ThePlan();
    plan.failAt = static_cast<unsigned>(plan.calls.size()) + n;
    plan.error = error;
    plan.fired = false;
}

const std::vector<OsCall>& Calls() { return ThePlan().calls; }

bool Fired() { return ThePlan().fired; }

}  // namespace fault
#endif

}  // namespace kavrel::os
