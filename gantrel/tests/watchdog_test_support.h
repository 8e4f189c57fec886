#pragma once
// Helpers of the watchdog's tests: its settings written before it starts and
// read as stored, the report mailslot read as the outside reader would, a
// target program of its own name (a copy of sleep), the loop run until a
// condition holds (with a guard), and the processes of this test's home found
// and ended.

#include "common/kc_reg.h"
#include "gantrel/watch_settings.h"
#include "platform/folders.h"
#include "platform/mailslot.h"
#include "platform/process.h"

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace wdtest {

inline void setDword(const char* name, DWORD value) {
    CKcReg reg(gantrel::kCompany, gantrel::kProduct, nullptr, gantrel::kSection);
    reg.SetDword(nullptr, name, &value);
}

inline void setString(const char* name, const std::string& value) {
    CKcReg reg(gantrel::kCompany, gantrel::kProduct, nullptr, gantrel::kSection);
    reg.SetString(nullptr, name, value.c_str());
}

// A value of the watchdog's settings as it is stored now (0xDEADBEEF when
// there is none).
inline DWORD storedDword(const char* name) {
    CKcReg reg(gantrel::kCompany, gantrel::kProduct, nullptr, gantrel::kSection);
    DWORD value = 0xDEADBEEF;
    return reg.GetDword(nullptr, name, &value) ? value : 0xDEADBEEF;
}

// Runs the Qt loop until `done` holds; false when the guard ran out first.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The report mailslot, read as its outside reader does.
class ReportReader {
public:
    ReportReader() : m_slot(gantrel::kDefaultMailSlot, 0) {}
    bool isOpen() const { return m_slot.isOpen(); }
    // The next report within timeoutMs, "" when none came.
    std::string next(DWORD timeoutMs) {
        std::vector<char> message;
        if (m_slot.read(message, timeoutMs) != platform::MailslotServer::ReadResult::Message) return "";
        return std::string(message.begin(), message.end());
    }

private:
    platform::MailslotServer m_slot;
};

// The full report the watchdog writes: the text and its terminating zero.
inline std::string fatalReport() { return std::string("FatalExp", 9); }

// A program of a name of its own that runs until it is ended (a copy of
// sleep), in the home; its path.
inline std::string makeTarget(const std::string& name) {
    const auto sleep = platform::findProgram("sleep");
    const std::filesystem::path target = platform::homeFolder() / name;
    std::filesystem::copy_file(*sleep, target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    return target.string();
}

inline std::vector<pid_t> running(const std::string& name) { return platform::findProcesses(name); }

// A number of /proc/<pid>/status ("TracerPid", "Tgid"); 0 when none.
inline pid_t statusNumber(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(field.size() + 1)));
    }
    return 0;
}

// The process whose thread debugs `pid` (0 when none).
inline pid_t tracerOf(pid_t pid) {
    const pid_t thread = statusNumber(pid, "TracerPid");
    return thread != 0 ? statusNumber(thread, "Tgid") : 0;
}

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Ends every process of these names in this test's home (none of another home).
inline void endAll(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        for (pid_t pid : platform::findProcesses(name)) ::kill(pid, SIGKILL);
    }
}

}  // namespace wdtest
