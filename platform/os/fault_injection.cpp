#include "os/fault_injection.h"

#include "os/fault_plan.h"

#include <cstdlib>
#include <map>
#include <utility>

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
        case OsCall::ChangeMode: return "change mode";
        case OsCall::MakeDirectory: return "make folder";
        case OsCall::RemoveDirectory: return "remove folder";
        case OsCall::List: return "list folder";
        case OsCall::Pipe: return "pipe";
        case OsCall::Start: return "start";
        case OsCall::Wait: return "wait";
        case OsCall::LoadLibrary: return "load library";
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
    std::map<std::size_t, int> failures;  // call number (from 1) -> error
    std::map<std::pair<OsCall, std::size_t>, int> failuresOf;  // (kind, number among its kind) -> error
    std::map<OsCall, std::size_t> madeOf;                     // calls of each kind so far
    std::size_t fired = 0;
    std::size_t crashAt = 0;
};

Plan& ThePlan() {
    static Plan plan;
    return plan;
}

}  // namespace

int InjectedFailure(OsCall call) {
    Plan& plan = ThePlan();
    plan.calls.push_back(call);
    if (plan.crashAt != 0 && plan.calls.size() == plan.crashAt) std::_Exit(fault::kCrashStatus);
    auto ofKind = plan.failuresOf.find({call, ++plan.madeOf[call]});
    if (ofKind != plan.failuresOf.end()) {
        ++plan.fired;
        return ofKind->second;
    }
    auto failure = plan.failures.find(plan.calls.size());
    if (failure == plan.failures.end()) return 0;
    ++plan.fired;
    return failure->second;
}

namespace fault {

void Reset() { ThePlan() = Plan{}; }

void FailAt(unsigned n, int error) {
    Plan& plan = ThePlan();
    plan.failures[plan.calls.size() + n] = error;
}

void FailCallOf(OsCall which, unsigned n, int error) {
    Plan& plan = ThePlan();
    plan.failuresOf[{which, plan.madeOf[which] + n}] = error;
}

void CrashAt(unsigned n) {
    Plan& plan = ThePlan();
    plan.crashAt = plan.calls.size() + n;
}

const std::vector<OsCall>& Calls() { return ThePlan().calls; }

bool Fired() { return ThePlan().fired == ThePlan().failures.size() + ThePlan().failuresOf.size(); }

}  // namespace fault
#endif

}  // namespace kavrel::os
