/*
 * Moves the station's settings between the fields of CFrameSettings (screen, general, comms,
 * caldrin, video and storage groups) and named registry values, most under product sections and
 * storage under a common key. Each Read method treats a field's current value as the default: a
 * stored value replaces it, and a default that was not stored is queued in a WriteBacks. The queue
 * is written only after the method's RegistryReadBatch has ended. Folder texts are rebased to the
 * current home, and the folders the station needs are created. Each Write method stores every
 * field and ANDs the results, so one failed value makes it return false. ReadCaldrinSettings and
 * ReadVideoSettings build on general.HomeDir, so ReadGenSettings must run first.
 */
#include "trennick/station/frame_settings.h"

#include "common/fixed_text.h"
#include "common/home_path.h"
#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "common/product_registry.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "tavicore/product_key.h"
#include "tavicore/station_identity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace trennick {

namespace {

CKcReg reg(const char* section) { return ProductKey(section); }

// The values a group's reads write back: its reads go in one registry read
// transaction, which must not write, so what they would have written goes
// after it, in the order of the reads. Declared before the read batch, it
// writes when it goes, once the batch has ended. A number read as stored is
// not written back: it would be written unchanged.
class WriteBacks {
public:
    WriteBacks() = default;
    WriteBacks(const WriteBacks&) = delete;
    WriteBacks& operator=(const WriteBacks&) = delete;
    // Writing in the destructor is why a WriteBacks is declared before the read batch: locals are
    // destroyed in reverse order, so the batch ends first and these writes follow it.
    ~WriteBacks() { Write(); }
    void Dword(CKcReg& r, const char* name, DWORD value) {
        // The registry handle is captured by reference, so it must outlive this object; each
        // caller declares its CKcReg before its WriteBacks. The name must be a string that
        // outlives the write, as the literals used here do.
        m_writes.push_back([&r, name, value] { r.SetDword(nullptr, name, &value); });
    }
    void Text(CKcReg& r, const char* name, const char* text) {
        // The text is copied now, so the value written is the one read, even if the field changes
        // before the write.
        m_writes.push_back([&r, name, copy = std::string(text)] { r.SetString(nullptr, name, copy.c_str()); });
    }
    void Write() {
        for (const auto& write : m_writes) write();
        // Clearing makes an explicit Write followed by the destructor write each value only once.
        m_writes.clear();
    }

private:
    std::vector<std::function<void()>> m_writes;
};

// Reads a number with its default; the default is written back when none
// was stored.
void dwordRW(CKcReg& r, const char* name, DWORD& value, WriteBacks& later) {
    // Only a successful read replaces `value`. When the read fails, the caller's value stays and
    // is queued to be stored, so the next read finds it.
    DWORD stored = 0;
    if (r.GetDword(nullptr, name, &stored)) {
        value = stored;
        return;
    }
    later.Dword(r, name, value);
}

// The numbers of the Comms group, read and written under these names.
struct CommsNumber {
    const char* name;
    DWORD CommsRecord::*member;
};
// Each name is used both to read and to write its field, so renaming an entry leaves the value
// stored under the old name unread.
constexpr CommsNumber kCommsNumbers[] = {
    {"CommandTimeOut", &CommsRecord::CommandTimeOut}, {"FileInActive", &CommsRecord::FileInActive},
    {"ForcedBandwidth", &CommsRecord::ForcedBandwidth}, {"BaudRate", &CommsRecord::BaudRate},
    {"StopBits", &CommsRecord::StopBits}, {"Parity", &CommsRecord::Parity}, {"ByteSize", &CommsRecord::ByteSize},
    {"RingsCount", &CommsRecord::RingsCount}, {"PromptBeforeAnswer_R", &CommsRecord::PromptBeforeAnswer_R},
    {"BlockCalls_R", &CommsRecord::BlockCalls_R}, {"SpeakerOff", &CommsRecord::SpeakerOff},
    {"UseSVD", &CommsRecord::UseSVD}, {"PlayRings", &CommsRecord::PlayRings}, {"x_pos", &CommsRecord::x_pos},
    {"y_pos", &CommsRecord::y_pos}, {"InetStartSpeed", &CommsRecord::InetStartSpeed},
    {"Hello Timeout", &CommsRecord::HelloTimeout}, {"Hello MaxTimeRetry", &CommsRecord::HelloMaxTimeRetry},
    {"Hello SetupLimit", &CommsRecord::HelloSetupLimit},
    {"NetInUse", &CommsRecord::NetInUse}, {"UseDialUp", &CommsRecord::UseDialUp},
    {"UseServerIp", &CommsRecord::UseServerIp}, {"DialUpRemoteIsAttended", &CommsRecord::DialUpRemoteIsAttended},
    {"AutoAnswer", &CommsRecord::AutoAnswer}, {"AutoListen", &CommsRecord::AutoListen},
    {"DirectLine", &CommsRecord::DirectLine},
};

// Reads a text of at most `size` - 1 characters; `text` keeps its default
// when none is stored.
void readText(CKcReg& r, const char* name, char* text, std::size_t size) {
    // The zeroed buffer of exactly `size` bytes keeps `text` untouched when the read fails. `room`
    // passes the buffer size in to GetString.
    std::vector<char> buffer(size, '\0');
    DWORD room = static_cast<DWORD>(size);
    if (r.GetString(nullptr, name, buffer.data(), &room)) {
        // Whatever GetString wrote, the last byte is forced to '\0', so a stored text longer than
        // size - 1 is cut to fit.
        std::memcpy(text, buffer.data(), size);
        text[size - 1] = '\0';
    }
}

// Reads a text with its default; written back.
void textRW(CKcReg& r, const char* name, char* text, std::size_t size, WriteBacks& later) {
    readText(r, name, text, size);
    // Unlike numbers, a text is queued whether it was read or not, so a stored text is rewritten
    // after it has been cut to fit.
    later.Text(r, name, text);
}

// A folder named in a text field, as the same folder of this home when it
// names one of the home the settings came from (a home copied or moved).
void rebaseFolder(char* text, std::size_t size) {
    const std::string folder = home_path::Rebased(fixed_text::Read(text, size));
    // A rebased path that would not fit with its terminator leaves the old path in place. For size
    // 260, a 260-character result is dropped.
    if (folder.size() < size) fixed_text::Write(text, size, folder);
}

// Reads a folder with its default, in this home; written back.
void folderRW(CKcReg& r, const char* name, char* text, std::size_t size, WriteBacks& later) {
    readText(r, name, text, size);
    rebaseFolder(text, size);
    later.Text(r, name, text);
}

// Reads a block of exactly `size` bytes; false (and the block unchanged) otherwise.
bool binaryRead(CKcReg& r, const char* name, void* block, std::size_t size) {
    // Reading into a scratch buffer first keeps `block` unchanged on a failed or short read. A
    // stored 10-byte value for a 12-byte record returns false.
    std::vector<BYTE> buffer(size);
    DWORD got = static_cast<DWORD>(size);
    if (!r.GetBinary(nullptr, name, buffer.data(), &got) || got != size) return false;
    std::memcpy(block, buffer.data(), size);
    return true;
}

void makeFolder(const std::string& path) {
    std::error_code ec;
    // Errors go to `ec` and are dropped, so a folder that already exists or cannot be made raises
    // nothing and the settings still load.
    std::filesystem::create_directories(path, ec);
}

DWORD clampOr(DWORD value, DWORD low, DWORD high, DWORD otherwise) {
    // An out-of-range value becomes `otherwise`, not the nearer bound. clampOr(150, 1, 100, 40)
    // and clampOr(0, 1, 100, 40) both give 40.
    return value >= low && value <= high ? value : otherwise;
}

bool sectionExists(const char* section) {
    const std::string path = ProductKeyPath(section);
    platform::HKEY key = 0;
    // Any nonzero result, whether the key is absent or access is refused, counts as the section
    // missing. A key that does open is closed at once.
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, path.c_str(), 0, platform::KEY_READ, &key) != 0) {
        return false;
    }
    platform::RegCloseKey(key);
    return true;
}

}  // namespace

void CFrameSettings::ReadScreenSettings(int captionHeight, int menuHeight, int frameHeight) {
    CKcReg r = reg("General");
    ScreenPlacement stored;
    // Only x, y and expanded survive from the stored block; the lines after it overwrite the rest
    // on every read. The block must match sizeof ScreenPlacement exactly, or the defaults are
    // used.
    if (binaryRead(r, "ScreenSettings", &stored, sizeof stored)) {
        screen = stored;
    } else {
        screen.x = 10;
        screen.y = 0;
        screen.expanded = 0;
    }
    screen.width = 322;
    screen.height = ScreenHeight(screen.expanded != 0, captionHeight, menuHeight, frameHeight);
    screen.topMargin = 5;
    screen.leftMargin = 5;
    screen.layout3 = 62;
    screen.layout4 = 1;
}

// The button band is 102 pixels high; expanding adds the lower band's 272.
LONG CFrameSettings::ScreenHeight(bool expanded, int captionHeight, int menuHeight, int frameHeight) {
    // With a caption of 20, a menu of 18 and a frame of 4: 20 + 18 + 8 + 102 = 148, or 420 when
    // expanded.
    return captionHeight + menuHeight + 2 * frameHeight + 102 + (expanded ? 272 : 0);
}

POINT CFrameSettings::BesideMainWindow(LONG left, LONG top, LONG width) {
    constexpr LONG kWindowGap = 24;
    // A main window partly off screen is treated as starting at 0. With left -5, top 30 and width
    // 322, the result is (346, 30).
    return POINT{std::max<LONG>(0, left) + width + kWindowGap, std::max<LONG>(0, top)};
}

void CFrameSettings::PlaceVideoWindowBeside() const {
    CKcReg r = reg("VideoWindow");
    const auto keepOrWrite = [&r](const char* name, DWORD value) {
        DWORD stored = 0;
        // A position already stored is kept. This writes straight away, since no read batch is
        // open here.
        if (!r.GetDword(nullptr, name, &stored)) r.SetDword(nullptr, name, &value);
    };
    const POINT beside = BesideMainWindow(screen.x, screen.y, screen.width);
    keepOrWrite("XPos", DWORD(beside.x));
    keepOrWrite("YPos", DWORD(beside.y));
}

bool CFrameSettings::WriteScreenSettings() {
    CKcReg r = reg("General");
    return r.SetBinary(nullptr, "ScreenSettings", reinterpret_cast<const BYTE*>(&screen), sizeof screen) != FALSE;
}

bool CFrameSettings::WriteAll() {
    // `&=` on bool does not short-circuit, so every group is still written after one fails.
    bool stored = WriteScreenSettings();
    stored &= WriteGenSettings();
    stored &= WriteCommsSettings();
    stored &= WriteCaldrinSettings();
    stored &= WriteVideoSettings();
    return stored;
}

std::string GeneralRecord::Home() const { return fixed_text::Read(HomeDir, sizeof HomeDir); }

void CFrameSettings::ReadGenSettings() {
    CKcReg r = reg("General");
    CKcReg alarm = reg("Alarm");
    WriteBacks later;
    {
        // The batch is scoped by this block so that it ends before later.Write() below.
        const platform::RegistryReadBatch reads;
        // The program's folder under the home is this station's working folder.
        const std::string home = platform::programFolder().string();
        // The program folder is the default, so it is used only when no HomeDir is stored.
        fixed_text::Write(general.HomeDir, sizeof general.HomeDir, home);
        folderRW(r, "HomeDir", general.HomeDir, sizeof general.HomeDir, later);
        LUMO_TRACE(5, "CMainFrame::ReadGenSettings() HomeDir = %s", general.HomeDir);
        dwordRW(r, "TimeSlice", general.TimeSlice, later);
        dwordRW(r, "CommandTimeOut", general.CommandTimeOut, later);
        binaryRead(r, "Flags", general.Flags, sizeof general.Flags);
        // Only the lowest bit of the second flag byte is kept.
        general.Flags[1] &= 1;
        if (!binaryRead(r, "Business Card", general.BusinessCard, sizeof general.BusinessCard)) {
            LUMO_TRACE(5, "CMainFrame::ReadGenSettings() RegQueryValueEx(hkey,'Business Card'.....) failed");
            std::memset(general.BusinessCard, 0, sizeof general.BusinessCard);
        }
        // The picture path stored inside the card is rebased in place. A missing card is zero
        // there, so rebasing sees an empty text.
        rebaseFolder(reinterpret_cast<char*>(general.BusinessCard + kCardPictureOffset), kCardPictureBytes);
        if (!binaryRead(r, "Chat Settings", &general.Chat, sizeof general.Chat)) {
            general.Chat = ChatSettingsRecord{};
            // The window's outer height: the client height with its caption and frame.
            general.Chat.height = 484 + kCaptionHeight + 2 * kFrameHeight;
        }
        // The chat block comes in as raw bytes, so the path is terminated before it is treated as
        // text.
        general.Chat.capturePath[sizeof general.Chat.capturePath - 1] = '\0';
        rebaseFolder(general.Chat.capturePath, sizeof general.Chat.capturePath);
        dwordRW(r, "TimeOutForMesageBoxesMS", general.TimeOutForMesageBoxesMS, later);
        dwordRW(r, "MaxReadQ_Bytes", general.MaxReadQ_Bytes, later);
        // This value is read from the Alarm section and queued on its handle, but WriteGenSettings
        // does not store it.
        dwordRW(alarm, "UnattendedDisconnect", general.UnattendedDisconnect, later);
    }
    later.Write();
    // "data" is the folder the address book is filed in, named as every
    // reader of the book names it: on a file system that tells case apart,
    // "Data" would be a second, empty folder beside it.
    for (const char* sub : {"/data", "/Business Cards", "/Temp"}) {
        // These run after the write-backs and use the rebased HomeDir.
        makeFolder(std::string(general.HomeDir) + sub);
    }
}

bool CFrameSettings::WriteGenSettings() {
    bool stored = true;
    CKcReg r = reg("General");
    stored &= r.SetString(nullptr, "HomeDir", general.HomeDir) != FALSE;
    stored &= r.SetDword(nullptr, "TimeSlice", &general.TimeSlice) != FALSE;
    stored &= r.SetDword(nullptr, "CommandTimeOut", &general.CommandTimeOut) != FALSE;
    stored &= r.SetBinary(nullptr, "Flags", general.Flags, sizeof general.Flags) != FALSE;
    stored &= r.SetBinary(nullptr, "Business Card", general.BusinessCard, sizeof general.BusinessCard) != FALSE;
    stored &= r.SetBinary(nullptr, "Chat Settings", reinterpret_cast<const BYTE*>(&general.Chat), sizeof general.Chat) != FALSE;
    stored &= r.SetDword(nullptr, "TimeOutForMesageBoxesMS", &general.TimeOutForMesageBoxesMS) != FALSE;
    stored &= r.SetDword(nullptr, "MaxReadQ_Bytes", &general.MaxReadQ_Bytes) != FALSE;

    // This station's identity: a GUID when it has none yet, and the card's
    // name and phone as its information.
    CUUIDdb ids;
    char guid[kGuidTextBytes] = {};
    // A GUID is created only when none is stored. If creation fails, the station stays without
    // one, and `stored` is not affected.
    if (!ids.dbGUIDThisReadKey(guid, sizeof guid)) {
        if (ids.dbGUIDCreateKey(guid, sizeof guid)) ids.dbGUIDThisWriteKey(guid);
    }
    // A card without a name leaves the identity's texts as they are (the
    // identity page may have set them).
    const char* name = reinterpret_cast<const char*>(general.BusinessCard + kCardNameOffset);
    const char* phone = reinterpret_cast<const char*>(general.BusinessCard + kCardPhoneOffset);
    if (name[0] != '\0') {
        tagSiteInfo info{};
        // The precision limits the read to the card's field, so a name that fills its field
        // without a terminator is still copied safely and cut to fit info.name.
        std::snprintf(info.name, sizeof info.name, "%.*s", static_cast<int>(kCardNameBytes - 1), name);
        std::snprintf(info.phone, sizeof info.phone, "%.*s", static_cast<int>(kCardPhoneBytes - 1), phone);
        stored &= ids.dbGUIDThisWriteInfo(&info) != 0;
    }
    return stored;
}

std::vector<std::string> CFrameSettings::DialledNumbers() const {
    // Each stored number goes to the head of the list, as it is read.
    std::vector<std::string> list;
    for (const auto& number : comms.NumbersDialed) {
        const std::string text = fixed_text::Read(number, sizeof number);
        // The list comes out in reverse storage order: {"111", "", "222"} gives {"222", "111"}.
        // Empty slots are skipped.
        if (!text.empty()) list.insert(list.begin(), text);
    }
    return list;
}

void CFrameSettings::ReadCommsSettings(DWORD appNetInUse) {
    CKcReg r = reg("Comms");
    WriteBacks later;
    // `later` is declared before the batch, so its writes happen after the batch ends.
    const platform::RegistryReadBatch reads;
    commsSectionMissing = !sectionExists("Comms");
    if (commsSectionMissing) {
        LUMO_TRACE(5, "CMainFrame::ReadCommsSettings()  Open Key failed, %s, LINE %d", "MainFrm", __LINE__);
        // With no Comms section, these become the defaults that dwordRW stores below.
        comms.BaudRate = 57600;
        comms.RingsCount = 1;
    }
    textRW(r, "ModemName", comms.ModemName, sizeof comms.ModemName, later);
    textRW(r, "ModemFile", comms.ModemFile, sizeof comms.ModemFile, later);
    textRW(r, "PortName", comms.PortName, sizeof comms.PortName, later);
    textRW(r, "Outsidelineprefix", comms.Outsidelineprefix, sizeof comms.Outsidelineprefix, later);
    // appNetInUse is only the default: a stored NetInUse read by the loop below replaces it.
    comms.NetInUse = appNetInUse;
    for (const CommsNumber& n : kCommsNumbers) dwordRW(r, n.name, comms.*n.member, later);
    if (binaryRead(r, "NumbersDialed", comms.NumbersDialed, sizeof comms.NumbersDialed)) {
        // Terminators are forced only on a block that was read. Otherwise the fields keep their
        // current contents.
        for (auto& number : comms.NumbersDialed) number[sizeof number - 1] = '\0';
    }
    textRW(r, "PhoneBookName", comms.PhoneBookName, sizeof comms.PhoneBookName, later);
    textRW(r, "DialUpUser", comms.DialUpUser, sizeof comms.DialUpUser, later);
    textRW(r, "TapiLine", comms.TapiLine, sizeof comms.TapiLine, later);
}

bool CFrameSettings::WriteCommsSettings() {
    bool stored = true;
    CKcReg r = reg("Comms");
    stored &= r.SetString(nullptr, "ModemName", comms.ModemName) != FALSE;
    stored &= r.SetString(nullptr, "ModemFile", comms.ModemFile) != FALSE;
    stored &= r.SetString(nullptr, "PortName", comms.PortName) != FALSE;
    stored &= r.SetString(nullptr, "Outsidelineprefix", comms.Outsidelineprefix) != FALSE;
    for (const CommsNumber& n : kCommsNumbers) stored &= r.SetDword(nullptr, n.name, &(comms.*n.member)) != FALSE;
    // The whole two-dimensional array is stored as one block, so its size must stay the same for
    // binaryRead to accept it later.
    stored &= r.SetBinary(nullptr, "NumbersDialed", reinterpret_cast<const BYTE*>(&comms.NumbersDialed[0][0]), sizeof comms.NumbersDialed) != FALSE;
    stored &= r.SetString(nullptr, "PhoneBookName", comms.PhoneBookName) != FALSE;
    stored &= r.SetString(nullptr, "DialUpUser", comms.DialUpUser) != FALSE;
    stored &= r.SetString(nullptr, "TapiLine", comms.TapiLine) != FALSE;
    return stored;
}

void CFrameSettings::ReadCaldrinSettings() {
    CKcReg r = reg("Caldrin");
    WriteBacks later;
    const platform::RegistryReadBatch reads;
    // The default caldrin home is general.HomeDir, so ReadGenSettings must already have filled it.
    fixed_text::Write(caldrin.HomeDir, sizeof caldrin.HomeDir, general.HomeDir);
    folderRW(r, "HomeDir", caldrin.HomeDir, sizeof caldrin.HomeDir, later);
    fixed_text::Write(caldrin.RecDir, sizeof caldrin.RecDir, std::string(caldrin.HomeDir) + "/Receive");
    folderRW(r, "RecDir", caldrin.RecDir, sizeof caldrin.RecDir, later);
    std::string rec = caldrin.RecDir;
    // A trailing slash is added so the file names appended below join correctly: "/home/x/Receive"
    // becomes "/home/x/Receive/". With no room for the slash, the path is rewritten as it is.
    if (rec.empty() || rec.back() != '/') {
        if (rec.size() + 1 < sizeof caldrin.RecDir) rec += '/';
        fixed_text::Write(caldrin.RecDir, sizeof caldrin.RecDir, rec);
    }
    makeFolder(caldrin.RecDir);
    dwordRW(r, "TimeSlice", caldrin.TimeSlice, later);
    dwordRW(r, "CommandTimeOut", caldrin.CommandTimeOut, later);
    binaryRead(r, "Flags", caldrin.Flags, sizeof caldrin.Flags);
    const std::string data = std::string(caldrin.HomeDir) + "/data/";
    makeFolder(data);
    caldrin.queueFile = data + "KivQFile.kiv";
    caldrin.sentFile = data + "KivSFile.kiv";
    caldrin.receivedFile = data + "KivRFile.kiv";
    // An empty capture path defaults to chat.txt in RecDir. This change is not queued as a
    // write-back; only WriteGenSettings stores it, inside the Chat Settings block.
    if (general.Chat.capturePath[0] == '\0') {
        fixed_text::Write(general.Chat.capturePath, sizeof general.Chat.capturePath,
                          std::string(caldrin.RecDir) + "chat.txt");
    }
    caldrin.chatFile = general.Chat.capturePath;
}

bool CFrameSettings::WriteCaldrinSettings() {
    bool stored = true;
    CKcReg r = reg("Caldrin");
    stored &= r.SetString(nullptr, "HomeDir", caldrin.HomeDir) != FALSE;
    stored &= r.SetString(nullptr, "RecDir", caldrin.RecDir) != FALSE;
    stored &= r.SetDword(nullptr, "TimeSlice", &caldrin.TimeSlice) != FALSE;
    stored &= r.SetDword(nullptr, "CommandTimeOut", &caldrin.CommandTimeOut) != FALSE;
    stored &= r.SetBinary(nullptr, "Flags", caldrin.Flags, sizeof caldrin.Flags) != FALSE;
    return stored;
}

namespace {

struct VideoValue {
    const char* name;
    DWORD VideoRecord::*field;
};
// ReadVideoSettings picks its clamps by comparing field pointers, so a clamped field must keep its
// entry here to be clamped at all.
constexpr VideoValue kVideoValues[] = {
    {"slowContrast", &VideoRecord::slowContrast}, {"fastContrast", &VideoRecord::fastContrast},
    {"slowTracking", &VideoRecord::slowTracking}, {"fastTracking", &VideoRecord::fastTracking},
    {"BytesPerFrame", &VideoRecord::BytesPerFrame}, {"Background", &VideoRecord::Background},
    {"KeyFrameContrast", &VideoRecord::KeyFrameContrast}, {"KeyFrameTracking", &VideoRecord::KeyFrameTracking},
    {"DefaultRateOnDOA", &VideoRecord::DefaultRateOnDOA},
    {"CompressPacketLength", &VideoRecord::CompressPacketLength},
    {"rParam_AllowChangeSize", &VideoRecord::rParam_AllowChangeSize}, {"rParam_mono", &VideoRecord::rParam_mono},
    {"rParam_use256pal", &VideoRecord::rParam_use256pal}, {"rParam_QQual", &VideoRecord::rParam_QQual},
    {"rParam_StarStart", &VideoRecord::rParam_StarStart}, {"rParam_CQual", &VideoRecord::rParam_CQual},
    {"rParam_imagewidth", &VideoRecord::rParam_imagewidth},
    {"rParam_imageheight", &VideoRecord::rParam_imageheight},
    {"PromptWhenReceive", &VideoRecord::PromptWhenReceive}, {"RemoteAlwaysOnTop", &VideoRecord::RemoteAlwaysOnTop},
    {"RemoteDoubleSize", &VideoRecord::RemoteDoubleSize}, {"MaxFrameRate", &VideoRecord::MaxFrameRate},
    {"RemotePreferRate", &VideoRecord::RemotePreferRate},
    {"EnablePerfectCompression", &VideoRecord::EnablePerfectCompression},
    {"VideoStreamMode", &VideoRecord::VideoStreamMode},
};

}  // namespace

void CFrameSettings::ReadVideoSettings() {
    CKcReg rs = reg("Video\\Rs232");
    CKcReg r = reg("Video");
    WriteBacks later;
    const platform::RegistryReadBatch reads;
    dwordRW(rs, "Rs232Out", video.Rs232Out, later);
    dwordRW(rs, "Rs232OutPort", video.Rs232OutPort, later);
    for (const auto& v : kVideoValues) {
        DWORD& value = video.*(v.field);
        DWORD stored = 0;
        const bool read = r.GetDword(nullptr, v.name, &stored) != FALSE;
        if (read) value = stored;
        // Clamp before writing back, so a bad stored value is repaired.
        if (v.field == &VideoRecord::CompressPacketLength) value = std::min(value, kMaxCompressPacketLength);
        if (v.field == &VideoRecord::rParam_QQual || v.field == &VideoRecord::rParam_CQual) {
            value = clampOr(value, 1, 100, 40);
        }
        // A stored width of 400 or 0 becomes 176 and is queued, so the repaired value replaces the
        // bad one in the registry.
        if (v.field == &VideoRecord::rParam_imagewidth) value = clampOr(value, 1, 352, 176);
        if (v.field == &VideoRecord::rParam_imageheight) value = clampOr(value, 1, 288, 144);
        // Unlike dwordRW, a read value is also queued when a clamp changed it, and only then.
        if (!read || value != stored) later.Dword(r, v.name, value);
    }
    // Position blocks of the wrong size are ignored, leaving lPos and rPos as they were.
    binaryRead(r, "lPos", video.lPos, sizeof video.lPos);
    binaryRead(r, "rPos", video.rPos, sizeof video.rPos);
    makeFolder(std::string(general.HomeDir) + "/Snapshots");
}

bool CFrameSettings::WriteVideoSettings() {
    bool stored = true;
    CKcReg r = reg("Video");
    for (const auto& v : kVideoValues) stored &= r.SetDword(nullptr, v.name, &(video.*(v.field))) != FALSE;
    // AutoSend and ShowVideoWhenRun are stored here but not read by ReadVideoSettings.
    stored &= r.SetDword(nullptr, "AutoSend", &video.AutoSend) != FALSE;
    stored &= r.SetDword(nullptr, "ShowVideoWhenRun", &video.ShowVideoWhenRun) != FALSE;
    stored &= r.SetBinary(nullptr, "lPos", video.lPos, sizeof video.lPos) != FALSE;
    stored &= r.SetBinary(nullptr, "rPos", video.rPos, sizeof video.rPos) != FALSE;
    CKcReg rs = reg("Video\\Rs232");
    stored &= rs.SetDword(nullptr, "Rs232Out", &video.Rs232Out) != FALSE;
    stored &= rs.SetDword(nullptr, "Rs232OutPort", &video.Rs232OutPort) != FALSE;
    return stored;
}

void CFrameSettings::ReadStorageSettings() {
    CKcReg r = CommonKey("Storage");
    WriteBacks later;
    const platform::RegistryReadBatch reads;
    fixed_text::Write(storage.folder, sizeof storage.folder, platform::programFolder().string());
    folderRW(r, "DefaultPath", storage.folder, sizeof storage.folder, later);
    BYTE options[3] = {};
    // Options are not written back. Nonzero check bytes become 1, and a choice above 2 becomes 0:
    // {5, 0, 7} gives 1, 0, 0.
    if (binaryRead(r, "Options", options, sizeof options)) {
        storage.check1247 = options[0] != 0 ? 1 : 0;
        storage.check1081 = options[1] != 0 ? 1 : 0;
        storage.choice = options[2] <= 2 ? options[2] : 0;
    }
}

bool CFrameSettings::WriteStorageSettings() {
    bool stored = true;
    CKcReg r = CommonKey("Storage");
    stored &= r.SetString(nullptr, "DefaultPath", storage.folder) != FALSE;
    // The bytes are packed in the order ReadStorageSettings unpacks them.
    const BYTE options[3] = {storage.check1247, storage.check1081, storage.choice};
    stored &= r.SetBinary(nullptr, "Options", options, sizeof options) != FALSE;
    return stored;
}

}  // namespace trennick
