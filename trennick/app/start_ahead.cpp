#include "trennick/app/start_ahead.h"

#include "platform/com/com.h"
#include "platform/registry.h"
#include "trennick/app/command_line.h"
#include "trennick/app/font_warm_up.h"
#include "trennick/app/kiv_app.h"
#include "trennick/app/start_up_task.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace trennick {

namespace {

struct Ahead {
    std::mutex mutex;
    std::condition_variable locked;
    bool started = false;
    std::string instanceId;
    std::optional<InstanceLockTaken> lock;  // set once the lock step ended
    bool handedOver = false;
    std::unique_ptr<StartUpTask> task;  // declared last: ended first
};

Ahead& ahead() {
    static Ahead state;
    return state;
}

// The registry is opened and the servers registered only under the lock.
void lockAndOpen(const std::string& instanceId) {
    InstanceLockTaken taken = TakeInstanceLock(instanceId);
    const bool held = taken.lock != nullptr;
    Ahead& state = ahead();
    {
        std::lock_guard guard(state.mutex);
        state.lock = std::move(taken);
    }
    state.locked.notify_all();
    if (!held) return;
    (void)platform::RegistryOpen();
    // Before the station, as the program would: its link may make the network
    // video output's server at once.
    platform::com::ensureServersRegistered();
}

}  // namespace

InstanceLockTaken TakeInstanceLock(const std::string& instanceId) {
    InstanceLockTaken taken;
    auto lock = std::make_unique<platform::NamedSemaphore>(InstanceSemaphoreName(instanceId), 1);
    if (!lock->isOpen()) return taken;
    // A lock file held with flock: the kernel frees it when this process ends,
    // however it ends, so a crashed copy never blocks the next start.
    taken.result = lock->wait(0);
    if (taken.result == platform::LockResult::Acquired || taken.result == platform::LockResult::Abandoned) {
        taken.lock = std::move(lock);
    }
    return taken;
}

void StartProgramAhead(const std::vector<std::string>& args) {
    FontWarmUp::ReadConfigurationAhead();
    // The application object takes its own options (each begins with '-') and
    // their values out of the command line before the program reads it: with
    // any such argument the instance read here may not be the program's (a
    // value "/usr/..." reads as instance "sr/..."), and a second copy would
    // open the registry under that lock. The program then takes its own.
    if (std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg.starts_with('-'); })) return;
    CKivCommandLineInfo info;
    info.ParseCommandLine(args);
    Ahead& state = ahead();
    std::lock_guard guard(state.mutex);
    if (state.started) return;
    state.started = true;
    state.instanceId = info.m_strU;
    state.task = std::make_unique<StartUpTask>([id = info.m_strU] { lockAndOpen(id); });
}

std::optional<InstanceLockTaken> TakeInstanceLockAhead(const std::string& instanceId) {
    Ahead& state = ahead();
    std::unique_lock guard(state.mutex);
    if (!state.started || state.handedOver) return std::nullopt;
    state.locked.wait(guard, [&] { return state.lock.has_value(); });
    state.handedOver = true;
    std::optional<InstanceLockTaken> taken = std::move(state.lock);
    if (state.instanceId == instanceId) return taken;
    // Another instance than the one taken ahead: what it began under that lock
    // ends first (the task no longer needs the mutex), then the lock is let go.
    state.task->Wait();
    if (taken->lock != nullptr) taken->lock->release();
    return std::nullopt;
}

void FinishProgramAhead() {
    Ahead& state = ahead();
    StartUpTask* task = nullptr;
    {
        // Not held while waiting: the task takes it to hand its lock over.
        std::lock_guard guard(state.mutex);
        task = state.task.get();
    }
    if (task != nullptr) task->Wait();
}

}  // namespace trennick
