#pragma once
// The automation kit's command-line client (velmoor-kit) run against the
// program of an instance in this process: its calls are served by the
// program's loop, which is pumped while the client runs.

#include "platform/process.h"
#include "trennick/app/testing/app_test_support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace apptest {

// What the client said (its standard output and error) after making `calls`
// in turn on the program of `instance`; why it did not run when it could not.
// `eachPass` runs after every pass of the loop while the client runs.
inline std::string runKitClient(const std::string& instance, const std::vector<std::string>& calls,
                                const std::function<void()>& eachPass = {}) {
    const auto program = platform::findProgram("velmoor-kit");
    if (!program) return "velmoor-kit is not built";
    const std::filesystem::path log = std::filesystem::path(std::getenv("VELMOOR_HOME")) / "kit.log";
    std::string command = "exec \"" + program->string() + "\" --instance " + instance;
    for (const std::string& call : calls) command += " '" + call + "'";
    platform::Process client = platform::Process::start("sh", {"-c", command + " > \"" + log.string() + "\" 2>&1"});
    if (!client.valid()) return "velmoor-kit did not start";
    if (!pumpUntil(
            [&] {
                if (eachPass) eachPass();
                return client.wait(0).kind != platform::ProcessExit::Kind::Running;
            },
            std::chrono::seconds(60))) {
        client.kill(SIGKILL);
        client.wait(10000);
        return "velmoor-kit did not end: " + readAll(log);
    }
    return readAll(log);
}

}  // namespace apptest
