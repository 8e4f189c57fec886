/*
 * Drives a serial line through an INI-style modem script: set-up ("Init Commands"), dialling or
 * answering ("Connect Commands") and hang-up ("Disconnect Commands"), then hands the line's bytes
 * to the link once a call is up. Each script step is sent by runStep or SendVoiceCommand and
 * recorded in m_step. The owner polls TimeToRead, which calls readAnswers while m_FuncWaitRead
 * names a wait; a matched answer or an elapsed pause lets stepFinished bump m_index and re-enter
 * the phase's Process*Command. m_Target holds the state asked for, m_ModemConnected the state
 * reached, and m_phase (1 set-up, 4 connect, 5 hang-up) decides how a failed step is reported.
 * When a telephony line is named, the calls that place, answer, listen for or end a call go to the
 * CTAPIConnection instead, and outcomes reach the owner window through posted messages.
 */
#include "trennick/serial/modem_transport.h"

#include "platform/folders.h"
#include "platform/ini_file.h"
#include "trennick/link/comms_settings_record.h"
#include "trennick/link/link_trace.h"
#include "trennick/serial/tapi_connection.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

namespace trennick {

namespace {

// Sentinel that readScript returns for a key the script lacks; callers compare against it and
// mostly turn it into an empty string, so a script value spelled exactly like it also reads as
// absent.
constexpr const char* kMissing = "???";

// A script's time-out (whole seconds) as milliseconds; 0 for none. The script
// is a file the user may edit: a time longer than the tick counter can compare
// (about 24 days) is kept to that, so it never reads as already passed.
DWORD scriptTimeoutMs(const std::string& text) {
    if (text == kMissing) return 0;
    // strtol reads only the leading digits: "15" and "15s" both give 15 seconds, and text with no
    // number gives 0, which means no time-out.
    const long seconds = std::strtol(text.c_str(), nullptr, 10);
    if (seconds <= 0) return 0;
    // 2147483 seconds is the most whose milliseconds still fit a signed 32-bit difference, the
    // test readAnswers uses to compare a deadline with the tick count.
    constexpr long kMaxSeconds = 0x7FFFFFFF / 1000;
    return static_cast<DWORD>(std::min(seconds, kMaxSeconds)) * 1000;
}
// Size of m_receive; each place that fills the buffer keeps m_fill at most one below it.
constexpr DWORD kReceiveBytes = 1024000;
// Cap on m_answers: once the text grows past it, readAnswers drops the oldest part and keeps the
// newest 4096 bytes.
constexpr std::size_t kAnswerLimit = 8192;

// Answers that end a call attempt whatever the script expects, with the reason
// the owner window shows.
struct FinalWord {
    const char* text;
    WPARAM reason;
};
// Checked only while a connect step waits, after the script's own busy text and before its error
// and success texts.
constexpr FinalWord kConnectFailures[] = {
    {"BUSY", kStrCallBusy},
    {"NO ANSWER", kStrCallNoAnswer},
    {"NO DIALTONE", kStrCallNoDialTone},
    {"NO DIAL TONE", kStrCallNoDialTone},
    {"NO CARRIER", kStrCallUnknown},
};

// Case-insensitive search of text for what; an empty what never matches, so a step field cleared
// because the script lacks it can never end a step.
bool contains(const std::string& text, const std::string& what) {
    return !what.empty() && CCommon::FindStringNoCase(what, text) >= 0;
}

// Script key of each voice command, indexed by the command number SendVoiceCommand receives; its
// bounds check admits numbers from 0 up to VC_OnHook.
const char* kVoiceKeys[] = {"SetSpeaker", "SetHandset", "DTMF", "Volume", "OffHook", "VoiceDial", "Answer", "OnHook"};

}  // namespace

// Only stores the settings and sizes the receive buffer; the telephony connection is made later,
// in attached().
ModemTransport::ModemTransport(const LinkServices& services, bool withTapi)
    : SerialTransport(services), m_withTapi(withTapi), m_receive(kReceiveBytes) {}

void ModemTransport::attached() {
    // The telephony line reads the link's clock from the start.
    if (m_withTapi) m_tapi = std::make_unique<CTAPIConnection>(*this);
}

// The telephony connection is released first, then the serial port is closed.
ModemTransport::~ModemTransport() {
    m_tapi.reset();
    WinUnSetupComm();
}

// The telephony connection, when there is one, gets the same settings at once, so both work from
// one copy.
void ModemTransport::SetModemLineSettings(const ModemLineSettings& settings) {
    m_line = settings;
    if (m_tapi) m_tapi->SetCommsSettings(m_line);
}

// A name with a '/' is taken as a full path; any other name is looked up under the program folder,
// e.g. "mymodem.ini" becomes <program folder>/modems/mymodem.ini.
std::string ModemTransport::ScriptPath() const {
    // A line that names no script drives a plain modem: the shipped script of
    // a Hayes-compatible one sets it up, listens and answers.
    const std::string name = m_line.ModemFile.empty() ? std::string(kStandardModemScript) : m_line.ModemFile;
    if (name.find('/') != std::string::npos) return name;
    return (platform::programFolder() / "modems" / name).string();
}

// The file is read again on each call, so a script edited while the line is in use takes effect at
// the next lookup.
std::string ModemTransport::readScript(const char* section, const std::string& key) const {
    const std::string path = ScriptPath();
    if (path.empty()) return kMissing;
    return platform::iniReadValue(path, section, key).value_or(kMissing);
}

bool ModemTransport::scriptHas(const char* section, const std::string& key) const {
    return readScript(section, key) != kMissing;
}

// Turns script notation into the bytes sent: '|' becomes a carriage return, '^' plus a letter or
// sign a control character, and each '~' adds 1000 ms to pauseMs and sends nothing. For example
// "ATZ|~~" gives "ATZ\r" and adds 2000 ms. A '^' at the end, or before any other character, is
// sent as it is. pauseMs is only added to, never reset here.
std::string ModemTransport::TranslateCommand(const std::string& text, DWORD& pauseMs) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '|') {
            out.push_back('\r');
        } else if (c == '^' && i + 1 < text.size() && text[i + 1] >= 'A' && text[i + 1] <= 'z') {
            // A letter names its control character in either case ("^m" and
            // "^M" are both a carriage return); the signs between Z and a keep
            // their own codes less 64 ("^[" is escape).
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            // "^m" is upper-cased to 'M', 77 - 64 = 13; "^[" is 91 - 64 = 27.
            out.push_back(static_cast<char>(std::isalpha(next) ? (std::toupper(next) - 64) : (next - 64)));
            ++i;
        } else if (c == '~') {
            pauseMs += 1000;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Everything from the placeholder on is replaced by prefix, number and a '|', so text after
// %PhoneNumber% is not sent: "ATDT%PhoneNumber%" with prefix "9," and number "123" gives
// "ATDT9,123|", whose '|' TranslateCommand makes a carriage return. Without a placeholder or a
// number the command comes back unchanged.
std::string ModemTransport::InsertPhoneNumber(const std::string& command, const std::string& prefix,
                                                const std::string& number) {
    const auto at = command.find("%PhoneNumber%");
    if (at == std::string::npos || number.empty()) return command;
    return command.substr(0, at) + prefix + number + "|";
}

void ModemTransport::sendText(const std::string& text) {
    // A command that translated to nothing (e.g. one made only of '~' pauses) writes nothing to
    // the port.
    if (text.empty()) return;
    WinWrite(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), TRUE, 1);
}

// Sends one script step: the command under key in section, with the number filled in, and records
// in m_step what ends it. Returns Missing with nothing sent when the key is absent, Waiting when
// an answer or a pause must pass first, and Done when the caller can go straight on to the next
// key.
ModemTransport::StepResult ModemTransport::runStep(const char* section, const char* successSection,
                                                       const char* errorSection, const char* timeoutSection,
                                                       const std::string& key, const char* busyKey,
                                                       const std::string& number) {
    std::string text = readScript(section, key);
    if (text == kMissing) return StepResult::Missing;
    if (!number.empty()) text = InsertPhoneNumber(text, m_line.Outsidelineprefix, number);
    Step step;
    step.success = readScript(successSection, key);
    if (step.success == kMissing) step.success.clear();
    // A success text with ",1" means the modem echoes the command: "OK,1" awaits "OK" and sets
    // echo, so readAnswers matches only behind the echo. Only the first ",1" counts, and
    // everything from it on is cut.
    if (const auto comma = step.success.find(",1"); comma != std::string::npos) {
        step.success.resize(comma);
        step.echo = true;
    }
    step.error = errorSection ? readScript(errorSection, key) : kMissing;
    if (step.error == kMissing) step.error.clear();
    // The busy text is read from the error section under its own key; only the connect script
    // passes one.
    if (busyKey) {
        step.busy = readScript(errorSection, busyKey);
        if (step.busy == kMissing) step.busy.clear();
    }
    const DWORD timeoutMs = scriptTimeoutMs(readScript(timeoutSection, key));
    if (timeoutMs > 0) {
        step.hasDeadline = true;
        step.deadline = now() + timeoutMs;
    } else {
        // With no time-out (missing, zero or not a number) no answer is awaited at all, so a step
        // cannot wait for ever for one.
        step.success.clear();
    }
    step.text = TranslateCommand(text, step.pauseMs);
    // Old answers are cleared before sending, so a reply to an earlier step cannot end this one.
    m_answers.clear();
    m_afterConnect.clear();
    sendText(step.text);
    step.startMs = now();
    m_step = step;
    linkTrace(5, "CModemConnection step %s %s", section, key.c_str());
    // A step with only a pause still waits: readAnswers ends it once pauseMs has passed since
    // startMs.
    return (!m_step.success.empty() || m_step.pauseMs > 0) ? StepResult::Waiting : StepResult::Done;
}

// Sets the line's kind and the modem's abilities from the script's [Modem] section; all flags are
// reset first, so a script edited to drop an ability also drops its flag. Types "SVD" and "DSVD"
// must match whole, in any case, while "Serial Cable", "Local Dummy Modem" and "TCP/IP" need only
// begin the value, so "Serial Cable 2" is a cable; any other type reads each ability from its own
// key.
void ModemTransport::readModemSection() {
    const std::string type = readScript("Modem", "Type");
    m_DSVD = m_SVD = m_Voice = m_SpkPhone = m_WDHSC = m_SVCS = false;
    m_lineKind = m_line.DirectLine ? LINE_DIRECT : LINE_MODEM;
    // An ability is on when its key is present and reads as a nonzero whole number: "1" is on,
    // while "0", "yes" and a missing key are off.
    auto flag = [this](const char* key) {
        const std::string v = readScript("Modem", key);
        return v != kMissing && std::strtol(v.c_str(), nullptr, 10) != 0;
    };
    if (CCommon::FindStringNoCase("SVD", type) == 0 && type.size() == 3) {
        m_SVD = m_Voice = m_SpkPhone = true;
    } else if (CCommon::FindStringNoCase("DSVD", type) == 0 && type.size() == 4) {
        m_DSVD = true;
    } else if (CCommon::FindStringNoCase("Serial Cable", type) == 0) {
        m_lineKind = LINE_SERIAL_CABLE;
    } else if (CCommon::FindStringNoCase("Local Dummy Modem", type) == 0) {
        m_lineKind = LINE_DUMMY;
    } else if (CCommon::FindStringNoCase("TCP/IP", type) == 0) {
        m_lineKind = LINE_TCPIP;
    } else {
        m_DSVD = flag("DSVD");
        m_SVD = flag("SVD");
        m_Voice = flag("Voice");
        m_SpkPhone = flag("SpkPhone");
        m_WDHSC = flag("WDHSC");
        m_SVCS = flag("SVCS");
    }
    if (m_SpkPhone) {
        auto number = [this](const char* key, double fallback) {
            const std::string v = readScript("SpeakerPhone Volume Settings", key);
            // A value that is present but not a number reads as 0, not as the fallback.
            return v == kMissing ? fallback : std::strtod(v.c_str(), nullptr);
        };
        m_minMic = number("MinMicGain", 0);
        m_defMic = number("DefMicGain", 2);
        m_maxMic = number("MaxMicGain", 3);
        m_incMic = number("IncMicGain", 1);
        m_maxSpk = number("MaxSpkrAtten", 16);
        m_defSpk = number("DefSpkrAtten", 10);
        m_minSpk = number("MinSpkrAtten", 0);
        m_incSpk = number("IncSpkrAtten", 1);
        // The current levels start again at the defaults each time the section is read.
        m_curMic = m_defMic;
        m_curSpk = m_defSpk;
    }
}

// Prepares the line for the current m_Target and starts the set-up script at Command1; the script
// then goes on through TimeToRead. Returns WinSetupComm's error when the port will not open, and 0
// otherwise, also when a telephony line makes the script needless.
LONG ModemTransport::InitModem() {
    linkTrace(3, "> InitModem() Starts.");
    if (m_tapi && !m_line.TapiLine.empty()) return 0;
    // The section is read only for a line that is down; m_initialising, set meanwhile, makes
    // IsUnavailable true and keeps SetNotConnectedEx from closing the port.
    if (m_ModemConnected == CS_NOTCONNECTED) {
        m_initialising = true;
        readModemSection();
    }
    if (m_lineKind == LINE_DUMMY) {
        m_ModemConnected = CS_CONNECTED;
        m_FuncWaitRead = MW_DUMMYCONNECT;
        // The dummy line runs no script: it loops its own bytes back, and SetLoopBack gets 28800 /
        // 8 = 3600, the same figure GetBytesPerSecond then returns.
        m_line.Rate = 28800;
        SetLoopBack(true, m_line.Rate / 8);
        link().ResetLinkState();
        m_initialising = false;
        linkTrace(3, "> Set Dummy Modem.");
        linkTrace(3, "> InitModem() Ends (dummy modem set).");
        return 0;
    }
    // An already open port is used as it is; only a closed one is opened with the line's settings.
    if (!IsPortOpen()) {
        linkTrace(3, "> Calling WinSetupComm().");
        const LONG r = WinSetupComm(m_line.PortName.c_str(), m_line.BaudRate, m_line.ByteSize, m_line.Parity,
                                    m_line.StopBits, m_lineKind == LINE_MODEM);
        linkTrace(3, "> Called WinSetupComm().");
        if (r != 0) {
            m_initialising = false;
            m_ModemConnected = CS_NOTCONNECTED;
            linkTrace(3, "- m_ModemConnected = CS_NOTCONNECTED");
            linkTrace(3, "> InitModem() Ends (failure).");
            return r;
        }
    }
    m_initialising = false;
    m_phase = 1;
    m_index = 1;
    ProcessInitCommand();
    linkTrace(3, "> InitModem() Ends (OK).");
    return 0;
}

// An init step whose answer the script names under the step's own key
// ("<key>Success", "<key>TimeOut" in seconds): the step awaits that answer
// until the time-out, or nothing when either is missing or the time is none.
void ModemTransport::awaitInitAnswerUnder(const std::string& key) {
    m_step.success = readScript("Init Commands Success", key + "Success");
    const DWORD timeoutMs = scriptTimeoutMs(readScript("Init Commands TimeOut", key + "TimeOut"));
    if (m_step.success == kMissing || timeoutMs == 0) {
        m_step.success.clear();
    } else {
        m_step.hasDeadline = true;
        m_step.deadline = now() + timeoutMs;
    }
}

// Runs the set-up script from Command<m_index> until a step must wait (stepFinished re-enters with
// the next index) or a key is missing. Then, when the target is listening or a data call, it may
// add the SpeakerOff step and the UseSVD step, and finally picks up a call being answered, starts
// listening, enters voice mode, or dials through the connect script.
LONG ModemTransport::ProcessInitCommand() {
    linkTrace(5, "> ProcessInitCommand() Starts.");
    const bool voice = m_Target == CS_VOICE;
    const char* list = voice ? "Init Voice Commands" : "Init Commands";
    const char* success = voice ? "Init Voice Commands Success" : "Init Commands Success";
    const char* error = voice ? "Init Voice Commands Error" : "Voice Commands Error";
    const char* timeout = voice ? "Init Voice Commands TimeOut" : "Init Commands TimeOut";
    m_phase = 1;
    for (;;) {
        char key[16];
        std::snprintf(key, sizeof key, "Command%d", m_index);
        const StepResult r = runStep(list, success, error, timeout, key, nullptr, {});
        if (r == StepResult::Waiting) {
            m_FuncWaitRead = MW_INIT;
            linkTrace(5, "> ProcessInitCommand() Ends (OK).");
            return 0;
        }
        if (r == StepResult::Missing) break;
        ++m_index;
    }
    const bool dataTarget = m_Target == CS_LISTENING || m_Target == CS_CONNECTED || m_Target == CS_CONNECTING;
    // m_index tells the extra steps apart: SpeakerOff sets it to 100 and stepFinished re-enters
    // with 101; the loop first looks up Command101, then 101 fails the < 100 test, so SpeakerOff
    // is not sent twice, but passes the <= 199 test for UseSVD, which leaves 201, past both.
    if (dataTarget && m_index < 100 && m_line.SpeakerOff && scriptHas("Init Commands", "SpeakerOff")) {
        m_index = 100;
        if (runStep("Init Commands", "Init Commands Success", nullptr, "Init Commands TimeOut", "SpeakerOff", nullptr,
                    {}) == StepResult::Waiting) {
            // The awaited answer becomes the one named "SpeakerOffSuccess", with its own time-out,
            // replacing what runStep read.
            awaitInitAnswerUnder("SpeakerOff");
        }
        m_FuncWaitRead = MW_INIT;
        linkTrace(5, "> ProcessInitCommand() Ends (disabling speaker).");
        // A step with nothing to wait for re-enters at once with m_index still 100, which the <
        // 100 test also excludes.
        if (m_step.success.empty() && m_step.pauseMs == 0) return ProcessInitCommand();
        return 0;
    }
    if (dataTarget && m_index <= 199 && m_line.UseSVD && scriptHas("Init Commands", "UseSVD")) {
        m_index = 200;
        runStep("Init Commands", "Init Commands Success", nullptr, "Init Commands TimeOut", "UseSVD", nullptr, {});
        // Unlike SpeakerOff, the awaited answer is always taken from the UseSVD-named keys,
        // whatever runStep returned.
        awaitInitAnswerUnder("UseSVD");
        m_FuncWaitRead = MW_INIT;
        if (m_step.success.empty() && m_step.pauseMs == 0) return ProcessInitCommand();
        return 0;
    }
    // A call being answered when set-up ends goes on in the connect script: from Command1 for an
    // outgoing call, else from Command10, where pickUp also starts.
    if (m_ModemConnected == CS_ANSWERING) {
        linkTrace(3, "> Pickup Call.");
        m_index = m_outgoing ? 1 : 10;
        m_outgoing = false;
        ProcessConnectCommand();
        linkTrace(5, "> ProcessInitCommand() Ends (now connected).");
        return 0;
    }
    // Set up and in command mode, with no call yet.
    m_ModemConnected = CS_LOCAL;
    linkTrace(3, "- m_ModemConnected = CS_LOCAL");
    if (m_Target == CS_LISTENING) {
        linkTrace(3, "> StartListening().");
        startListening();
        linkTrace(5, "> ProcessInitCommand() Ends (now listening).");
    } else if (m_Target == CS_VOICE) {
        // The owner is given the default microphone and speaker levels before voice mode starts.
        SendCommMessage(43, GetDefaultMicLevel());
        SendCommMessage(44, GetDefaultSpeakerLevel());
        SendCommMessage(45, 0);
        SendCommMessage(41, 0);
        const std::string ring = readScript("Voice Commands TimeOut", "Ring");
        // A missing ring time-out means 30000 ms; one that is present but zero or not a number
        // means 0.
        m_ringDeadline = now() + (ring == kMissing ? 30000 : scriptTimeoutMs(ring));
        const char* names[4] = {"Ring", "Busy", "NoDialTone", "NoCarrier"};
        for (int i = 0; i < 4; ++i) {
            // The modem's texts for these four events, left empty where the script has none.
            m_voiceResponses[i] = readScript("Voice Commands Response", names[i]);
            if (m_voiceResponses[i] == kMissing) m_voiceResponses[i].clear();
        }
        m_ModemConnected = CS_VOICE;
        linkTrace(3, "- m_ModemConnected = CS_VOICE");
        m_FuncWaitRead = MW_VOICEMODE;
        SendVoiceCommand(VC_SetHandset);
        linkTrace(5, "> ProcessInitCommand() Ends (now in voicemode).");
    } else {
        // Any other target is a data call placed by this end, so the connect script runs from
        // Command1.
        m_phase = 4;
        m_index = 1;
        ProcessConnectCommand();
    }
    return 0;
}

// Runs connect steps from Command<m_index>, filling m_dialText into each command that has the
// placeholder and watching for the script's busy text. When a key is missing the call counts as
// up, so a line whose script has no connect commands connects at once. A script with Command1 to 3
// for dialling and Command10 to 12 for answering dials with 1 to 3 and stops at the missing
// Command4.
LONG ModemTransport::ProcessConnectCommand() {
    m_Target = CS_CONNECTED;
    linkTrace(3, "- m_Command.Target = CS_CONNECTED");
    SendCommMessage(56, 0);
    m_phase = 4;
    for (;;) {
        char key[16];
        std::snprintf(key, sizeof key, "Command%d", m_index);
        const StepResult r = runStep("Connect Commands", "Connect Commands Success", "Connect Commands Error",
                                     "Connect Commands TimeOut", key, "Busy", m_dialText);
        if (r == StepResult::Waiting) {
            m_FuncWaitRead = MW_CONNECT;
            return 0;
        }
        if (r == StepResult::Missing) break;
        ++m_index;
    }
    connectedNow();
    return 0;
}

void ModemTransport::connectedNow() {
    m_ModemConnected = CS_CONNECTED;
    linkTrace(3, "- m_ModemConnected = CS_CONNECTED");
    m_FuncWaitRead = MW_DONTWAIT;
    m_index = 1;
    m_Ringing = false;
    // Bytes that arrived behind the CONNECT line become the start of the link's data, cut to the
    // buffer's size; m_fill is set, not added to, so anything held before is dropped.
    m_fill = static_cast<DWORD>(std::min<std::size_t>(m_afterConnect.size(), kReceiveBytes - 1));
    std::memcpy(m_receive.data(), m_afterConnect.data(), m_fill);
    m_afterConnect.clear();
    if (m_tapi && !m_line.TapiLine.empty()) {
        m_tapi->LogConnection(true);
    } else {
        linkTrace(3, "ModemTransport::LogConnection %s",
                  ("*** Connect    on: " + CCommon::GetDateTimeStamp(false)).c_str());
    }
    // Makes SetNotConnectedEx write the matching disconnect line, once.
    m_connectedBanner = true;
    lineCameUp();
}

// m_cameUp lets the next TimeToRead return -3 once, the sign that the call just came up.
void ModemTransport::lineCameUp() {
    link().ResetLinkState();
    m_cameUp = true;
    post(kMsgLinkUp, 0, 0);
}

// Runs the hang-up script from Command<m_index> on an open port that is not looped back, then
// closes the port and decides what follows: a speakerphone call is reported done, a line that
// listened listens again, and any other line stays down. Callers set m_index first:
// SetNotConnectedEx to 1, stepFailed to 200.
LONG ModemTransport::ProcessDisconnectCommand() {
    m_phase = 5;
    if (IsPortOpen() && !LoopBack()) {
        for (;;) {
            char key[16];
            std::snprintf(key, sizeof key, "Command%d", m_index);
            const StepResult r = runStep("Disconnect Commands", "Disconnect Commands Success",
                                         "Disconnect Commands Error", "Disconnect Commands TimeOut", key, nullptr, {});
            if (r == StepResult::Waiting) {
                m_FuncWaitRead = MW_DISCONNECT;
                return 0;
            }
            if (r == StepResult::Missing) break;
            ++m_index;
        }
    }
    WinUnSetupComm();
    SetLoopBack(false, 0);
    m_ModemConnected = CS_NOTCONNECTED;
    // Set by CloseVoice; cleared here so only one report is posted.
    if (m_wasSpeakerphone) {
        m_wasSpeakerphone = false;
        m_FuncWaitRead = MW_DONTWAIT;
        m_Target = CS_NOTCONNECTED;
        linkTrace(3, "because ProcessDisconnectCommand() called (WasSP).");
        post(kMsgCommand, kCmdSpeakerCallDone, 0);
    } else if (m_WasListening) {
        m_FuncWaitRead = MW_DONTWAIT;
        // Listening again goes through SetListenOn, which reopens the port and runs the set-up
        // script.
        SetListenOn(0);
    } else {
        m_FuncWaitRead = MW_DONTWAIT;
        m_Target = CS_NOTCONNECTED;
        linkTrace(3, "because ProcessDisconnectCommand() called.\n");
    }
    return 0;
}

// Reads the modem section as a side effect, so m_lineKind and the ability flags are current when
// SetListenOn goes on to InitModem.
bool ModemTransport::scriptCanListen() {
    readModemSection();
    // The dummy modem is up at once and needs no ring.
    return m_lineKind == LINE_DUMMY || scriptHas("Listen Commands", "WaitCommand");
}

// Answers a ringing line from the connect script's Command10 on, while a dialled call starts at
// Command1. If Command10 exists, runStep clears the kept bytes before sending it.
LONG ModemTransport::pickUp() {
    m_ModemConnected = CS_ANSWERING;
    m_outgoing = false;
    m_index = 10;
    // A line whose script sends nothing to answer (a cable) is up at once, and
    // what came behind the ring is the caller's first bytes.
    m_afterConnect = m_answers;
    return ProcessConnectCommand();
}

void ModemTransport::startListening() {
    if (!scriptHas("Listen Commands", "WaitCommand")) {
        linkTrace(1, "CModemConnection: the modem script has no WaitCommand; cannot listen");
        m_Target = CS_NOTCONNECTED;
        return;
    }
    // A cable or direct line answers at the first ring; a modem waits for RingsCount rings, and 0
    // counts as 1.
    m_ringsToAnswer = m_lineKind != LINE_MODEM ? 1 : std::max<DWORD>(1, m_line.RingsCount);
    m_ringsHeard = 0;
    m_Ringing = false;
    m_WasListening = true;
    m_ModemConnected = CS_LISTENING;
    m_FuncWaitRead = MW_DETECTCON;
    // Clears the set-up replies so they are not taken for a ring.
    m_answers.clear();
}

// Fills a script's printf-style voice command from args in order: "%%" gives '%', and flags from
// "-+ 0#" and a width may precede d, i, u or x, which take a number, or s, which takes text.
// "VOL=%02d" with 5 gives "VOL=05". Returns nullopt when a conversion has no argument left, meets
// the wrong kind of argument or is none of these; extra arguments are ignored.
std::optional<std::string> formatVoiceCommand(const std::string& format, const std::vector<VoiceArg>& args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out.push_back(format[i]);
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // Width digits stop being taken once five characters, flags included, follow the '%'; the
        // next character is then read as the conversion.
        std::size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ 0#", format[j])) ++j;
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && j - i < 6) ++j;
        if (j >= format.size() || next >= args.size()) return std::nullopt;
        const std::string flags = format.substr(i, j - i);
        const char conversion = format[j];
        const VoiceArg& arg = args[next++];
        char piece[64];
        if (std::strchr("diux", conversion) && !arg.isText) {
            // The added 'l' prints each number as a long, e.g. flags "%02" with 'd' become
            // "%02ld".
            std::snprintf(piece, sizeof piece, (flags + "l" + conversion).c_str(), arg.number);
            out += piece;
        } else if (conversion == 's' && arg.isText) {
            out += arg.text;
        } else {
            return std::nullopt;
        }
        i = j;
    }
    return out;
}

// Sends one voice command as a step, read from the script and filled from args; returns -1 without
// sending when the modem has no voice, the number is out of range, the key is missing or the
// arguments do not fit. The step always matches behind an echo, and m_FuncWaitRead stays
// MW_VOICEMODE so readAnswers reads its answer and stepFinished keeps voice mode.
LONG ModemTransport::SendVoiceCommand(int command, const std::vector<VoiceArg>& args) {
    if (!m_Voice || command < 0 || command > VC_OnHook) {
        linkTrace(3, "> SendVoiceCommand() Ends (Error).");
        return -1;
    }
    const char* key = kVoiceKeys[command];
    const std::string format = readScript("Voice Commands ", key);
    if (format == kMissing) {
        linkTrace(3, "> SendVoiceCommand() Ends (Error).");
        return -1;
    }
    const std::optional<std::string> text = formatVoiceCommand(format, args);
    if (!text) {
        linkTrace(1, "CModemConnection: voice command %s does not fit its arguments: %s", key, format.c_str());
        linkTrace(3, "> SendVoiceCommand() Ends (Error).");
        return -1;
    }
    Step step;
    step.success = readScript("Voice Commands Success", key);
    if (step.success == kMissing) step.success.clear();
    step.error = readScript("Voice Commands Error", key);
    if (step.error == kMissing) step.error.clear();
    const DWORD timeoutMs = scriptTimeoutMs(readScript("Voice Commands TimeOut", key));
    step.echo = true;
    if (timeoutMs > 0) {
        step.hasDeadline = true;
        step.deadline = now() + timeoutMs;
    } else {
        // Without a time-out no answer is awaited, as in runStep.
        step.success.clear();
    }
    SendCommMessage(40, command);
    step.text = TranslateCommand(*text, step.pauseMs);
    m_FuncWaitRead = MW_VOICEMODE;
    m_answers.clear();
    sendText(step.text);
    step.startMs = now();
    m_step = step;
    linkTrace(3, "> SendVoiceCommand() Ends (OK).");
    return 0;
}

// ---- the answer reader ----

void ModemTransport::readAnswers() {
    // Reads what the port has into m_answers and acts on it for the current wait: counts rings
    // while listening, or ends, fails or keeps waiting on the current step. A failed read ends the
    // call.
    if (!IsPortOpen() || LoopBack()) return;
    BYTE buffer[1024];
    const LONG n = WinReadCom(buffer, sizeof buffer);
    if (n < 0) {
        callEnded(kStrCallProblem, "a read of the port failed");
        return;
    }
    if (n > 0) {
        m_answers.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        // With 8500 bytes held, the first 4404 are dropped, leaving the newest 4096.
        if (m_answers.size() > kAnswerLimit) m_answers.erase(0, m_answers.size() - kAnswerLimit / 2);
    }
    const DWORD t = now();
    if (m_FuncWaitRead == MW_DETECTCON) {
        const std::string wait = readScript("Listen Commands", "WaitCommand");
        LONG at;
        // Each ring erases itself and everything before it, so one ring is never counted twice and
        // several rings in one read are each counted.
        while ((at = CCommon::FindStringNoCase(wait, m_answers)) >= 0) {
            m_answers.erase(0, static_cast<std::size_t>(at) + wait.size());
            ++m_ringsHeard;
            m_Ringing = true;
            linkTrace(3, "CModemConnection ring %u of %u", m_ringsHeard, m_ringsToAnswer);
            post(kMsgRing, 2, 0);
            if (m_ringsHeard >= m_ringsToAnswer) {
                // Without auto-answer the owner is asked and the line keeps listening; OnAnswer
                // picks up later while m_Ringing is still set.
                if (!m_line.AutoAnswer) {
                    post(kMsgAskAnswer, 0, 0);
                    return;
                }
                pickUp();
                return;
            }
        }
        return;
    }
    // A step awaits its answer, or its pause.
    if (!m_step.success.empty()) {
        // Matching works on a copy, so cutting the echo here leaves m_answers whole for the bytes
        // kept after CONNECT.
        std::string seen = m_answers;
        if (m_step.echo && !m_step.text.empty()) {
            // The modem may echo the command: match only behind the echo.
            const LONG echoAt = CCommon::FindStringNoCase(m_step.text, seen);
            if (echoAt >= 0) seen.erase(0, static_cast<std::size_t>(echoAt) + m_step.text.size());
        }
        // Failures are tested before success: the busy text, then the fixed words, then the error
        // text, so a read that holds both a failure and the success text fails.
        if (m_phase == 4 && m_FuncWaitRead == MW_CONNECT) {
            if (contains(seen, m_step.busy)) return stepFailed(kStrCallBusy);
            for (const auto& f : kConnectFailures) {
                // A fixed word that contains the awaited answer is skipped: with success
                // "CARRIER", "NO CARRIER" is not a failure.
                if (contains(seen, f.text) && !contains(f.text, m_step.success)) return stepFailed(f.reason);
            }
        }
        if (contains(seen, m_step.error)) return stepFailed(kStrCallProblem);
        if (contains(seen, m_step.success)) {
            // Keep what followed the answer's line: the peer's first bytes may
            // come in the same read as CONNECT.
            if (m_FuncWaitRead == MW_CONNECT) {
                // The kept bytes start after the first newline behind the success text in the
                // uncut answers: "CONNECT 9600\r\nHELLO" keeps "HELLO", and a read that ends
                // before the newline keeps nothing.
                const LONG at = CCommon::FindStringNoCase(m_step.success, m_answers);
                const auto lineEnd = m_answers.find('\n', static_cast<std::size_t>(std::max<LONG>(at, 0)));
                m_afterConnect = lineEnd == std::string::npos ? std::string() : m_answers.substr(lineEnd + 1);
            }
            m_step.success.clear();
            m_step.hasDeadline = false;
        } else if (m_step.hasDeadline && static_cast<LONG>(t - m_step.deadline) >= 0) {
            linkTrace(1, "CModemConnection: no answer \"%s\" in time", m_step.success.c_str());
            return stepFailed(m_phase == 4 ? kStrCallNoAnswer : kStrCallProblem);
        } else {
            return;
        }
    }
    // The pause runs from when the command was sent, not from its answer: "~~" holds the step
    // until 2000 ms after sending.
    if (m_step.pauseMs > 0 && t - m_step.startMs < m_step.pauseMs) return;
    stepFinished();
}

// Ends the current step and continues its script at the next index. m_FuncWaitRead is reset before
// the re-entry so the next step can set its own wait; a voice step sets MW_VOICEMODE back so
// TimeToRead keeps reading the modem's answers.
void ModemTransport::stepFinished() {
    const LONG wait = m_FuncWaitRead;
    m_FuncWaitRead = MW_DONTWAIT;
    m_step = Step{};
    switch (wait) {
    case MW_INIT:
        ++m_index;
        ProcessInitCommand();
        break;
    case MW_CONNECT:
        ++m_index;
        ProcessConnectCommand();
        break;
    case MW_DISCONNECT:
        ++m_index;
        ProcessDisconnectCommand();
        break;
    case MW_VOICEMODE:
        m_FuncWaitRead = MW_VOICEMODE;
        break;
    default:
        break;
    }
}

// Ends a call attempt whose step failed or timed out: the reason is kept for the owner and posted
// with kMsgLinkFailed. A failed hang-up step goes on with the hang-up instead; any other failure
// closes the port at once.
void ModemTransport::stepFailed(WPARAM reason) {
    linkTrace(1, "CModemConnection: step failed in phase %d, reason %u", m_phase, static_cast<unsigned>(reason));
    m_lastCallResult = reason;
    m_FuncWaitRead = MW_DONTWAIT;
    m_step = Step{};
    // Read before the state is reset. A line that listened listens again unless set-up itself
    // failed, which SetListenOn would only run again.
    const bool relisten = m_WasListening && m_phase != 1;
    if (m_phase == 5) {
        // A hang-up that the modem refused: the port closes all the same.
        m_index = 200;
        ProcessDisconnectCommand();
        return;
    }
    WinUnSetupComm();
    m_ModemConnected = CS_NOTCONNECTED;
    m_Target = CS_NOTCONNECTED;
    m_Ringing = false;
    m_outgoing = false;
    post(kMsgLinkFailed, reason, 0);
    if (relisten) SetListenOn(0);
}

// Reports a call that ended outside a script step and hangs up, listening again when the settings'
// ListenAfterDisconnect asks for it.
void ModemTransport::callEnded(WPARAM cause, const char* why) {
    linkTrace(1, "CModemConnection: %s", why);
    m_lastCallResult = cause;
    post(kMsgLinkFailed, cause, 0);
    SetNotConnectedEx(m_line.ListenAfterDisconnect ? TRUE : FALSE, TRUE);
}

// ---- link operations ----

LONG ModemTransport::FeedReceivedBytes(const BYTE* data, DWORD length) {
    // Appends the given bytes to the receive buffer; what does not fit below kReceiveBytes - 1 is
    // dropped. The link filters the buffer only while the call is up; otherwise the bytes are
    // held.
    if (data == nullptr || length == 0) return 0;
    const DWORD room = kReceiveBytes - 1 - m_fill;
    const DWORD n = std::min(room, length);
    std::memcpy(m_receive.data() + m_fill, data, n);
    m_fill += n;
    if (m_ModemConnected == CS_CONNECTED) return link().FilterPollBuff(std::span<BYTE>(m_receive), m_fill);
    return 0;
}

BOOL ModemTransport::CanUseVoice() {
    return (m_DSVD || m_SVD) && ((m_Target >= 1 && m_Target <= 4) || m_ModemConnected == CS_NOTCONNECTED);
}
BOOL ModemTransport::IsUnavailable() { return m_initialising; }
BOOL ModemTransport::IsReadyToSend() { return IsPortOpen(); }
DWORD ModemTransport::GetLastActivity() { return LastWriteMs(); }
DWORD ModemTransport::GetQueueSize(int queue) { return SerialTransport::GetQueueSize(queue); }
LONG ModemTransport::ReadRaw(BYTE* buffer, DWORD length) { return WinReadCom(buffer, length); }
LONG ModemTransport::ReadPort(BYTE* buffer, DWORD length) { return WinReadCom(buffer, length); }

// Maps the target and the reached state to a status index, sends it to the owner and returns the
// string at kStrStatusBase plus that index. A line asked to listen and listening, not ringing,
// gives 3, or 10 with AutoListen.
std::string ModemTransport::GetStatusText() {
    int index = 0;
    if (m_Target == CS_CONNECTED) {
        index = m_ModemConnected == CS_CONNECTED ? 7 : 8;
    } else if (m_Target == CS_VOICECALL) {
        index = m_ModemConnected == CS_ANSWERING ? 6 : 8;
    } else if (m_Target == CS_LISTENING) {
        if (m_ModemConnected == CS_LISTENING) index = m_Ringing ? 4 : (m_line.AutoListen ? 10 : 3);
        else index = 1;
    } else if (m_Target == CS_VOICE) {
        index = m_ModemConnected == CS_VOICE ? (m_Ringing ? 4 : 5) : 1;
    } else {
        index = m_ModemConnected != CS_NOTCONNECTED ? 9 : 0;
    }
    SendCommMessage(42, index);
    return CCommon::loadString(kStrStatusBase + static_cast<UINT>(index));
}

// A link that counts as connected gives 3 whatever the line's own state; a listening line that is
// ringing gives 2.
LONG ModemTransport::GetStatusCode() {
    if (link().IsConnected()) return 3;
    if (m_Target == CS_CONNECTED) return m_ModemConnected == CS_CONNECTED ? 1 : 2;
    if (m_Target == CS_NOTCONNECTED) return m_ModemConnected == CS_NOTCONNECTED ? 0 : 4;
    if (m_Target == CS_LISTENING) {
        if (m_ModemConnected != CS_LISTENING) return 5;
        if (m_Ringing) return 2;
        return m_line.AutoListen ? 0 : 4;
    }
    return 0;
}

// The name reaches only the telephony connection.
LONG ModemTransport::ConnectToRemote(const char* address, const char* name) {
    if (m_tapi && !m_line.TapiLine.empty()) return m_tapi->ConnectToRemote(address, name);
    // Without a telephony line the modem script places the call: a modem
    // dials the number, a cable or a direct line comes up without dialling.
    return DialNumber(address);
}

// Places a data call: through the telephony line if one is named, else by the script. Returns 1
// when dialling or set-up has started, 0 when nothing was done or the port would not open.
LONG ModemTransport::DialNumber(const char* number) {
    m_lastCallResult = 0;
    if (m_tapi && !m_line.TapiLine.empty()) {
        // The telephony line dials only from the listening state.
        if (m_Target != CS_LISTENING) SetListenOn(0);
        return m_tapi->ConnectToRemote(number, nullptr);
    }
    // A call that is up, or being placed or answered, is left alone: the
    // set-up script would reach the peer as data.
    if (m_ModemConnected == CS_CONNECTED || m_ModemConnected == CS_ANSWERING || m_Target == CS_CONNECTED) return 0;
    // Reading the section here gives m_lineKind for the empty-number test below.
    if (m_ModemConnected == CS_NOTCONNECTED) readModemSection();
    // Only digits and the dialling characters go into the AT command: a number
    // is typed by a user or read from a stored record.
    std::string digits;
    for (const char* p = number ? number : ""; *p && digits.size() < 64; ++p) {
        // "9,(01) 234-5 W6" becomes "9,012345W6"; at most 64 characters are kept.
        if ((*p >= '0' && *p <= '9') || std::strchr("*#,WwPpTt@!$", *p)) digits.push_back(*p);
    }
    // A modem needs a number; a cable or a direct line reaches its one peer.
    if (digits.empty() && m_lineKind == LINE_MODEM) return 0;
    m_dialText = digits;
    m_outgoing = true;
    m_lastCallResult = 0;
    if (m_ModemConnected == CS_LISTENING) {
        // A listening modem is idle in command mode: dial straight away.
        m_ModemConnected = CS_LOCAL;
        m_Target = CS_CONNECTING;
        m_phase = 4;
        m_index = 1;
        ProcessConnectCommand();
        return 1;
    }
    m_Target = CS_CONNECTING;
    // Set-up runs first and, the target being a data call, ends in the connect script.
    return InitModem() == 0 ? 1 : 0;
}

// Keeps this transport's last-write time in step with the link's activity.
DWORD ModemTransport::TouchActivity() {
    m_lastWriteMs = now();
    return LinkTransport::TouchActivity();
}
DWORD ModemTransport::GetConnectRate() { return m_line.Rate; }
std::string ModemTransport::GetConnectInfoText() { return {}; }

// A voice line without a data call is hung up and keeps listening; otherwise the speakerphone call
// is only marked, so the next hang-up posts kCmdSpeakerCallDone.
LONG ModemTransport::CloseVoice() {
    linkTrace(3, "> CloseVoice() Starts.");
    if ((m_Target == CS_VOICE || m_Target == CS_VOICECALL) && m_ModemConnected != CS_CONNECTED) {
        linkTrace(3, "Because CloseVoice() called, ");
        return SetNotConnectedEx(TRUE, TRUE);
    }
    m_wasSpeakerphone = true;
    return 0;
}

// In voice mode or while answering, the text is kept as m_dialText for the connect script, and the
// speaker is switched on at the current levels, rounded to whole numbers.
LONG ModemTransport::SendModemText(const char* text) {
    if (m_tapi && !m_line.TapiLine.empty()) return m_tapi->SendModemText(text);
    if (m_ModemConnected == CS_VOICE || m_ModemConnected == CS_ANSWERING) {
        m_Target = CS_VOICECALL;
        m_dialText = text ? text : "";
        return SendVoiceCommand(VC_SetSpeaker, {std::lround(m_curMic), std::lround(m_curSpk)});
    }
    return 0;
}

// Packs the state into one number: ringing adds 1, listening 2, the reached state times 4 and the
// target times 256; ringing and listening with states 2 and 3 give 1 + 2 + 8 + 768 = 779. A null
// last returns FALSE.
BOOL ModemTransport::HasStateChanged(LONG* last) {
    const LONG state = (m_Ringing ? 1 : 0) + 2 * (m_WasListening ? 1 : 0) + 4 * m_ModemConnected + 256 * m_Target;
    if (last == nullptr) return FALSE;
    const BOOL changed = state != *last;
    *last = state;
    return changed;
}

LONG ModemTransport::DoMiddleRead() { return 0; }

// The range is split into a whole number of increments and the step made to fit: range 3 with
// increment 0.7 gives round(4.29) = 4 steps of 0.75. A zero increment or range gives step 1.
double ModemTransport::micStep() const {
    const double range = std::fabs(m_maxMic - m_minMic);
    const double steps = m_incMic > 0 ? std::floor(range / m_incMic + 0.5) : 0;
    return steps > 0 ? range / steps : 1;
}
double ModemTransport::speakerStep() const {
    const double range = std::fabs(m_maxSpk - m_minSpk);
    const double steps = m_incSpk > 0 ? std::floor(range / m_incSpk + 0.5) : 0;
    return steps > 0 ? range / steps : 1;
}

// A level counts in steps from the range's first bound; when the second bound
// lies below the first (the speaker's attenuation), the value is mirrored.
LONG ModemTransport::levelOf(double value, double first, double second, double step) const {
    const double v = second < first ? first + second - value : value;
    return static_cast<LONG>(std::floor(v / step + 0.5));
}

LONG ModemTransport::GetDefaultMicLevel() { return levelOf(m_defMic, m_minMic, m_maxMic, micStep()); }
LONG ModemTransport::GetMaxMicLevel() { return levelOf(m_maxMic, m_minMic, m_maxMic, micStep()); }
LONG ModemTransport::GetMinMicLevel() { return levelOf(m_minMic, m_minMic, m_maxMic, micStep()); }
// The speaker's range runs from attenuation max to min, so it is mirrored: with 0 to 16 and step
// 1, the default 10 is level 6, the maximum 16 is level 0 and the minimum 0 is level 16.
LONG ModemTransport::GetDefaultSpeakerLevel() { return levelOf(m_defSpk, m_maxSpk, m_minSpk, speakerStep()); }
LONG ModemTransport::GetMaxSpeakerLevel() { return levelOf(m_maxSpk, m_maxSpk, m_minSpk, speakerStep()); }
LONG ModemTransport::GetMinSpeakerLevel() { return levelOf(m_minSpk, m_maxSpk, m_minSpk, speakerStep()); }
DWORD ModemTransport::GetBytesPerSecond() { return m_line.Rate / 8; }

// Only selections 0 and 6 send anything: a new one switches to the handset, or to the speaker at
// the current levels, and the one already selected takes the line off hook unless a call is being
// answered. On a voice modem the target becomes a voice call even for a selection that is ignored.
LONG ModemTransport::SelectVoiceTarget(LONG selection) {
    if (!m_Voice) return m_voiceSelection;
    m_Target = CS_VOICECALL;
    if (selection != m_voiceSelection) {
        if (selection == 0) {
            m_voiceSelection = 0;
            SendVoiceCommand(VC_SetHandset);
        } else if (selection == 6) {
            m_voiceSelection = 6;
            SendVoiceCommand(VC_SetSpeaker, {std::lround(m_curMic), std::lround(m_curSpk)});
        }
        return m_voiceSelection;
    }
    if ((selection == 0 || selection == 6) && m_ModemConnected != CS_ANSWERING) SendVoiceCommand(VC_OffHook);
    return m_voiceSelection;
}

LONG ModemTransport::GoOnHook() { return GoOnHookFor(m_Target); }

// Acts only when target is the current m_Target: mutes are cleared, the target goes back to voice
// mode and the on-hook command is sent. m_hangUp is set either way.
LONG ModemTransport::GoOnHookFor(LONG target) {
    linkTrace(3, "> GoOnHook() Starts.");
    if (m_Voice && target == m_Target) {
        linkTrace(3, "- m_Command.Target = CS_VOICE");
        m_handsetMute = m_speakerMute = false;
        m_Target = CS_VOICE;
        SendCommMessage(44, GetDefaultSpeakerLevel());
        SendCommMessage(45, 0);
        SendVoiceCommand(VC_OnHook);
    } else {
        linkTrace(3, "> Ignore - we're just resetting.");
    }
    m_hangUp = true;
    linkTrace(3, "> GoOnHook() Ends.");
    return 0;
}

// The result follows m_Target afterwards, not InitModem's return: -1 only when the target was set
// back to not connected.
LONG ModemTransport::InitVoice() {
    SendCommMessage(40, 0);
    m_Target = CS_VOICE;
    InitModem();
    if (m_Target == CS_NOTCONNECTED) {
        linkTrace(3, "> InitVoice() Ends (Error).");
        return -1;
    }
    linkTrace(3, "> InitVoice() Ends (OK).");
    return 0;
}

BOOL ModemTransport::IsLinkUp() { return m_ModemConnected == CS_CONNECTED; }
BOOL ModemTransport::IsLinkDown() { return m_ModemConnected == CS_NOTCONNECTED; }

// Shared test for IsListeningFor and IsTargetListeningFor; mode 2 also accepts states 3 and 4 once
// the line has listened.
static BOOL listeningFor(LONG state, bool wasListening, LONG mode) {
    switch (mode) {
    case 0: return state >= 1 && state <= 4;
    case 1: return state == 1;
    case 2: return state == 2 || ((state == 3 || state == 4) && wasListening);
    case 3: return state == 3;
    case 4: return state == 4;
    default: return FALSE;
    }
}

BOOL ModemTransport::IsListeningFor(LONG mode) { return listeningFor(m_ModemConnected, m_WasListening, mode); }
BOOL ModemTransport::IsTargetListeningFor(LONG mode) { return listeningFor(m_Target, m_WasListening, mode); }
BOOL ModemTransport::HasSpeakerphone() { return m_SpkPhone; }
BOOL ModemTransport::IsTargetConnected() { return m_Target == CS_CONNECTED; }
BOOL ModemTransport::IsTargetNotConnected() { return m_Target == CS_NOTCONNECTED; }
BOOL ModemTransport::IsConnecting() { return m_Target == CS_CONNECTING; }
BOOL ModemTransport::IsTargetReached() { return m_ModemConnected == m_Target; }
BOOL ModemTransport::IsOutgoingCall() { return m_outgoing; }
BOOL ModemTransport::IsRinging() { return m_Ringing; }

// A user's answer counts only while the line listens and a ring has been heard.
LONG ModemTransport::OnAnswer() {
    if (m_tapi && !m_line.TapiLine.empty()) return m_tapi->OnAnswer();
    // A modem that waits for the user's answer picks up now.
    if (m_ModemConnected == CS_LISTENING && m_Ringing) return pickUp();
    return 0;
}

LONG ModemTransport::HangUpVoice() { return GoOnHookFor(m_voiceSelection); }

// Only the flag and m_levelsChanged change; nothing is sent to the modem here.
LONG ModemTransport::ToggleHandset() {
    m_handsetMute = !m_handsetMute;
    m_levelsChanged = true;
    return m_handsetMute ? 1 : 0;
}

LONG ModemTransport::ToggleSpeakerMute() {
    m_speakerMute = !m_speakerMute;
    m_levelsChanged = true;
    return m_speakerMute ? 1 : 0;
}

// Turns a level back into a gain, the inverse of levelOf, rounded to a whole number: with the
// default 0 to 3 and step 1, level 2 gives gain 2.
LONG ModemTransport::SetMicLevel(LONG level) {
    const double step = micStep();
    const double v = m_maxMic < m_minMic ? m_minMic + m_maxMic - level * step : level * step;
    m_curMic = std::floor(v + 0.5);
    m_levelsChanged = true;
    return 0;
}

// Mirrored as in GetDefaultSpeakerLevel: with 0 to 16 and step 1, level 6 gives attenuation 16 + 0
// - 6 = 10.
LONG ModemTransport::SetSpeakerLevel(LONG level) {
    const double step = speakerStep();
    const double v = m_minSpk < m_maxSpk ? m_maxSpk + m_minSpk - level * step : level * step;
    m_curSpk = std::floor(v + 0.5);
    m_levelsChanged = true;
    return 0;
}

// From voice mode it clears the typed text and selects the speaker; with the speaker already
// selected it hangs the speaker up; otherwise it resends the speaker command.
LONG ModemTransport::SpeakerKey() {
    if (m_ModemConnected == CS_VOICE) {
        m_voiceText.clear();
        return SelectVoiceTarget(6);
    }
    if (m_voiceSelection == 6) return GoOnHookFor(6);
    return SendVoiceCommand(VC_SetSpeaker, {std::lround(m_curMic), std::lround(m_curSpk)});
}

LONG ModemTransport::AppendVoiceChar(char c) {
    if (!m_Voice) return 0;
    // Characters past 255 are dropped, yet the call still returns 1.
    if (m_voiceText.size() < 255) m_voiceText.push_back(c);
    return 1;
}

LONG ModemTransport::AppendVoiceText(const char* text) {
    if (!m_Voice || text == nullptr) return 0;
    for (const char* p = text; *p && m_voiceText.size() < 255; ++p) m_voiceText.push_back(*p);
    return 1;
}

LRESULT ModemTransport::SendCommMessage(WPARAM code, LPARAM value) {
    post(kMsgCommMessage, code, value);
    return 0;
}

// Tries each case in order: the telephony line, a cable call to end, a call in progress (only
// remembered), listening already or on its way, a hang-up under way, and last a new set-up for
// listening. Returns 1 when the line listens or will, 0 otherwise; the argument is not read.
LONG ModemTransport::SetListenOn(LONG) {
    if (m_tapi && !m_line.TapiLine.empty()) {
        const LONG r = m_tapi->SetListenOn();
        if (r > 0) link().InitializePakconnState();
        return r;
    }
    if (m_ModemConnected == CS_CONNECTED && m_lineKind == LINE_SERIAL_CABLE) {
        // A station that hangs up listens again. A modem's call ends when the
        // peer, told goodbye, drops the carrier; a cable has none to drop, so
        // its call ends here, and the line listens for the next one.
        linkTrace(3, "> SetListenOn() ends the call on the cable.");
        // SetNotConnectedEx hangs up with m_WasListening kept, so ProcessDisconnectCommand calls
        // SetListenOn again and the target is listening by the time it returns.
        return SetNotConnectedEx(TRUE, TRUE) == 0 && m_Target == CS_LISTENING ? 1 : 0;
    }
    if (m_ModemConnected == CS_VOICE || m_ModemConnected == CS_ANSWERING || m_ModemConnected == CS_CONNECTED) {
        m_WasListening = true;
        return 1;
    }
    if (m_Target == CS_LISTENING && m_ModemConnected == CS_LISTENING && IsPortOpen()) {
        // Already listening: the set-up script is not run again.
        return 1;
    }
    if (m_Target == CS_LISTENING && m_phase == 1 && m_FuncWaitRead == MW_INIT && IsPortOpen()) {
        // The set-up script is already on its way to listening; the line is
        // down until it ends, and starting it again would send its first
        // commands anew at every ask, so it never got past them.
        return 1;
    }
    if (m_phase == 5 && m_FuncWaitRead == MW_DISCONNECT && IsPortOpen()) {
        // The hang-up script is on its way: the line listens once it ends. A
        // set-up script started now would take the hang-up's answers (and
        // whatever the modem said while the call was dead) for its own.
        m_WasListening = true;
        return 1;
    }
    if (m_Target == CS_NOTCONNECTED || m_Target == CS_LISTENING) {
        linkTrace(3, "> SetListenOn() Starts.");
        m_Target = CS_LISTENING;
        linkTrace(3, "- m_Command.Target = CS_LISTENING");
        // Marked down so InitModem reads the section and runs the full set-up.
        m_ModemConnected = CS_NOTCONNECTED;
        if (!scriptCanListen()) {
            // A script that is missing or waits for no ring: the line does not
            // listen, and its status says so ("Not listening") instead of a
            // modem set up and ready that answers no call.
            linkTrace(1, "CModemConnection: the modem script %s has no WaitCommand; cannot listen",
                      ScriptPath().c_str());
            linkTrace(3, "> SetListenOn() Ends (failure).");
            return 0;
        }
        if (InitModem() != 0) {
            // The port did not open: the line does not listen, and its
            // status says so ("Not listening").
            linkTrace(3, "> SetListenOn() Ends (failure).");
            return 0;
        }
        linkTrace(3, "> SetListenOn() Ends (OK).");
        return m_Target == CS_LISTENING ? 1 : 0;
    }
    return 0;
}

// Keeps the record and takes only ListenAfterDisconnect from it; always returns 1.
LONG ModemTransport::SetCommsSettings(CommsSettingsRecord* settings) {
    m_record = settings;
    if (settings) m_line.ListenAfterDisconnect = settings->ListenAfterDisconnect != 0;
    if (m_tapi) m_tapi->SetCommsSettings(m_line);
    return 1;
}

LONG ModemTransport::SetNotConnected() { return SetNotConnectedEx(FALSE, FALSE); }

// Ends the call or stops listening. keepListening FALSE forgets that the line listened, so the
// hang-up does not start listening again.
LONG ModemTransport::SetNotConnectedEx(BOOL keepListening, BOOL quiet) {
    if (m_tapi && !m_line.TapiLine.empty()) return m_tapi->SetNotConnected(keepListening, quiet);
    if (!keepListening) m_WasListening = false;
    m_Target = CS_NOTCONNECTED;
    m_Ringing = false;
    linkTrace(3, "because SetNotConnected() called.\n");
    // A line already down just closes its port, unless set-up is running, which keeps the port
    // open for it.
    if (m_ModemConnected == CS_NOTCONNECTED) {
        if (!m_initialising) {
            WinUnSetupComm();
            m_WasListening = false;
            m_FuncWaitRead = MW_DONTWAIT;
        }
        return 0;
    }
    // The call's session ends with its line: the link no longer counts as
    // connected once the line is down, as after a telephony line's hang-up.
    link().InitializePakconnState();
    if (m_lineKind == LINE_DUMMY) {
        ClearLoopBack();
        SetLoopBack(false, 0);
        m_ModemConnected = CS_NOTCONNECTED;
        m_FuncWaitRead = MW_DONTWAIT;
        return 0;
    }
    if (m_initialising) return 0;
    if (m_connectedBanner) {
        linkTrace(3, "ModemTransport::LogConnection %s",
                  ("*** Disconnect on: " + CCommon::GetDateTimeStamp(false)).c_str());
        m_connectedBanner = false;
    }
    linkTrace(3, "because SetNotConnected() continued (prob redundant).");
    // A modem is sent its hang-up at once; on a cable the link's last bytes
    // (its farewell) reach the peer, the port's close sending them first.
    if (m_lineKind != LINE_SERIAL_CABLE) FlushQueues();
    // DTR and RTS go low before the hang-up script, which starts at Command1.
    WinSetDtrRts(false, false);
    m_ModemConnected = CS_NOTCONNECTED;
    m_phase = 5;
    m_index = 1;
    return ProcessDisconnectCommand();
}

// In voice mode or while answering it only forgets to listen afterwards; otherwise it hangs up
// without listening again.
LONG ModemTransport::StopListening() {
    if (m_tapi && !m_line.TapiLine.empty()) return m_tapi->StopListening();
    if (m_ModemConnected == CS_VOICE || m_ModemConnected == CS_ANSWERING) {
        m_WasListening = false;
        return 0;
    }
    linkTrace(3, "Because StopListening() called, ");
    return SetNotConnectedEx(FALSE, TRUE);
}

// Polled by the owner: serves cable events and the telephony connection, then either feeds a
// waiting script step or runs the link on an up call. Returns -3 once when a call came up, -5 when
// the hello failed, -4 when the call ended, else the link's negative time-out code or 0.
LONG ModemTransport::TimeToRead() {
    HandleCableEvents();
    if (m_tapi) {
        // Pumps until the telephony connection has nothing more to do.
        while (m_tapi->Pump()) {
        }
    }
    // The modem's answers are read while a script step waits (or a listening
    // modem waits for its rings); the link's bytes only once the line is up.
    if (m_FuncWaitRead != MW_DONTWAIT && m_FuncWaitRead != MW_DUMMYCONNECT && m_ModemConnected != CS_CONNECTED) {
        readAnswers();
        return 0;
    }
    if (m_FuncWaitRead == MW_DISCONNECT) {
        readAnswers();
        return 0;
    }
    if ((m_ModemConnected == CS_NOTCONNECTED && m_Target == CS_NOTCONNECTED) || m_initialising) return 0;
    if (m_ModemConnected != CS_CONNECTED) return 0;
    // A call that just came up: the station opens the session with its
    // hello, as it does when a TCP call comes up.
    if (std::exchange(m_cameUp, false)) return -3;
    LONG result = link().CheckTimeOuts();
    if (result == -2) {
        // The hello exchange failed or never finished: the call is of no use,
        // and a caller that holds it keeps every other station out. The line
        // is hung up here (a listening station listens again).
        m_lastCallResult = kStrCallTimedOut;
        post(kMsgLinkFailed, kStrCallTimedOut, 0);
        SetNotConnectedEx(TRUE, FALSE);
        return -5;
    }
    if (link().IsConnected()) {
        link().ProcessSending();
        link().CheckReceiveCompletion();
    }
    // The carrier going off ends a modem call.
    if (!LoopBack() && m_lineKind == LINE_MODEM && Comm().Port() != nullptr) {
        DWORD status = 0;
        if (Comm().Port()->modemStatus(status) == ERROR_SUCCESS && !(status & platform::MS_RLSD_ON)) {
            // A modem cannot tell the site's hang-up from a lost carrier.
            callEnded(kStrCallNormal, "the line dropped");
            return -4;
        }
    }
    // With the buffer full nothing is read this time, but what is held is still filtered.
    if (m_fill < kReceiveBytes - 1) {
        const LONG n = WinReadCom(m_receive.data() + m_fill, kReceiveBytes - 1 - m_fill);
        if (n < 0) {
            linkTrace(1, "ModemTransport::TimeToRead() WinReadCom=-1 Failed!!!!\n");
            // The port failed: a fault of the line, not a normal end.
            callEnded(kStrCallProblem, "a read of the port failed");
            return -4;
        }
        // Nothing new and nothing held: only the link's time-out result is passed on.
        if (n == 0 && m_fill == 0) return result < 0 ? result : 0;
        m_fill += static_cast<DWORD>(n);
    }
    if (m_fill == 0) return result < 0 ? result : 0;
    if (link().FilterPollBuff(std::span<BYTE>(m_receive), m_fill) == -1) {
        linkTrace(1, "ModemTransport::TimeToRead() return -4 because FilterPollBuff returns -1 FileSendStatus = "
                     "SEND_USER_DISCONNECTING or FileRecStatus = REC_USER_DISCONNECTING %s %d",
                  "Modconn", __LINE__);
        // The peer said "<Disconnect>": the call is over, so this end hangs
        // up at once. The station reads a line that ended, not a hang-up of
        // its own that would answer a peer already gone.
        callEnded(kStrCallNormal, "the peer said goodbye");
        return -4;
    }
    return result < 0 ? result : 0;
}

DWORD ModemTransport::GetMaxChunk() { return 512; }

// Starts a call on an already opened cable port, with no script; the rate is kept for
// GetBytesPerSecond, so 115200 gives 14400 bytes per second, and the receive buffer starts empty.
LONG ModemTransport::StartComm_NULLModem(std::unique_ptr<platform::SerialPort> port, DWORD baudRate) {
    const LONG r = WinAttach(std::move(port), true);
    if (r != 0) return r;
    m_line.Rate = baudRate;
    m_lineKind = LINE_SERIAL_CABLE;
    m_ModemConnected = CS_CONNECTED;
    m_Target = CS_CONNECTED;
    m_FuncWaitRead = MW_DONTWAIT;
    m_fill = 0;
    lineCameUp();
    return 0;
}

// The line is not set to listen again here; the owner learns the cause from the posted failure.
void ModemTransport::OnNullModemLineDropped() {
    linkTrace(1, "CModemConnection: the cable's DSR went off");
    // The site's hang-up takes its DTR down, and so does a pulled cable: the
    // call ended, as when a modem loses its carrier. A port that failed under
    // it (its reads fail) is a fault of the line, whichever saw it first.
    const WPARAM cause = PortFailed() ? kStrCallProblem : kStrCallNormal;
    m_lastCallResult = cause;
    WinUnSetupComm();
    m_ModemConnected = CS_NOTCONNECTED;
    m_Target = CS_NOTCONNECTED;
    post(kMsgLinkFailed, cause, 0);
}

// Reports an incoming cable call with the same ring message that a modem's ring posts.
void ModemTransport::OnNullModemCallArrived() {
    m_outgoing = false;
    post(kMsgRing, 2, 0);
}

}  // namespace trennick
