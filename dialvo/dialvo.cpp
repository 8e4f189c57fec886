// The dial-up library over NetworkManager: a dial-up entry is a connection
// profile, dialling brings it up, hanging up takes it down again. Everything
// goes through the nmcli program, found on PATH by DialvoLink; the entry editor
// dialogs are those of nm-connection-editor when it is installed.

#include "dialvo/dialvo.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/lumo_deb.h"
#include "dialvo/nm_command.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using dialvo::CommandResult;

// Texts that setError stores for the caller to fetch through DialvoGetErrorString.
constexpr const char* kNotSupported = "Function Not supported ";
constexpr const char* kCantLoad = "Can't Load Library";
constexpr const char* kUnknownError = "Unknown Error";
constexpr const char* kBadParameters = "One or more of the parameters are incorrect.";
constexpr const char* kDialProblem = "There is a problem with the dial-up connection.";
constexpr const char* kCancelled =
    "User clicked either the Work Offline or Cancel button on the Internet connection dialog box.";
constexpr const char* kLineDisconnected = "The line is disconnected";
constexpr const char* kNoBuffer = "Can't allocate buffer";
// DialvoHangUp sleeps 3000 ms after taking the connection down, so a dial that follows at once
// starts on a settled line.
constexpr int kHangUpSettleMs = 3000;

// nmcli's exit codes.
constexpr int kNmInvalidInput = 2;
// Together with kNmInvalidInput, these are the nmcli exit codes that DialvoConnect turns into its
// own results. Any other non-zero exit becomes Unknown Error.
constexpr int kNmActivationFailed = 4;
constexpr int kNmNoSuchObject = 10;

// Entry connection states.
constexpr int kStateConnected = 5;
// entryState returns these three, or 0 when nmcli cannot list the active connections. Callers
// treat 0 as a failure whose message is already stored.
constexpr int kStateDisconnected = 6;
constexpr int kStateOther = 7;

// The library's whole state, held in the single g_state. It holds the tool paths DialvoLink found,
// the last error text, and the entry DialvoConnect brought up, which DialvoHangUp takes down.
struct LibraryState {
    std::string nmcli;   // full path; empty while not linked
    std::string editor;  // nm-connection-editor; empty when missing
    // setError cuts its text to 255 bytes plus the terminator. DialvoGetErrorString hands the text
    // out and then empties it.
    char error[256] = {};
    std::string dialledEntry;  // the entry this library brought up
    // Set only after nmcli has run connection up for an entry. DialvoHangUp does nothing while
    // this is false, so a connection found already up is not taken down by this library.
    bool dialled = false;
};

LibraryState g_state;

// The module's own trace object, built on first use rather than at load time:
// the library is loaded before the program has chosen its home folder, where
// the trace configuration lives.
void ensureTrace() {
    // The lambda runs once, on the first call of any exported function. It creates the trace
    // object only when none exists yet, so an object that is already there is reused.
    static const bool started = [] {
        if (!LumoDebIsCreated()) {
            LumoDebCreate(kLumoDebFromFile);
        }
        gpLumoDeb->SetPrefix("DIALVO :");
        gpLumoDeb->Trace(5, "DIALVO Started...");
        return true;
    }();
    (void)started;
}

void setError(const std::string& text) {
    // snprintf with %s cuts a longer text to fit the buffer and always terminates it. The text is
    // also traced at level 1.
    std::snprintf(g_state.error, sizeof g_state.error, "%s", text.c_str());
    gpLumoDeb->Trace(1, "DialvoSetRdsErrString Error %s", g_state.error);
}

// The system's own message for a failed nmcli run: the first line it wrote to
// its error output, else "Unknown Error <code>".
Zo_Rdas_Ret_Enum failWith(const CommandResult& run) {
    // Skips lines that are empty or only whitespace. Clearing a blank line makes error output with
    // nothing but whitespace end with an empty line, which selects the generic text.
    std::string line;
    std::istringstream lines(run.err);
    while (std::getline(lines, line)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) break;
        line.clear();
    }
    if (!run.started || line.empty()) {
        char text[64];
        // A run that never started is reported as "Unknown Error -1"; a run that exited with 8 and
        // wrote nothing is reported as "Unknown Error 8".
        std::snprintf(text, sizeof text, "%s %d", kUnknownError, run.started ? run.exitCode : -1);
        setError(text);
    } else {
        setError(line);
    }
    // Always FAILED, so callers can return this call's result directly.
    return ZO_RDAS_FAILED;
}

// Linked means DialvoLink found nmcli. The other exported functions, except DialvoGetErrorString,
// check this before doing anything else.
bool linked() { return !g_state.nmcli.empty(); }

Zo_Rdas_Ret_Enum notSupported() {
    setError(kNotSupported);
    // NO_FUNCTION tells an unlinked library or a missing editor apart from a call that ran and
    // failed.
    return ZO_RDAS_NO_FUNCTION;
}

// Runs nmcli by the full path found at link time; every caller checks linked() before calling
// this.
CommandResult nmcli(const std::vector<std::string>& args) {
    return dialvo::runCommand(g_state.nmcli, args);
}

std::vector<std::string> outputLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream stream(out);
    std::string line;
    while (std::getline(stream, line)) {
        // The CR is stripped so output with CRLF line ends splits the same way. Empty lines are
        // dropped, so callers see only records.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// A name must be non-empty and shorter than 256 bytes. Any other name is refused as a bad
// parameter before nmcli runs.
bool validName(const char* name) { return name != nullptr && name[0] != '\0' && std::strlen(name) < 256; }

// Compares byte by byte, ignoring case, so a caller's "Office" finds an active connection named
// "office".
bool equalNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The connection state of an entry: 5 connected, 6 disconnected, 7 anything
// else; 0 when the active connections cannot be listed.
int entryState(const std::string& entry) {
    // -t prints terse, colon-separated fields, which splitTerse takes apart. -f limits the output
    // to the name and state.
    const CommandResult run = nmcli({"-t", "-f", "NAME,STATE", "connection", "show", "--active"});
    if (!run.started || run.exitCode != 0) {
        failWith(run);
        return 0;
    }
    for (const auto& line : outputLines(run.out)) {
        const auto fields = dialvo::splitTerse(line);
        if (fields.size() >= 2 && equalNoCase(fields[0], entry)) {
            // Only nmcli's "activated" counts as connected. An active connection in any other
            // state, such as one still coming up, gives 7.
            return fields[1] == "activated" ? kStateConnected : kStateOther;
        }
    }
    // A name that is not in the active list counts as disconnected, even when no entry has that
    // name.
    return kStateDisconnected;
}

// The "<type>.username" and "<type>.password" settings of a connection type;
// false for types that carry no dial credentials.
bool credentialFields(const std::string& type, std::string& user, std::string& password) {
    // For these three types both settings are named after the type: for example gsm.username and
    // gsm.password.
    if (type == "gsm" || type == "cdma" || type == "pppoe") {
        user = type + ".username";
        password = type + ".password";
        return true;
    }
    if (type == "vpn") {
        user = "vpn.user-name";
        // An empty password field tells callers to read or write only the user name.
        password.clear();
        return true;
    }
    return false;
}

// One setting of an entry (nmcli -g), secrets included when asked.
bool entryValue(const std::string& entry, const std::string& field, bool secrets, std::string& value) {
    std::vector<std::string> args;
    // -s makes nmcli print secrets, which it otherwise hides.
    if (secrets) args.push_back("-s");
    // -g prints only the value of the field, without its name.
    args.insert(args.end(), {"-g", field, "connection", "show", "id", entry});
    const CommandResult run = nmcli(args);
    if (!run.started || run.exitCode != 0) {
        failWith(run);
        return false;
    }
    value = run.out;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return true;
}

}  // namespace

extern "C" {

Zo_Rdas_Ret_Enum DialvoLink(void) {
    ensureTrace();
    // PATH is searched on each call. When nmcli is missing, both paths are cleared, so the library
    // counts as unlinked.
    const auto nm = dialvo::findOnPath("nmcli");
    if (!nm) {
        g_state.nmcli.clear();
        g_state.editor.clear();
        setError(kCantLoad);
        return ZO_RDAS_NO_LIBRARY;
    }
    g_state.nmcli = *nm;
    // The editor is optional. Without it, only DialvoWizardCreateEntry and DialvoEditEntry report
    // that they are not supported.
    g_state.editor = dialvo::findOnPath("nm-connection-editor").value_or(std::string());
    return ZO_RDAS_OK;
}

Zo_Rdas_Ret_Enum DialvoUnLink(void) {
    ensureTrace();
    // Takes down the connection this library dialled before forgetting the tools, including
    // DialvoHangUp's three-second wait.
    if (linked()) DialvoHangUp();
    g_state.nmcli.clear();
    g_state.editor.clear();
    return ZO_RDAS_OK;
}

Zo_Rdas_Ret_Enum DialvoConnect(const char* entryName, Zo_Rds_Dial_Type dialType) {
    ensureTrace();
    if (!linked()) return notSupported();
    if (!validName(entryName)) {
        setError(kBadParameters);
        return ZO_RDAS_FAILED;
    }
    const std::string entry = entryName;
    // Checked first, so an entry that is already up returns OK without dialling and without
    // marking it as dialled.
    const int state = entryState(entry);
    if (state == kStateConnected) return ZO_RDAS_OK;
    if (state != kStateDisconnected) {
        // For state 0, entryState has already stored nmcli's own message through failWith, so only
        // state 7 sets a text here.
        if (state == kStateOther) setError(kDialProblem);
        return ZO_RDAS_FAILED;
    }
    // nmcli itself never prompts here (its input is empty); a secret that is
    // missing is asked for by the desktop's secret agent when one runs, which is
    // the system's own prompt. Both dial types therefore run the same command.
    (void)dialType;
    const CommandResult run = nmcli({"connection", "up", "id", entry});
    if (!run.started) return failWith(run);
    if (run.exitCode != 0) {
        switch (run.exitCode) {
        case kNmInvalidInput:
        case kNmNoSuchObject:
            setError(kBadParameters);
            return ZO_RDAS_FAILED;
        case kNmActivationFailed:
            // An activation that failed and whose error output contains "cancel" is reported as
            // cancelled. Any other exit 4 counts as a dial problem.
            if (run.err.find("cancel") != std::string::npos) {
                setError(kCancelled);
                return ZO_RDAS_CANCELLED;
            }
            setError(kDialProblem);
            return ZO_RDAS_FAILED;
        default:
            setError(kUnknownError);
            return ZO_RDAS_FAILED;
        }
    }
    // Recorded before the second check, so DialvoHangUp can still take the entry down even when it
    // does not yet show as activated.
    g_state.dialledEntry = entry;
    g_state.dialled = true;
    const int after = entryState(entry);
    if (after == kStateConnected) return ZO_RDAS_OK;
    // When the state cannot be read at all, the entry is no longer counted as dialled. With state
    // 7 it stays counted, and FAILED is returned.
    if (after == 0) g_state.dialled = false;
    return ZO_RDAS_FAILED;
}

Zo_Rdas_Ret_Enum DialvoConnectAndGetAddress(const char* entryName, char* address, uint32_t addressSize,
                                            Zo_Rds_Dial_Type dialType) {
    ensureTrace();
    // The address is emptied first, so a caller gets an empty text whenever the call fails after
    // this point.
    if (address != nullptr && addressSize > 0) address[0] = '\0';
    const Zo_Rdas_Ret_Enum connected = DialvoConnect(entryName, dialType);
    // NO_FUNCTION is passed through, so the caller can tell an unlinked library from a failed
    // dial. Every other failure, a cancel included, becomes FAILED.
    if (connected == ZO_RDAS_NO_FUNCTION) return connected;
    if (connected != ZO_RDAS_OK) return ZO_RDAS_FAILED;
    return DialvoGetServerIp(entryName, address, addressSize) == ZO_RDAS_OK ? ZO_RDAS_OK : ZO_RDAS_FAILED;
}

Zo_Rdas_Ret_Enum DialvoHangUp(void) {
    ensureTrace();
    if (!linked()) return notSupported();
    if (!g_state.dialled) return ZO_RDAS_OK;
    // The dialled state is cleared and the wait is taken before the result is checked, so a
    // hang-up that fails still forgets the entry.
    const CommandResult run = nmcli({"connection", "down", "id", g_state.dialledEntry});
    g_state.dialled = false;
    g_state.dialledEntry.clear();
    // Give the line time to settle before anyone dials again.
    std::this_thread::sleep_for(std::chrono::milliseconds(kHangUpSettleMs));
    if (!run.started || run.exitCode != 0) {
        setError(kUnknownError);
        return ZO_RDAS_FAILED;
    }
    return ZO_RDAS_OK;
}

Zo_Rdas_Ret_Enum DialvoEnumEntries(_ZoRsd_Entry_Name* entries, uint32_t entriesBytes, uint32_t* count) {
    ensureTrace();
    if (!linked()) return notSupported();
    if (count == nullptr) {
        setError(kBadParameters);
        return ZO_RDAS_FAILED;
    }
    // Lists the names of all saved connection profiles, not only dial-up ones.
    const CommandResult run = nmcli({"-t", "-f", "NAME", "connection", "show"});
    if (!run.started || run.exitCode != 0) return failWith(run);
    std::vector<std::string> names;
    // A failed allocation while collecting the names is reported as "Can't allocate buffer"
    // instead of being thrown to the caller.
    try {
        for (const auto& line : outputLines(run.out)) {
            const auto fields = dialvo::splitTerse(line);
            if (!fields.empty() && !fields[0].empty()) names.push_back(fields[0]);
        }
    } catch (const std::bad_alloc&) {
        setError(kNoBuffer);
        return ZO_RDAS_FAILED;
    }
    // A null array asks only for the count, so the caller can allocate that many entries and call
    // again.
    if (entries == nullptr) {
        *count = static_cast<uint32_t>(names.size());
        return ZO_RDAS_OK;
    }
    // Room is counted in whole entries: bytes for three and a half entries hold three. Names
    // beyond that are dropped, and count reports how many were written.
    const std::size_t room = entriesBytes / sizeof(_ZoRsd_Entry_Name);
    const std::size_t n = std::min(room, names.size());
    for (std::size_t i = 0; i < n; ++i) {
        std::memset(entries[i].szEntryName, 0, sizeof entries[i].szEntryName);
        // Each name is cut to its field and ends with a terminator.
        fixed_text::Write(entries[i].szEntryName, sizeof entries[i].szEntryName, names[i]);
    }
    *count = static_cast<uint32_t>(n);
    return ZO_RDAS_OK;
}

Zo_Rdas_Ret_Enum DialvoGetEntryDialParam(const char* entryName, _Dialvo_Dial_Params* params) {
    ensureTrace();
    if (!linked()) return notSupported();
    if (!validName(entryName) || params == nullptr) {
        setError(kBadParameters);
        return ZO_RDAS_FAILED;
    }
    // Zeroed first, so fields left unfilled read as empty, such as the user and password of a type
    // without credentials.
    std::memset(params, 0, sizeof *params);
    std::string type;
    if (!entryValue(entryName, "connection.type", false, type)) return ZO_RDAS_FAILED;
    // The connection type, for example gsm or vpn, is written into the domain field.
    fixed_text::Write(params->szDomain, sizeof params->szDomain, type);
    std::string userField;
    std::string passwordField;
    // A type without dial credentials returns OK with only the domain field filled.
    if (!credentialFields(type, userField, passwordField)) return ZO_RDAS_OK;
    std::string user;
    if (!entryValue(entryName, userField, false, user)) return ZO_RDAS_FAILED;
    // A text longer than its field is cut between letters.
    fixed_text::Write(params->szUserName, ansi_text::CutText(user, sizeof params->szUserName - 1));
    if (!passwordField.empty()) {
        // Only a password the system keeps is shown; one asked for at each dial
        // reads back empty.
        std::string password;
        // A failed password read does not fail the call: the field stays empty, though failWith
        // has already stored nmcli's message.
        if (entryValue(entryName, passwordField, true, password)) {
            fixed_text::Write(params->szPassword, ansi_text::CutText(password, sizeof params->szPassword - 1));
        }
    }
    return ZO_RDAS_OK;
}

Zo_Rdas_Ret_Enum DialvoSetEntryDialParam(const char* entryName, const _Dialvo_Dial_Params* params) {
    ensureTrace();
    if (!linked()) return notSupported();
    if (!validName(entryName) || params == nullptr) {
        setError(kBadParameters);
        return ZO_RDAS_FAILED;
    }
    std::string type;
    if (!entryValue(entryName, "connection.type", false, type)) return ZO_RDAS_FAILED;
    std::string userField;
    std::string passwordField;
    // Only types that carry credentials can be written; any other type is refused as a bad
    // parameter.
    if (!credentialFields(type, userField, passwordField)) {
        setError(kBadParameters);
        return ZO_RDAS_FAILED;
    }
    // Read stops at 255 bytes, even when the caller's field has no terminator within them.
    const std::string user = fixed_text::Read(params->szUserName, 255);
    const std::string password = fixed_text::Read(params->szPassword, 255);
    std::vector<std::string> args = {"connection", "modify", "id", entryName, userField, user};
    // A vpn entry has no password field here, so only its user name is written.
    if (!passwordField.empty()) {
        args.push_back(passwordField);
        args.push_back(password);
    }
    const CommandResult run = nmcli(args);
    if (!run.started || run.exitCode != 0) return failWith(run);
    return ZO_RDAS_OK;
}

Zo_Rdas_Ret_Enum DialvoWizardCreateEntry(void) {
    ensureTrace();
    if (!linked() || g_state.editor.empty()) return notSupported();
    // --create makes the editor open its dialog for a new connection. A non-zero exit or a failed
    // start is reported like any nmcli failure.
    const CommandResult run = dialvo::runCommand(g_state.editor, {"--create"});
    if (!run.started || run.exitCode != 0) return failWith(run);
    return ZO_RDAS_OK;
}

Zo_Rdas_Ret_Enum DialvoEditEntry(const char* entryName) {
    ensureTrace();
    if (!linked() || g_state.editor.empty()) return notSupported();
    if (!validName(entryName)) {
        setError(kBadParameters);
        return ZO_RDAS_FAILED;
    }
    std::string uuid;
    // The editor is given the entry's uuid, which is looked up first by the entry's name.
    if (!entryValue(entryName, "connection.uuid", false, uuid)) return ZO_RDAS_FAILED;
    const CommandResult run = dialvo::runCommand(g_state.editor, {"--edit=" + uuid});
    if (!run.started || run.exitCode != 0) return failWith(run);
    return ZO_RDAS_OK;
}

Zo_Rdas_Ret_Enum DialvoDeleteEntry(const char* entryName) {
    ensureTrace();
    if (!linked()) return notSupported();
    if (!validName(entryName)) {
        setError(kBadParameters);
        return ZO_RDAS_FAILED;
    }
    const CommandResult run = nmcli({"connection", "delete", "id", entryName});
    if (!run.started || run.exitCode != 0) return failWith(run);
    return ZO_RDAS_OK;
}

Zo_Rdas_Ret_Enum DialvoRenameEntry(const char* oldName, const char* newName) {
    ensureTrace();
    if (!linked()) return notSupported();
    if (!validName(oldName) || !validName(newName)) {
        setError(kBadParameters);
        return ZO_RDAS_FAILED;
    }
    // Renaming sets connection.id, the name that every other call uses to find the entry.
    const CommandResult run = nmcli({"connection", "modify", "id", oldName, "connection.id", newName});
    if (!run.started || run.exitCode != 0) return failWith(run);
    return ZO_RDAS_OK;
}

Zo_Rdas_Ret_Enum DialvoGetServerIp(const char* entryName, char* address, uint32_t addressSize) {
    ensureTrace();
    if (!linked()) return notSupported();
    if (!validName(entryName) || address == nullptr || addressSize == 0) {
        setError(kBadParameters);
        return ZO_RDAS_FAILED;
    }
    const int state = entryState(entryName);
    // For state 0, nmcli's message is already stored, so none is set here.
    if (state == 0) return ZO_RDAS_FAILED;
    if (state != kStateConnected) {
        setError(kLineDisconnected);
        return ZO_RDAS_FAILED;
    }
    // The far end of a point-to-point link is the gateway of its IPv4 settings.
    std::string gateway;
    // IP4.GATEWAY exists only while the link is up, which is why the state is checked first.
    if (!entryValue(entryName, "IP4.GATEWAY", false, gateway)) return ZO_RDAS_FAILED;
    if (gateway.empty()) {
        setError(kUnknownError);
        return ZO_RDAS_FAILED;
    }
    // Cut to addressSize minus one byte and terminated.
    fixed_text::Write(address, addressSize, gateway);
    return ZO_RDAS_OK;
}

Zo_Rdas_Ret_Enum DialvoGetEntryProperties(const char* entryName, char* properties, uint32_t size) {
    ensureTrace();
    if (!linked()) return notSupported();
    if (!validName(entryName) || properties == nullptr || size == 0) {
        setError(kBadParameters);
        return ZO_RDAS_FAILED;
    }
    // Prints the whole profile in terse form, one "setting:value" line each; the text is cut to
    // the caller's size.
    const CommandResult run = nmcli({"-t", "connection", "show", "id", entryName});
    if (!run.started || run.exitCode != 0) return failWith(run);
    fixed_text::Write(properties, size, run.out);
    return ZO_RDAS_OK;
}

Zo_Rdas_Ret_Enum DialvoSetEntryProperties(const char* entryName, const char* properties) {
    ensureTrace();
    if (!linked()) return notSupported();
    if (!validName(entryName) || properties == nullptr) {
        setError(kBadParameters);
        return ZO_RDAS_FAILED;
    }
    std::vector<std::string> args = {"connection", "modify", "id", entryName};
    // Takes the same form back. Each line is split at its first colon, so a value may contain
    // colons. A line with no colon, or one that starts with a colon, rejects the whole text before
    // anything is changed.
    for (const auto& line : outputLines(properties)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            setError(kBadParameters);
            return ZO_RDAS_FAILED;
        }
        args.push_back(line.substr(0, colon));
        args.push_back(line.substr(colon + 1));
    }
    // With only the four base arguments there was nothing to change, so OK is returned without
    // running nmcli.
    if (args.size() == 4) return ZO_RDAS_OK;
    const CommandResult run = nmcli(args);
    if (!run.started || run.exitCode != 0) return failWith(run);
    return ZO_RDAS_OK;
}

Zo_Rdas_Ret_Enum DialvoGetErrorString(char* text, uint32_t size) {
    ensureTrace();
    // Hands out the last error and then clears it, so a second call gives an empty text. This
    // works even while the library is not linked.
    fixed_text::Write(text, size, g_state.error);
    g_state.error[0] = '\0';
    return ZO_RDAS_OK;
}

}  // extern "C"
