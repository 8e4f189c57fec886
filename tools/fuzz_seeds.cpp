// Writes the seed corpus of every fuzz target: valid inputs built with the
// system's own writers and builders (buckets of every kind, hellos in both
// layouts, site info, the services' requests, event files and lists, stills,
// video pictures, address books, schedule sources, an activity log, the kit's
// request records) and the shipped PTZ protocol files and schedules, each
// with the leading control bytes its target reads.
//   usage: fuzz-seeds <folder>      (one sub-folder per target)
// The corpus is kept in the repository (fuzz-seeds/); run this again when a
// format changes.

#include "horvane/sched_timetable.h"
#include "kcexpand/testing/ffmpeg_streams.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "qel/qel.h"
#include "scrivane/scrivane_lib.h"
#include "tavicore/event_file.h"
#include "tessaly/kit_records.h"
#include "trennick/book/addr_book_file.h"
#include "trennick/link/bucket.h"
#include "trennick/link/cards.h"
#include "trennick/link/event_requests.h"
#include "trennick/link/file_transfer.h"
#include "trennick/link/link_payloads.h"
#include "trennick/link/prot_list.h"
#include "trennick/link/serial_out_command.h"
#include "trennick/link/station_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

using namespace trennick;
namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

namespace {

// Root folder of the corpus, set once in main to the absolute form of the argument; put reads it,
// so it must be set before the first seed is written.
fs::path g_out;

// Writes one seed as g_out/target/name and creates the target's sub-folder on first use; a seed of
// the same name is overwritten, so running the tool again replaces the corpus file by file.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path folder = g_out / target;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           std::streamsize(bytes.size()));
}

// Concatenates the parts in order, and empty parts add nothing: join({{0, 7}, wire}) gives the two
// control bytes followed by the wire bytes.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// The token's text as bytes, with nothing after it, so it can head a payload or a program-link
// record.
Bytes token(WORD id) { return text(tokenText(id)); }

// Low byte first: 0x1234 becomes 0x34, 0x12.
void appendLe16(Bytes& out, WORD v) {
    out.push_back(BYTE(v & 0xFF));
    out.push_back(BYTE(v >> 8));
}

// Drops the leading token text, so the hello and service fuzzers get only the bytes behind it; the
// payload must begin with that token and be at least as long.
Bytes withoutToken(const Bytes& payload, WORD id) {
    return Bytes(payload.begin() + std::ptrdiff_t(tokenText(id).size()), payload.end());
}

// Both hellos in main are built from this one block, so the two hello seeds differ only in layout.
StationInfoBlock peerStation() {
    StationInfoBlock peer{};
    peer.length = kStationInfoBytes;
    peer.protocolNumber = kOwnProtocolNumber;
    peer.capabilities = kCapNewLayout;
    std::strcpy(peer.title, "Velmoor");
    std::strcpy(peer.versionText, "1.0");
    return peer;
}

SiteInfoBlock site() {
    SiteInfoBlock s{};
    std::strcpy(s.guid, "{5A1E0000-0000-4000-8000-00000000A1A1}");
    std::strcpy(s.siteName, "North Gate");
    std::strcpy(s.sitePhone, "555-0100");
    return s;
}

// One record of a hardware-profile list: an adapter (kind 2) or a camera (7).
Bytes profileRecord(WORD kind, WORD adapter, WORD index, const std::string& name) {
    Bytes fields;
    // A camera record carries one extra zero 16-bit field ahead of its label, so "Gate cam" gives
    // a 40-byte record and the adapter "Yard" a 38-byte one.
    if (kind == 7) appendLe16(fields, 0);
    // The label is a fixed 30 bytes, zero-padded; the name must be no longer than that, and one of
    // exactly 30 bytes ends without a zero.
    Bytes label(30, 0);
    std::memcpy(label.data(), name.data(), name.size());
    fields.insert(fields.end(), label.begin(), label.end());
    Bytes r;
    // The stated length counts the 8-byte head (length, kind, adapter, index) plus the fields: 8 +
    // 30 = 38 for an adapter.
    appendLe16(r, WORD(8 + fields.size()));
    appendLe16(r, kind);
    appendLe16(r, adapter);
    appendLe16(r, index);
    r.insert(r.end(), fields.begin(), fields.end());
    return r;
}

// Each call builds a fresh list; main calls it twice for one payload, and both calls give the same
// bytes.
Bytes profileList() { return join({profileRecord(2, 0, 0, "Yard"), profileRecord(7, 0, 0, "Gate cam")}); }

// Six 16-bit values, 12 bytes, the count the first field states; the last is always zero.
Bytes triggerRecord(WORD type, WORD adapter, WORD input, WORD value) {
    Bytes r;
    for (WORD v : {WORD(12), type, adapter, input, value, WORD(0)}) appendLe16(r, v);
    return r;
}

// The command builds the message in its own buffer and reports the size through length; the bytes
// are copied out before the command goes out of scope.
Bytes serialOutWrite() {
    CSerialOutCommand command;
    WORD length = 0;
    const BYTE data[] = {'A', 'T', 0x01, 0x0D};
    command.BuildSerialOutDataWrite(1, TRUE, 0, 0, data, sizeof data, length);
    return Bytes(command.Message(), command.Message() + length);
}

Bytes serialOutConfig() {
    CSerialOutCommand command;
    WORD length = 0;
    command.BuildSetSerialOutConfig(1, 2, 9600, 8, 0, 0, length);
    return Bytes(command.Message(), command.Message() + length);
}

// The same card body is used for the services seed and behind the MY_CARD token on the program
// link.
Bytes card() {
    tagBusinessCard c{};
    std::strcpy(c.name, "Night desk");
    std::strcpy(c.text2, "555-0199");
    std::strcpy(c.text3, "Monitoring centre");
    return buildCardBody(c);
}

// A small event file written by the event file writer, and its bytes.
Bytes eventFile(const tagEventHeader& key, int frames, std::string& pathOut) {
    tagEventHeader header = key;
    // The writer picks the file's name and place itself, under the storage root main sets
    // beforehand, so the path is read back from the writer below rather than chosen here.
    CEventFile file(1, &header, static_cast<char*>(nullptr), "");
    for (int i = 0; i < frames; ++i) {
        // Frame sizes grow by 23 bytes: 40, 63, 86 and so on, filled with a fixed pattern so every
        // run writes the same bytes.
        Bytes frame(40 + i * 23);
        for (std::size_t k = 0; k < frame.size(); ++k) frame[k] = BYTE(i * 31 + k * 7);
        tagEventSnapshot snap{};
        // The first two frames are tagged LPRE and the rest LUMA, so the six-frame file holds both
        // tags and the two-frame file only the first.
        std::memcpy(snap.chMagic, i < 2 ? "LPRE" : "LUMA", 4);
        snap.dwSize = DWORD(frame.size());
        file.AddSnapShot(&snap, nullptr, frame.data(), 0);
    }
    char path[MAX_PATH] = {};
    // The name is read while the event is still open; closing it first is what lets the read below
    // see every byte written.
    file.evGetFileName(path, sizeof path);
    file.CloseEvent(1);
    pathOut = path;
    // Reads the whole closed file; pathOut receives the same path.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A zeroed header with only type, camera and number set; the same key is used for the event-file
// request.
tagEventHeader eventKey(DWORD type, WORD camera, DWORD number) {
    tagEventHeader h{};
    h.dwType = type;
    h.wCamera = camera;
    h.dwEventNumber = number;
    return h;
}

// A 64 x 64 colour picture compressed by the stills library.
Bytes still(int quality) {
    constexpr int kSide = 64;
    // Header followed directly by 24-bit pixels: 64 * 64 * 3 = 12288 bytes of picture.
    Bytes source(sizeof(BITMAPINFOHEADER) + kSide * kSide * 3);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(source.data());
    header->biSize = 40;
    header->biWidth = kSide;
    header->biHeight = kSide;
    header->biPlanes = 1;
    header->biBitCount = 24;
    header->biSizeImage = kSide * kSide * 3;
    // A fixed pattern; i / 192 changes once per row, 64 pixels * 3 bytes = 192, so the rows differ
    // from one another.
    for (int i = 0; i < kSide * kSide * 3; ++i) source[sizeof(BITMAPINFOHEADER) + i] = BYTE((i * 5) ^ (i / 192));
    Bytes target(sizeof(BITMAPINFOHEADER) + kSide * kSide * 3);
    auto* out = reinterpret_cast<BITMAPINFOHEADER*>(target.data());
    *out = *header;
    char* error = nullptr;
    // On failure the seed is empty, and put still writes it as an empty file.
    if (QEL_Compress(header, out, &error, quality) != 1) return {};
    return Bytes(target.begin() + sizeof(BITMAPINFOHEADER),
                 target.begin() + std::ptrdiff_t(sizeof(BITMAPINFOHEADER) + out->biSizeImage));
}

// A block packet of the block-transform stream.
Bytes blockPacket(BYTE flags, BYTE quant, BYTE w, BYTE h, int first, int count, const Bytes& payload) {
    // The length counts the 11-byte head itself and is written high byte first, as are first and
    // count: a 256-byte payload gives 267, bytes 0x01, 0x0B.
    const int length = int(payload.size()) + 11;
    Bytes p = {1, BYTE(length >> 8), BYTE(length), flags, quant, w, h, BYTE(first >> 8), BYTE(first),
               BYTE(count >> 8), BYTE(count)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Wire bytes of buckets as a peer of protocol number `protocol` sends them.
Bytes wire(std::initializer_list<std::pair<WORD, Bytes>> buckets, LONG protocol) {
    Bytes out;
    // Bucket numbers start at 1 in each call and rise by one per bucket.
    WORD number = 1;
    for (const auto& [kind, payload] : buckets) {
        // The buffer leaves 64 bytes beyond the payload for the bucket's head; only the n bytes
        // the builder reports are kept.
        Bytes one(payload.size() + 64);
        const DWORD n = buildBucket(one, kind, payload.data(), DWORD(payload.size()), protocol, number++,
                                    kNominalBucketBuffLen);
        out.insert(out.end(), one.begin(), one.begin() + n);
    }
    return out;
}

// A record of the program link target: kind index, 16-bit length, payload.
Bytes record(BYTE kindIndex, const Bytes& payload) {
    // One byte of kind, then the payload length low byte first, then the payload; this is the
    // layout the program-link seeds in main are built from.
    Bytes r{kindIndex};
    appendLe16(r, WORD(payload.size()));
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

// Video: pictures of the standard streams, and block packets; false when the
// streams could not be encoded.
bool putVideoSeeds(const fs::path& scratch) {
    // Both streams are needed; an empty result from either means the external encoder failed, and
    // no video seeds are written.
    const Bytes h263 = kcexpand::testing::encodeStream(scratch / "streams", "h263", "qcif", 8, 3);
    const Bytes h261 = kcexpand::testing::encodeStream(scratch / "streams", "h261", "qcif", 8, 3);
    if (h263.empty() || h261.empty()) {
        std::fprintf(stderr, "fuzz-seeds: the ffmpeg program did not encode the video streams\n");
        return false;
    }
    // The same stream is written twice, each time behind a different pair of leading control
    // bytes.
    put("fuzz_ranvic_collector", "h263-qcif", join({{0x01, 0x00}, h263}));
    put("fuzz_ranvic_collector", "h263-small-chunks", join({{0x00, 0x07}, h263}));
    int index = 0;
    // Each picture becomes its own seed, numbered from 0; the count is reset before the h261
    // pictures so both targets start at picture-0.
    for (const Bytes& picture : kcexpand::testing::splitPictures(h263, false)) {
        put("fuzz_kcexpand_h263", "picture-" + std::to_string(index++), join({{0x00}, picture}));
    }
    index = 0;
    for (const Bytes& picture : kcexpand::testing::splitPictures(h261, true)) {
        put("fuzz_kcexpand_h261", "picture-" + std::to_string(index++), join({{0x00}, picture}));
    }
    Bytes raw;
    // Four runs of 64 bytes with the values 10, 50, 90 and 130: 256 bytes for the four blocks the
    // packet below states.
    for (int b = 0; b < 4; ++b) raw.insert(raw.end(), 64, BYTE(10 + b * 40));
    put("fuzz_kcexpand_block", "raw-contiguous", join({{0x00}, blockPacket(8 | 1 | 2 | 4, 1, 4, 4, 0, 4, raw)}));
    // Coded DC-only blocks of a 2 x 2 colour picture: "01" + an 8-bit DC each.
    Bytes coded;
    unsigned bits = 0, used = 0;
    for (int dc : {128, 200, 60, 90, 100, 170}) {
        // Each DC adds 10 bits at the bottom of the accumulator, the two prefix bits and then the
        // 8 DC bits; bits shifted out at the top do no harm, because only the low `used` bits are
        // ever read.
        bits = (bits << 10) | (0b01u << 8) | unsigned(dc);
        used += 10;
        // Whole bytes are taken from the top of the unread bits: after the first value 10 bits are
        // pending, one byte goes out and 2 remain.
        while (used >= 8) {
            coded.push_back(BYTE(bits >> (used - 8)));
            used -= 8;
        }
    }
    // Six values make 60 bits, or seven whole bytes with 4 bits left over, which go into an eighth
    // byte padded with zero bits.
    if (used > 0) coded.push_back(BYTE(bits << (8 - used)));
    put("fuzz_kcexpand_block", "coded-colour", join({{0x00}, blockPacket(4, 2, 2, 2, 0, 6, coded)}));
    return true;
}

// ---- the readers of outside data: protocol files, books, schedules, logs,
// kit requests ----

Bytes fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The PTZ protocol files shipped beside the programs, each with command
// values ahead: camera, speed, preset, dwell, tour, then the speed scale.
bool putProtocolSeeds() {
    const fs::path folder = platform::executableFolder() / "data" / "PtzData";
    // With the error-code form a missing folder yields no entries instead of throwing, and the
    // count check below reports it.
    std::error_code error;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        // The second seed of each file puts far larger values ahead of it, so the protocol reader
        // meets the edges of its ranges.
        const Bytes values = {1, 0, 40, 0, 5, 0, 10, 0, 1, 0, 0, 100};
        const Bytes wide = {200, 0, 255, 0, 255, 0, 255, 0, 9, 0, 0x80, 0x7F};
        // Seeds are named by the file's stem, so two files differing only in extension write to
        // the same seed.
        const std::string name = entry.path().stem().string();
        put("fuzz_tiltwork_protocol", name, join({values, fileBytes(entry.path())}));
        put("fuzz_tiltwork_protocol", name + "-limits", join({wide, fileBytes(entry.path())}));
        ++count;
    }
    if (count == 0) std::fprintf(stderr, "fuzz-seeds: no protocol files in %s\n", folder.c_str());
    return count > 0;
}

// Address books as the program saves them: groups, and entries of each
// view state, with texts of every field.
void putBookSeeds(const fs::path& scratch) {
    trennick::CAddrBookFile book;
    // The book is saved in the scratch folder, which main removes once the run succeeds.
    book.SetFileName((scratch / "AddrBook.kiv").string(), 0);
    book.AddGroup("Sites");
    trennick::AddrBookEntry entry;
    entry.SetTexts("North Gate", "555-0100", "Warehouse, gate 2", "north.bmp");
    book.FileCard(entry, "Sites");
    // This entry carries non-ASCII letters, quotes, a percent sign and an underscore, and its
    // picture text is empty.
    entry.SetTexts("Café Rössli", "+41 44 555 01 01", "Zürich, \"Seefeld\" 100% _", "");
    entry.viewState = 2;
    book.FileCard(entry, "Zürich Süd");
    entry.SetTexts("Depot", "0", "", "C:\\Cards\\depot.bmp");
    entry.viewState = 1;
    book.FileCard(entry, "Zürich Süd");
    book.AddGroup("Empty group");
    // If the save fails, no book seeds are written and nothing is reported.
    if (!book.Save()) return;
    const Bytes saved = fileBytes(scratch / "AddrBook.kiv");
    // The saved book goes to both book readers, each of which also gets a seed holding only the
    // eight-byte leading text.
    for (const char* target : {"fuzz_book_file", "fuzz_tollven_old_book"}) {
        put(target, "three-groups", saved);
        put(target, "magic-only", text("KEAB1000"));
    }
}

// Schedule sources: the shipped ones, and a timetable saved as the engine
// saves it; each behind the clock of the engine (day, hour, minute).
void putScheduleSeeds(const fs::path& scratch) {
    const Bytes clock = {1, 8, 30};
    for (const char* name : {"DefSched.ini", "4Sched.ini", "8Sched.ini"}) {
        const Bytes shipped = fileBytes(platform::executableFolder() / "data" / name);
        // A shipped file that is missing or empty is skipped without a message.
        if (!shipped.empty()) put("fuzz_horvane_source", name, join({clock, shipped}));
    }
    horvane::SchedTimetable timetable(200, 200);
    timetable.addOperation(1, "Arm");
    timetable.addOperation(2, "Réveil à 7 h");
    // Receives the id of each inserted task and is overwritten by every call; the ids are not used
    // here.
    LONG id = 0;
    timetable.insertTask(1, {0, 1, 8, 30, 0, 10, "Zürich"}, id);
    timetable.insertTask(1, {0, 2, 8, 30, 0, 20, ""}, id);
    timetable.insertTask(6, {0, 2, 24, 60, 0, -1, "never"}, id);
    const fs::path source = scratch / "Sched.ini";
    // The engine-saved seed is written only when the ini file could be written.
    if (platform::iniWriteFile(source.string(), timetable.sections())) {
        put("fuzz_horvane_source", "engine-saved", join({clock, fileBytes(source)}));
    }
}

// An activity log written by the log engine (the server beside this program).
bool putLogSeeds(const fs::path& scratch) {
    // COM is set up and the servers registered before the log engine is created, as the kit tool
    // does too.
    CoInitialize(nullptr);
    platform::com::ensureServersRegistered();
    platform::com::ComPtr<Izo_LogWrite> writer;
    const std::string path = (scratch / "Activity.log").string();
    using platform::com::Bstr;
    // The log file is created only once the instance exists; either failure ends the log seeds
    // with a message.
    if (FAILED(platform::com::createInstance(CLSID_zo_LogWrite, writer)) ||
        FAILED(writer->CreateLogFile(Bstr("VLM").get(), Bstr("1.0.0").get(), Bstr("Activities Log").get(), 0, 1,
                                     300, Bstr(path).get()))) {
        std::fprintf(stderr, "fuzz-seeds: the log engine did not write a log\n");
        return false;
    }
    writer->AddLogEntry(1, 0, Bstr("Operator").get(), 0, Bstr("Armed").get());
    writer->AddLogEntry(12, 3, Bstr("Jürg").get(), 2, Bstr("Caméra 2, \"Hof\" 100%").get());
    // An entry with empty texts and a large value, beside the entries with non-ASCII letters,
    // quotes and a percent sign.
    writer->AddLogEntry(46, 9, Bstr("").get(), 9999, Bstr("").get());
    // The log is closed before its bytes are read back, so the seed holds the complete file.
    writer->CloseLogFile();
    put("fuzz_annalo_log", "three-entries", fileBytes(path));
    return true;
}

// A request is one byte of code, keeping only the low 8 bits of the WORD, then the record size low
// byte first, then the record's bytes exactly as laid out in memory, padding included.
template <class Record>
Bytes kitRequest(WORD code, const Record& record) {
    Bytes r{BYTE(code)};
    appendLe16(r, WORD(sizeof record));
    const auto* bytes = reinterpret_cast<const BYTE*>(&record);
    r.insert(r.end(), bytes, bytes + sizeof record);
    return r;
}

// A request without a record: its code followed by a zero length.
Bytes kitRequest(WORD code) { return Bytes{BYTE(code), 0, 0}; }

// The kit's request records, as its objects fill them: [greet] + requests.
void putKitSeeds() {
    using namespace tessaly;
    GroupRecord group{};
    CameraRecord camera{};
    camera.camera = 1;
    RelayRecord relay{};
    DayRecord day{};
    NightRecord night{};
    PhoneRecord phone{};
    // Each kit seed starts with one greet byte; every seed has 1 except "not-connected", which has
    // 0.
    put("fuzz_kit_requests", "properties",
        join({{1}, kitRequest(kReqGetSnapshot, SnapshotRecord{}), kitRequest(kReqGetGroup, group),
              kitRequest(kReqGetCamera, camera), kitRequest(kReqGetRelay, relay), kitRequest(kReqGetDay, day),
              kitRequest(kReqGetNight, night), kitRequest(kReqGetPhone, phone), kitRequest(kReqSetGroup, group)}));
    RemoteRecord remote{};
    remote.selector = kSelSiteName;
    putText(remote.siteName, "Zürich Süd");
    RemoteActionRecord action{};
    action.action = kRemoteGetSnapshot;
    RemoteActionRecord parent{};
    parent.action = kRemoteSetParent;
    putText(parent.text, "0|0|0|352|288");
    put("fuzz_kit_requests", "remote",
        join({{1}, kitRequest(kReqGetRemote, remote), kitRequest(kReqSetRemote, remote),
              kitRequest(kReqRemoteAction, action), kitRequest(kReqRemoteAction, parent),
              kitRequest(kReqIsDeviceConnected, remote), kitRequest(kReqIsArmed, remote),
              kitRequest(kReqDeviceStatus, DwordRecord{}), kitRequest(kReqReceiverId),
              kitRequest(kReqGetEventMode, WordRecord{}), kitRequest(kReqAudioState, AudioStateRecord{})}));
    PortRecord port{};
    port.port = 1;
    port.baudRate = 9600;
    port.dataBits = 8;
    port.stopBits = 1;
    putText(port.protocol, "PelcoD");
    WriteRecord write{};
    write.port = 1;
    // Six characters, two backslashes and four letters or digits, which is the length set on the
    // next line.
    putText(write.data, "\\FF\\01");
    write.length = 6;
    ReadRecord read{};
    read.port = 1;
    read.maxLength = 16;
    put("fuzz_kit_requests", "serial-out",
        join({{1}, kitRequest(kReqSetSerialOutConfig, port), kitRequest(kReqGetSerialOutConfig, port),
              kitRequest(kReqSerialOutDataWrite, write), kitRequest(kReqSerialOutDataRead, read),
              kitRequest(kReqActiveProtocol, port), kitRequest(kReqTermSerialOut, port)}));
    EventExpRecord list{};
    list.type = EVENT_TYPE_AUTOMATIC;
    EventRecord event{};
    put("fuzz_kit_requests", "events",
        join({{1}, kitRequest(kReqEventExpOpenList, list), kitRequest(kReqFindFirstEvent, event),
              kitRequest(kReqFindNextEvent, event), kitRequest(kReqGetEventInfo, event), kitRequest(kReqFindClose),
              kitRequest(kReqDownloadState, list), kitRequest(kReqEventExpClose)}));
    ProfileRecord profile{};
    putText(profile.name, "Zürich.prf");
    TaskRecord task{};
    task.operation = 1;
    put("fuzz_kit_requests", "profiles-and-tasks",
        join({{1}, kitRequest(kReqGetProfile, profile), kitRequest(kReqProfileState, ProfileStateRecord{}),
              kitRequest(kReqCancelProfile, ProfileStateRecord{}), kitRequest(kReqActivateTask, task)}));
    // The same requests behind a greet byte of 0 instead of 1.
    put("fuzz_kit_requests", "not-connected",
        join({{0}, kitRequest(kReqGetRemote, remote), kitRequest(kReqArm), kitRequest(kReqGetGroup, group)}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds <folder>\n");
        return 2;
    }
    // Made absolute so the paths written are not tied to the current folder.
    g_out = fs::absolute(argv[1]);
    // Named after the process id so two runs at once do not share scratch files.
    const fs::path scratch = fs::temp_directory_path() / ("fuzz-seeds-" + std::to_string(::getpid()));
    fs::create_directories(scratch / "storage");
    // Must come before eventFile is called, so the event files are written under the scratch
    // folder.
    evSetEventsStorageRoot((scratch / "storage").c_str());

    const Bytes helloNew = buildHelloPayload(tokenText(ID_DSVD_HELLO_V1_2), peerStation(), true);
    const Bytes helloOld = buildHelloPayload(tokenText(ID_DSVD_HELLO_V1_2), peerStation(), false);
    const Bytes siteInfo = buildSiteInfoPayload(tokenText(ID_DSVD_SITEINFO), site());
    // The guarded payload wraps the profile list built above; the same bytes are used again for
    // the services and program-link seeds.
    const Bytes profile = buildGuardedPayload(tokenText(ID_DSVD_HWPROFILE_V1_2), profileList().data(),
                                              DWORD(profileList().size()));
    const Bytes announcement = buildAnnouncement(announcementToken(0, true), "report.txt", 1234, 0x01D00000'00000000ULL);
    tagEventHeader requested = eventKey(EVENT_TYPE_AUTOMATIC, 1, 3);
    // The program-link request carries the token in front of the body; the services seed below
    // uses a bare body with a different last argument.
    const Bytes listRequest = join({token(ID_DSVD_REFRESHDEBRIEF), buildEventListRequest({EVENT_TYPE_AUTOMATIC, 0, 1}, 2)});
    const Bytes fileRequest = join({token(ID_DSVD_GETEVNTFILE), buildEventFileRequest(requested)});

    // Bucket decoding: [peer protocol][split] + wire bytes.
    put("fuzz_link_buckets", "hello", join({{0, 7}, wire({{kTokenBucket, helloNew}}, 0)}));
    // Built with protocol number 2, which also leads the control bytes, and mixes a token, a
    // serial-out message and a video bucket.
    put("fuzz_link_buckets", "guarded-protocol2",
        join({{2, 40}, wire({{kTokenBucket, siteInfo}, {kSerialOutBucket, serialOutWrite()}, {kVideoBucket11, Bytes(300, 0x5A)}}, 2)}));
    put("fuzz_link_buckets", "every-kind",
        join({{1, 99}, wire({{kTokenBucket, token(ID_DSVD_OKHELLO)}, {kFileBlockBucket, Bytes(200, 0x33)},
                             {kVideoBucket, Bytes(64, 1)}, {kChatBucket, text("good evening")},
                             {kVideoKeyBucket, Bytes(64, 2)}, {kAudioBucket, Bytes(48, 3)},
                             {kSerialOutBucket, serialOutConfig()}, {kVideoBucket10, Bytes(64, 4)}},
                            1)}));

    // Hello and site info: [mode] + the bytes behind the token.
    put("fuzz_link_hello", "hello-new-layout", join({{0}, withoutToken(helloNew, ID_DSVD_HELLO_V1_2)}));
    put("fuzz_link_hello", "hello-old-layout", join({{1}, withoutToken(helloOld, ID_DSVD_HELLO_V1_2)}));
    put("fuzz_link_hello", "site-info", join({{0}, withoutToken(siteInfo, ID_DSVD_SITEINFO)}));

    // The services' parsers: [parser] + body.
    put("fuzz_link_services", "announcement", join({{0}, withoutToken(announcement, announcementToken(0, true))}));
    put("fuzz_link_services", "event-list-request", join({{1}, buildEventListRequest({EVENT_TYPE_AUTOMATIC, 0, 1}, 1)}));
    put("fuzz_link_services", "event-file-request", join({{1}, buildEventFileRequest(requested)}));
    put("fuzz_link_services", "card", join({{2}, card()}));
    put("fuzz_link_services", "notification", join({{3}, text("<1><2><0>")}));
    put("fuzz_link_services", "guarded", join({{4}, profile}));
    put("fuzz_link_services", "triggers", join({{5}, triggerRecord(1, 1, 3, 5), triggerRecord(2, 0, 0, 9)}));
    put("fuzz_link_services", "hw-profiles", join({{6}, profileList()}));
    put("fuzz_link_services", "serial-out", join({{7}, serialOutWrite()}));
    // Text with embedded control bytes, followed by three more raw bytes.
    put("fuzz_link_services", "escaped", join({{8}, text("a\x01" "b\x02" "c"), Bytes{0x01, 0x01, 0x00}}));

    // The link in the program: greet, then records of kind, length, payload
    // (kinds: 0 token, 1 file block, 2 video, 3 chat, 4 key video, 5 audio,
    // 6 serial-out, 7 and 8 the later video kinds).
    put("fuzz_link_program", "identity",
        join({{1}, record(0, siteInfo), record(0, profile), record(0, join({token(ID_DSVD_MY_CARD), card()}))}));
    put("fuzz_link_program", "requests",
        join({{1}, record(0, text("<NOTIFYRPC><1><2><0>")), record(0, text("<LumoraRPC><2><0><3><1>")),
              record(0, listRequest), record(0, fileRequest)}));
    put("fuzz_link_program", "chat-and-serial",
        join({{1}, record(3, text("good evening")), record(6, serialOutWrite()), record(5, Bytes(48, 7))}));
    put("fuzz_link_program", "file-announced",
        join({{1}, record(0, announcement), record(1, Bytes(300, 0x41)), record(0, token(ID_DSVD_FCRC)),
              record(0, token(ID_DSVD_FINISHSENDING))}));
    put("fuzz_link_program", "disconnect", join({{1}, record(0, token(ID_DSVD_DISCONNECT))}));
    // Greet byte 3 is followed by bucket wire bytes instead of records.
    put("fuzz_link_program", "raw-wire", join({{3}, wire({{kTokenBucket, siteInfo}, {kChatBucket, text("hi")}}, 2)}));

    // Event files and lists, as the writer makes them.
    std::string path;
    const Bytes closedEvent = eventFile(eventKey(EVENT_TYPE_AUTOMATIC, 1, 3), 6, path);
    const Bytes otherEvent = eventFile(eventKey(EVENT_TYPE_AUTOMATIC, 1, 4), 2, path);
    put("event_file_fuzz", "closed-event", join({{0}, closedEvent}));
    put("event_file_fuzz", "two-frames", join({{0}, otherEvent}));
    tagEventDirListCamera list{};
    list.dwType = EVENT_TYPE_AUTOMATIC;
    BYTE head[kEventDirListRecordSize];
    CEventFile::evListRecordToBytes(&list, head);
    // The first kEventHeaderSize bytes of each file, so both files must be at least that long.
    const Bytes headers = join({Bytes(closedEvent.begin(), closedEvent.begin() + kEventHeaderSize),
                                Bytes(otherEvent.begin(), otherEvent.begin() + kEventHeaderSize)});
    // One list seed has the leading byte 2 and the whole record head; the other has 1 and only its
    // first 64 bytes.
    put("event_list_fuzz", "list-file", join({{2}, Bytes(head, head + sizeof head), headers}));
    put("event_list_fuzz", "list-short-head", join({{1}, Bytes(head, head + 64), headers}));

    // Stills.
    put("fuzz_qel_stills", "still-q75", still(75));
    put("fuzz_qel_stills", "still-q20", still(20));

    // These three report nothing when they fail, so their seeds may simply be absent.
    putBookSeeds(scratch);
    putScheduleSeeds(scratch);
    putKitSeeds();
    // Evaluated in order and stopped at the first failure: a failed video encode skips the
    // protocol and log seeds, and the scratch folder is then left in place.
    if (!putVideoSeeds(scratch) || !putProtocolSeeds() || !putLogSeeds(scratch)) {
        return 1;
    }

    // Errors in removing the scratch folder are ignored, since the seeds are already written.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    std::printf("fuzz-seeds: written under %s\n", g_out.c_str());
    return 0;
}
