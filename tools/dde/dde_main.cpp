// velmoor-dde: sends DDE commands to a running recorder. See --help.

#include "platform/folders.h"
#include "tools/dde/dde_client.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Printed to stdout for --help and to stderr when the arguments are wrong.
constexpr const char* kHelp =
    "velmoor-dde: drives a running recorder through its DDE conversation.\n"
    "\n"
    "Usage: velmoor-dde [--service NAME] [--timeout MS] execute COMMANDS\n"
    "       velmoor-dde [--service NAME] [--timeout MS] request ITEM\n"
    "\n"
    "  --service NAME   the recorder's service name (default Velmoor)\n"
    "  --timeout MS     how long to wait for each answer (default 20000)\n"
    "  execute          runs bracketed commands, for instance \"[Listen]\",\n"
    "                   \"[Connect 127.0.0.1:4599]\", \"[DisConnect]\", \"[Send_Business_Card]\",\n"
    "                   \"[Queue_File(/path)]\", \"[Send_File(/path)]\", \"[Close]\"\n"
    "  request          prints the item's value as the recorder answers it\n"
    "\n"
    "Exit status: 0 done, 1 refused, 2 no recorder answered, 3 bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    std::string service = "Velmoor";
    long timeoutMs = 20000;
    int at = 1;
    // Leading arguments that start with "--" are options; the first one that does not must be the
    // verb.
    for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
        const std::string option = argv[at];
        if (option == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        // Every option other than --help takes a value, so an option given last, as in
        // "velmoor-dde --service", exits with status 3 instead of reading past argv.
        if (at + 1 >= argc) {
            std::fprintf(stderr, "velmoor-dde: %s needs a value (see --help)\n", option.c_str());
            return 3;
        }
        if (option == "--service") {
            service = argv[++at];
        } else if (option == "--timeout") {
            char* end = nullptr;
            timeoutMs = std::strtol(argv[++at], &end, 10);
            // Rejects an empty value, trailing characters and values out of range: for "20s", end
            // stops at 's' and the status is 3.
            if (end == argv[at] || *end != '\0' || timeoutMs < 1 || timeoutMs > 600000) {
                std::fprintf(stderr, "velmoor-dde: --timeout takes 1 to 600000\n");
                return 3;
            }
        } else {
            std::fprintf(stderr, "velmoor-dde: unknown option %s (see --help)\n", option.c_str());
            return 3;
        }
    }
    // Exactly the verb and its one argument must remain.
    if (argc - at != 2 || (std::strcmp(argv[at], "execute") != 0 && std::strcmp(argv[at], "request") != 0)) {
        std::fputs(kHelp, stderr);
        return 3;
    }
    if (!platform::homeFolderUsable("velmoor-dde")) return 2;
    // The application object is made only after the arguments are known to be good.
    QCoreApplication app(argc, argv);
    velmoor::dde::DdeClient client{std::chrono::milliseconds(timeoutMs)};
    if (!client.Connect(service)) {
        std::fprintf(stderr, "velmoor-dde: no recorder answers as %s\n", service.c_str());
        return 2;
    }
    if (std::strcmp(argv[at], "execute") == 0) {
        const int status = client.Execute(argv[at + 1]);
        client.Terminate();
        // A negative status means no acknowledgement came back at all.
        if (status < 0) {
            std::fprintf(stderr, "velmoor-dde: the recorder did not acknowledge\n");
            return 2;
        }
        std::printf("ack 0x%04X\n", static_cast<unsigned>(status));
        // Bit 0x8000 of the answer decides the exit: 0x8000 prints "ack 0x8000" and exits 0, while
        // 0x0000 exits 1.
        return (status & 0x8000) != 0 ? 0 : 1;
    }
    const auto value = client.Request(argv[at + 1]);
    client.Terminate();
    // An empty result means no answer came, which is reported like a missing recorder.
    if (!value) {
        std::fprintf(stderr, "velmoor-dde: the recorder did not answer\n");
        return 2;
    }
    std::printf("%s\n", value->c_str());
    return 0;
}
