// velmoor-site: the stand-in site. See --help.

#include "common/file_size_limit.h"
#include "platform/folders.h"
#include "tools/site/site_station.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// The only text --help prints; it is printed whole, and readArguments returns 0 right after it
// without reading the options that follow.
constexpr const char* kHelp =
    "velmoor-site: a stand-in site for the operator's program (tests and demonstrations).\n"
    "It listens for the operator's call, checks the login, sends its site information,\n"
    "hardware profile and live video from a synthetic camera (a moving test pattern with\n"
    "a clock), answers event-list, event-file and snapshot requests from its event folder, takes\n"
    "input and relay requests (answering each camera or page it selects with the request),\n"
    "arms and disarms its triggers as the operator asks (they stay armed from call to call,\n"
    "and an operator who calls an armed site is told so), and raises alarms on command.\n"
    "\n"
    "Options:\n"
    "  --port N          TCP port to listen on (default 4599; 0 picks a free one)\n"
    "  --stream h263|block\n"
    "                    h263 (default): standard H.263 (CIF or QCIF) through the video\n"
    "                    encoder component, second protocol; block: the block-transform\n"
    "                    stream (320x240), first protocol\n"
    "  --cameras N       cameras of its one adapter (1-16, default 4)\n"
    "  --rate N          frames per second (1-30, default 10)\n"
    "  --user NAME --password TEXT\n"
    "                    the only login accepted (default: any login), the name in any\n"
    "                    capitals, as a site's users list takes it; after a refused\n"
    "                    login, the next one from that address is checked only after a\n"
    "                    hold that doubles with each further refusal\n"
    "  --name TEXT --phone TEXT\n"
    "                    the site's name and phone, in UTF-8; sent in Windows-1252 as\n"
    "                    a site sends them, or as given when they hold a character\n"
    "                    Windows-1252 has not or bytes that are no UTF-8\n"
    "  --camera-name TEXT\n"
    "                    the name of camera 1, byte for byte (default \"Camera 1\")\n"
    "  --events FOLDER   the event storage root (default $VELMOOR_HOME/site-events)\n"
    "  --received FOLDER where the files the operator sends are kept\n"
    "                    (default $VELMOOR_HOME/site-received)\n"
    "  --settings FILE   the settings list it keeps and returns on download\n"
    "                    (default $VELMOOR_HOME/site-settings/SetList.Bin)\n"
    "  --refuse-settings refuse every uploaded settings list with an error list\n"
    "  --unanswered-settings\n"
    "                    keep an uploaded settings list without answering the operator\n"
    "  --on-event-request send|hang-up|cut|hold\n"
    "                    what an operator's request for an event file gets: the file\n"
    "                    (default), a hang-up, a line dropped without a word, or no\n"
    "                    answer while the call lasts\n"
    "  --on-list-request send|hang-up|cut|hold\n"
    "                    the same for a request for an event list it has\n"
    "  --list-head TEXT  the station name the head of each event list it sends\n"
    "                    carries, byte for byte (default: none)\n"
    "  --ptz-protocol NAME\n"
    "                    the PTZ protocol its serial out (port 0) speaks, told in its\n"
    "                    hardware profile (default: none)\n"
    "  --serial-line DEV the serial device (a tty) its serial out's port 0 writes to\n"
    "                    (default: none, the bytes are only told)\n"
    "  --alarm-camera N  the camera (1-16, default 1) whose alarm SIGUSR1 raises\n"
    "  --no-video        do not offer live video\n"
    "  --no-quad         offer no quad input (by default, with 4 or more cameras, one\n"
    "                    quad input for every four cameras, at most six: page 1 shows\n"
    "                    cameras 1 to 4 in one picture, page 2 cameras 5 to 8 ...)\n"
    "  --split-pages     send the pictures of a quad input as split-page buckets (type 11),\n"
    "                    which carry no camera\n"
    "  --cameraless      send pictures that are not key frames as type-11 buckets,\n"
    "                    which carry no camera (the operator's selection names it)\n"
    "  --audio           send a G.723.1-coded test tone (440 Hz) as the site's audio\n"
    "  --once            end when the first call ends\n"
    "  --help            this text\n"
    "\n"
    "Commands, one per line on standard input:\n"
    "  alarm [CAMERA]    raise an alarm on a camera (1-based, default 1): a trigger\n"
    "                    notification and the event file it recorded go to the operator\n"
    "  status            print what the site has done\n"
    "  quit              end\n"
    "Signals: SIGUSR1 raises an alarm (on camera 1 unless --alarm-camera says); SIGINT and SIGTERM end the site\n"
    "(a connected operator is sent \"<Disconnect>\" first).\n"
    "Each event prints one line on standard output.\n";

// Set by onSignal and read by the timer in the event loop, which does all the work a signal asks
// for.
std::atomic<bool> g_alarmSignal{false};
std::atomic<bool> g_quitSignal{false};

// SIGUSR1 raises an alarm; every other signal this is installed for (SIGINT, SIGTERM) asks to end.
// It only stores a flag, the one thing done inside the handler.
void onSignal(int number) {
    if (number == SIGUSR1) g_alarmSignal = true;
    else g_quitSignal = true;
}

// Prefixes the local wall-clock time and flushes at once, so each line reaches a pipe or log file
// as it happens rather than when the buffer fills.
void say(const std::string& line) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::printf("site %02d:%02d:%02d %s\n", local.tm_hour, local.tm_min, local.tm_sec, line.c_str());
    std::fflush(stdout);
}

// The whole text must be a decimal number in low..high: "" and "3x" fail on the end check, "0"
// fails for a low of 1, and out is left unchanged on any failure.
bool takeNumber(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

// What the command line asks for.
struct Arguments {
    // The station's options as given; fields that no option names keep SiteOptions' defaults.
    site::SiteOptions options;
    int alarmCamera = 0;  // SIGUSR1 raises the alarm of this camera (0-based)
    bool once = false;
};

// Reads the command line into `out`: -1 to run, else the exit code (0 after
// the help, 2 for a wrong option).
int readArguments(int argc, char** argv, Arguments& out) {
    site::SiteOptions& options = out.options;
    // Options are read left to right, so a repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it; with none left it
        // ends the process with exit code 2 itself.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "velmoor-site: %s needs a value (see --help)\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        long n = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--port") {
            if (!takeNumber(value("--port"), 0, 65535, n)) {
                std::fprintf(stderr, "velmoor-site: --port takes 0 to 65535\n");
                return 2;
            }
            options.port = WORD(n);
        } else if (a == "--stream") {
            const std::string s = value("--stream");
            if (s == "h263") options.stream = site::Stream::H263;
            else if (s == "block") options.stream = site::Stream::Block;
            else {
                std::fprintf(stderr, "velmoor-site: --stream takes h263 or block\n");
                return 2;
            }
        } else if (a == "--cameras") {
            if (!takeNumber(value("--cameras"), 1, 16, n)) {
                std::fprintf(stderr, "velmoor-site: --cameras takes 1 to 16\n");
                return 2;
            }
            options.cameras = int(n);
        } else if (a == "--alarm-camera") {
            if (!takeNumber(value("--alarm-camera"), 1, 16, n)) {
                std::fprintf(stderr, "velmoor-site: --alarm-camera takes 1 to 16\n");
                return 2;
            }
            // The command line counts cameras from 1, the station from 0: --alarm-camera 3 stores
            // 2.
            out.alarmCamera = int(n) - 1;
        } else if (a == "--rate") {
            if (!takeNumber(value("--rate"), 1, 30, n)) {
                std::fprintf(stderr, "velmoor-site: --rate takes 1 to 30\n");
                return 2;
            }
            options.frameRate = int(n);
        } else if (a == "--user") {
            options.user = value("--user");
        } else if (a == "--password") {
            options.password = value("--password");
        } else if (a == "--name") {
            options.siteName = value("--name");
        } else if (a == "--camera-name") {
            options.firstCameraName = value("--camera-name");
        } else if (a == "--phone") {
            options.sitePhone = value("--phone");
        } else if (a == "--events") {
            options.eventsFolder = value("--events");
        } else if (a == "--received") {
            options.receiveFolder = value("--received");
        } else if (a == "--settings") {
            options.settingsList = value("--settings");
        } else if (a == "--list-head") {
            options.listHead = value("--list-head");
        } else if (a == "--ptz-protocol") {
            options.ptzProtocol = value("--ptz-protocol");
        } else if (a == "--serial-line") {
            options.serialLine = value("--serial-line");
        } else if (a == "--refuse-settings") {
            options.refuseSettings = true;
        } else if (a == "--unanswered-settings") {
            options.settingsUnanswered = true;
        } else if (a == "--on-event-request" || a == "--on-list-request") {
            const std::string s = value(a.c_str());
            // Both request options share one table of answers; the option's own name then picks
            // which field the found value is stored into.
            const std::map<std::string, site::EventRequestAnswer> answers = {
                {"send", site::EventRequestAnswer::Send}, {"hang-up", site::EventRequestAnswer::HangUp},
                {"cut", site::EventRequestAnswer::Cut}, {"hold", site::EventRequestAnswer::Hold}};
            const auto found = answers.find(s);
            if (found == answers.end()) {
                std::fprintf(stderr, "velmoor-site: %s takes send, hang-up, cut or hold\n", a.c_str());
                return 2;
            }
            (a == "--on-event-request" ? options.onEventRequest : options.onListRequest) = found->second;
        } else if (a == "--no-video") {
            options.video = false;
        } else if (a == "--no-quad") {
            options.quadInput = false;
        } else if (a == "--split-pages") {
            options.splitPages = true;
        } else if (a == "--cameraless") {
            options.cameraless = true;
        } else if (a == "--audio") {
            options.audio = true;
        } else if (a == "--once") {
            out.once = true;
        } else {
            std::fprintf(stderr, "velmoor-site: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Runs first of all, ahead of the argument reading and every file the site writes.
    file_size_limit::WritesFailAtTheLimit();
    // The encoder's per-frame notices (clipped coefficients) would bury the
    // site's own lines: only its errors are shown.
    av_log_set_level(AV_LOG_ERROR);
    Arguments arguments;
    // -1 means run; 0 (after --help) and 2 (a wrong option) end the program here, before Qt or the
    // station is started.
    if (const int code = readArguments(argc, argv, arguments); code >= 0) {
        return code;
    }
    // Checked before Qt starts; when the home folder is not usable the site ends with 1.
    if (!platform::homeFolderUsable("velmoor-site")) {
        return 1;
    }
    const site::SiteOptions& options = arguments.options;
    const int alarmCamera = arguments.alarmCamera;
    const bool once = arguments.once;

    // Made only after the arguments were accepted; the timer and the input notifier below need its
    // event loop.
    QCoreApplication app(argc, argv);
    std::signal(SIGUSR1, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Ignoring SIGPIPE turns a write on a socket the operator closed into an error return instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The station reports each event through say, so its lines carry the same time prefix as
    // main's own.
    site::SiteStation station(options, say);
    if (!station.Open()) {
        std::fprintf(stderr, "velmoor-site: %s\n", station.OpenError().c_str());
        return 1;
    }
    // Latches once any call was seen, so --once ends the site only after a call has come and gone,
    // not while it still waits for the first.
    bool hadCall = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        station.Pass();
        // exchange clears the flag as it reads it, so several SIGUSR1s arriving between two ticks
        // raise one alarm.
        if (g_alarmSignal.exchange(false) && !station.Alarm(alarmCamera)) say("alarm: no operator connected");
        hadCall = hadCall || station.Connected();
        // The quit flag is never cleared; once it is set, the station hangs up and exec returns
        // when control is back in the event loop.
        if (g_quitSignal) {
            station.HangUp();  // the operator is told the call ends
            app.quit();
        } else if (once && hadCall && !station.Connected()) {
            app.quit();
        }
    });
    // Every 5 ms the station is given a pass and the signal flags are checked, so a signal is
    // acted on within about one tick.
    timer.start(5);

    // Commands on standard input.
    std::string pending;
    // Watches standard input inside the same event loop, so a command and the station's pass never
    // run at the same time.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        // One read per notification, up to 256 bytes; a line may arrive over several reads, or
        // several lines in one.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero is end of input and a negative value an error; either way the notifier is switched
        // off, which keeps it from firing again and again on a finished input.
        if (n <= 0) {
            input.setEnabled(false);  // no more commands; signals still work
            return;
        }
        // Bytes after the last newline stay in pending until the rest of their line arrives.
        pending.append(buffer, std::size_t(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            long camera = 1;
            // Any line starting with "alarm"; the camera text starts after the six characters
            // "alarm ", so "alarm 3" raises camera index 2 and a bare "alarm" index 0.
            if (line.rfind("alarm", 0) == 0) {
                const std::string rest = line.size() > 6 ? line.substr(6) : "";
                // An empty remainder keeps the default camera 1; anything else must be 1 to 16, so
                // "alarm 17" is refused with a message and raises nothing.
                if (!rest.empty() && !takeNumber(rest.c_str(), 1, 16, camera)) {
                    say("alarm takes a camera from 1 to 16");
                } else if (!station.Alarm(int(camera) - 1)) {
                    say("alarm: no operator connected");
                }
            } else if (line == "status") {
                // The counters are read at the moment of the command; VideoState is printed as its
                // number.
                const site::SiteCounters& c = station.Counters();
                say("calls " + std::to_string(c.calls) + ", frames sent " + std::to_string(c.framesSent) +
                    ", key frames " + std::to_string(c.keyFramesSent) + ", video state " +
                    std::to_string(station.VideoState()) + ", alarms " + std::to_string(c.alarms));
            } else if (line == "quit") {
                // The same ending as SIGTERM, but straight from the command rather than on the
                // next timer tick.
                station.HangUp();
                app.quit();
            } else if (!line.empty()) {
                say("unknown command: " + line + " (alarm [camera], status, quit)");
            }
        }
    });
    // Returns after app.quit from the timer or a quit command; its code becomes the exit code once
    // "ended" is printed.
    const int code = app.exec();
    say("ended");
    return code;
}
