#pragma once
// The first steps of the program's start, taken at the top of main on threads
// of their own while the application object is made: the system's font
// configuration is read, and the instance lock of the instance the command
// line names is taken and, once it is held, the registry's database is opened
// and checked and the COM servers beside the program are registered where
// they are not yet. The program object takes the lock over when it checks for
// a second copy (CKivApp::IsSecondInstance) and waits for the rest to end
// before it first uses the registry (FinishProgramAhead); a second copy finds
// the lock held and never touches the registry.
//
// Once per process; the threads are ended with the process at the latest.

#include "platform/named_lock.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trennick {

// Starts the steps for the program's arguments (without the program's name);
// the instance lock and the registry only when no argument begins with '-'
// (the application object's options, which it takes out, all do).
void StartProgramAhead(const std::vector<std::string>& args);

// The outcome of trying the instance lock.
struct InstanceLockTaken {
    platform::LockResult result = platform::LockResult::Failed;
    std::unique_ptr<platform::NamedSemaphore> lock;  // held when acquired
};

// Tries the lock of `instanceId` without waiting: held when acquired (or
// abandoned by a copy that ended), timed out when another copy holds it,
// failed when it cannot be made.
InstanceLockTaken TakeInstanceLock(const std::string& instanceId);

// The lock taken ahead for `instanceId`, handed over once (waiting for that
// step when it is still under way); none when no lock was taken ahead for that
// instance, and the caller takes it itself.
std::optional<InstanceLockTaken> TakeInstanceLockAhead(const std::string& instanceId);

// Waits for the steps taken ahead to end: the program calls it before it
// first uses the registry, and at its end before it lets the lock go.
// Nothing when none were started.
void FinishProgramAhead();

}  // namespace trennick
