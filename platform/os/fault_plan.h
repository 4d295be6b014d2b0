// Steering of the fault injector, for tests built with KAVREL_FAULT_INJECTION.
#pragma once

#include <vector>

#include "os/fault_injection.h"

namespace kavrel::os::fault {

// Forgets the calls made so far and disarms.
void Reset();
// The nth call of the layer from now on (1 for the next) fails with error; the others run. Each
// FailAt adds one failure to those already armed.
void FailAt(unsigned n, int error);
// The nth call of this kind from now on (1 for the next) fails with error, wherever it falls
// among the others: for a path that only some errors of an earlier call lead to.
void FailCallOf(OsCall which, unsigned n, int error);
// The calls made since Reset, in order.
const std::vector<OsCall>& Calls();
// The nth call of the layer from now on ends the process at once (std::_Exit(kCrashStatus)), as
// a kill would, for the crash tests.
void CrashAt(unsigned n);
inline constexpr int kCrashStatus = 137;
// Whether every armed failure has been injected.
bool Fired();

}  // namespace kavrel::os::fault
