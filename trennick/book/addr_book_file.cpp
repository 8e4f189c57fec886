#include "trennick/book/addr_book_file.h"

#include "common/ansi_text.h"
#include "common/fixed_text.h"
#include "common/lumo_deb.h"
#include "platform/fd.h"
#include "platform/file_exception.h"
#include "platform/named_lock.h"
#include "platform/replace_file.h"
#include "scrivane/scrivane_lib.h"
#include "tavicore/log_write.h"
#include "tavicore/ui/ui_window.h"  // the dialog results, IDOK and IDCANCEL
#include "trennick/book/book_merge.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace trennick {

namespace {

constexpr char kMagic[] = "KEAB";
constexpr char kVersion[] = "1000";
constexpr char kDefaultGroup[] = "Sites";
constexpr BYTE kFieldEnd = 0x01;
// A book larger than this is not one this program wrote.
constexpr std::size_t kMaxBookBytes = 64u << 20;
constexpr char kBookLockName[] = "VelmoorAddressBook";
constexpr DWORD kBookLockWaitMs = 5000;

constexpr UINT kMsgNotAnAddressBook = 4240;
constexpr UINT kMsgDamagedBook = 4250;
constexpr UINT kMsgUnreadableBook = 4260;
constexpr UINT kMsgKeptAside = 4270;
constexpr UINT kMsgNotKeptAside = 4300;
constexpr UINT kMsgFiledMeanwhile = 4310;
// The letters the activity log keeps of an entry's note.
constexpr std::size_t kLogNoteLetters = 30;
constexpr UINT kMsgTooManyFiles = 4110;
constexpr UINT kMsgDiskFull = 4080;
constexpr UINT kMsgUpdateKnownSite = 5130;
constexpr UINT kMsgCardWaits = 4370;
constexpr UINT kMsgCardLost = 4380;
constexpr int kMsgKindError = 0;
constexpr int kMsgKindInfo = 1;
constexpr int kMsgKindQuestion = 2;
constexpr int kAnswerYes = 512;

// Without regard to the case of any letter, those outside ASCII of the book's
// 8-bit texts too: "BÄCKEREI SÜD" is the card of "Bäckerei Süd".
bool equalNoCase(const std::string& a, const std::string& b) { return ansi_text::SameName(a, b); }

BYTE viewStateOfPrefix(char digit) {
    switch (digit) {
    case '2':
        return 1;
    case '3':
        return 2;
    default:
        return 0;
    }
}

bool hasMagic(const std::string& bytes) { return bytes.size() >= 4 && ::strncasecmp(bytes.data(), kMagic, 4) == 0; }

bool hasVersion(const std::string& bytes) {
    return bytes.size() >= 8 && bytes.compare(4, 4, kVersion) == 0 && bytes.size() <= kMaxBookBytes;
}

char prefixOfViewState(BYTE state) { return state == 1 ? '2' : state == 2 ? '3' : '1'; }

// Whether an entry record begins with a view-state prefix this program writes.
bool isEntryPrefix(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' && text[0] >= '1' && text[0] <= '3';
}

// A text as the book keeps it: without the field separator, which would end
// the field early in the file and shift every record after it (a peer's card
// could forge entries and swallow a group).
std::string storedText(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), static_cast<char>(kFieldEnd)), text.end());
    return text;
}

// Reads the book file, at most `limit` bytes of it, into `bytes`. 0 when
// read; ENOENT when there is no file; else why the file that is there cannot
// be read: EISDIR for a folder, EINVAL for any other kind of file than a
// plain one (a pipe would hold the reader until someone writes into it), or
// the error of the open or of a read.
int readBookFile(const std::string& path, std::size_t limit, std::string& bytes) {
    bytes.clear();
    const platform::Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return errno == ENOTDIR ? ENOENT : errno;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return errno;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return EINVAL;
    bytes.reserve(std::min(static_cast<std::size_t>(status.st_size), limit));
    char chunk[64 * 1024];
    while (bytes.size() < limit) {
        const ssize_t got = ::read(file.get(), chunk, std::min(sizeof chunk, limit - bytes.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return 0;
}

// The book's lock across the instances of the program, held while a read, a
// change and a write go without a dialog, so two instances changing the book
// at once both keep their change. A lock that stays taken is passed over.
class HeldBookLock {
public:
    HeldBookLock() : m_lock(kBookLockName) {
        const platform::LockResult locked = m_lock.wait(kBookLockWaitMs);
        m_held = locked == platform::LockResult::Acquired || locked == platform::LockResult::Abandoned;
        if (!m_held) LUMO_TRACE(3, "CAddrBookFile: the book stayed locked; changed without the lock");
    }
    ~HeldBookLock() {
        if (m_held) m_lock.release();
    }
    HeldBookLock(const HeldBookLock&) = delete;
    HeldBookLock& operator=(const HeldBookLock&) = delete;

private:
    platform::NamedMutex m_lock;
    bool m_held = false;
};

}  // namespace

std::string AddrBookEntry::Name() const { return fixed_text::Read(name, sizeof name); }
std::string AddrBookEntry::Phone() const { return fixed_text::Read(phone, sizeof phone); }
std::string AddrBookEntry::Info() const { return fixed_text::Read(info, sizeof info); }
std::string AddrBookEntry::Picture() const { return fixed_text::Read(picture, sizeof picture); }

bool AddrBookEntry::SameTexts(const AddrBookEntry& other) const {
    return Name() == other.Name() && Phone() == other.Phone() && Info() == other.Info() &&
           Picture() == other.Picture();
}

void AddrBookEntry::SetTexts(const std::string& n, const std::string& p, const std::string& i,
                             const std::string& pic) {
    fixed_text::Write(name, storedText(n));
    fixed_text::Write(phone, storedText(p));
    fixed_text::Write(info, storedText(i));
    fixed_text::Write(picture, storedText(pic));
}

AddrBookEntry EntryFromCard(const tagBusinessCard& card) {
    AddrBookEntry entry;
    entry.SetTexts(fixed_text::Read(card.name), fixed_text::Read(card.text2),
                   fixed_text::Read(card.text3), fixed_text::Read(card.picture));
    return entry;
}

CAddrBookFile::CAddrBookFile() = default;
CAddrBookFile::~CAddrBookFile() = default;

void CAddrBookFile::SetFileName(const std::string& path, DWORD owner) {
    m_path = path;
    m_owner = owner;
    m_loaded = false;
    m_aside = Aside::None;
    m_troubleTold = false;
}

void CAddrBookFile::setDefaultBook() {
    m_groups.clear();
    AddGroup(kDefaultGroup);
}

const AddrBookGroup* CAddrBookFile::FindGroup(const std::string& name) const {
    for (const auto& group : m_groups) {
        if (!group.name.empty() && equalNoCase(group.name, name)) return &group;
    }
    return nullptr;
}

AddrBookGroup* CAddrBookFile::FindGroup(const std::string& name) {
    return const_cast<AddrBookGroup*>(std::as_const(*this).FindGroup(name));
}

AddrBookGroup& CAddrBookFile::AddGroup(const std::string& name) { return InsertGroup(m_groups.size(), name); }

AddrBookGroup& CAddrBookFile::InsertGroup(std::size_t before, const std::string& name) {
    const auto at = m_groups.begin() + static_cast<std::ptrdiff_t>(std::min(before, m_groups.size()));
    return *m_groups.insert(at, AddrBookGroup{name.substr(0, kAbGroupNameChars), {}, {}});
}

AddrBookGroup& CAddrBookFile::GroupNamed(const std::string& name, bool& added) {
    AddrBookGroup* known = FindGroup(name.substr(0, kAbGroupNameChars));
    added = known == nullptr;
    return added ? AddGroup(name) : *known;
}

bool CAddrBookFile::RenameGroup(AddrBookGroup& group, const std::string& name) {
    const std::string cut = name.substr(0, kAbGroupNameChars);
    const AddrBookGroup* known = FindGroup(cut);
    if (cut.empty() || (known != nullptr && known != &group)) return false;
    group.name = cut;
    return true;
}

std::string CAddrBookFile::FileCard(const AddrBookEntry& card, const std::string& groupName) {
    std::string name = groupName.substr(0, kAbGroupNameChars);
    AddrBookGroup* group = name.empty() ? nullptr : FindGroup(name);
    if (group == nullptr && name.empty()) {
        for (auto& g : m_groups) {
            if (!g.name.empty()) {
                group = &g;
                break;
            }
        }
        if (group == nullptr) name = kDefaultGroup;
    }
    if (group == nullptr) group = &AddGroup(name);
    group->entries.push_back(std::make_unique<AddrBookEntry>(card));
    group->entries.back()->treeItem = nullptr;
    return group->name;
}

int CAddrBookFile::message(UINT id, int kind, const std::string& argument) {
    return m_ui != nullptr ? m_ui->message(id, kind, argument) : 0;
}

AddrBookLoad CAddrBookFile::Load() {
    m_groups.clear();
    m_loaded = true;
    m_aside = Aside::None;
    m_fileBytes.clear();
    // Read whole, but never more than a book can hold.
    std::string bytes;
    const int error = readBookFile(m_path, kMaxBookBytes + 1, bytes);
    if (error == 0) m_fileBytes = bytes;
    if (error == ENOENT) {
        setDefaultBook();
        return AddrBookLoad::NoFile;
    }
    if (error != 0) {
        // A file that is there is the user's, whatever keeps it from being
        // read: the first save keeps it aside before it writes the book.
        LUMO_TRACE(1, "CAddrBookFile::Load() %s: %s", m_path.c_str(), std::strerror(error));
        m_aside = Aside::Unread;
        if (!m_troubleTold) message(kMsgUnreadableBook, kMsgKindError, m_path);
        m_troubleTold = true;
        setDefaultBook();
        return AddrBookLoad::Unreadable;
    }
    if (bytes.empty()) {
        setDefaultBook();
        return AddrBookLoad::Empty;
    }
    // A file this program cannot read as a book is the user's all the same:
    // the first save keeps it aside before it writes the book.
    m_aside = Aside::Unread;
    if (!hasMagic(bytes)) {
        message(kMsgNotAnAddressBook, kMsgKindError, m_path);
        setDefaultBook();
        return AddrBookLoad::NotAnAddressBook;
    }
    if (!hasVersion(bytes)) {
        setDefaultBook();
        return AddrBookLoad::WrongVersion;
    }
    m_aside = Aside::None;
    if (!readRecords(std::string_view(bytes).substr(8))) {
        // What was read before the damage stays in the book; the file, whole,
        // is kept aside by the save that writes the book. Told once, not at
        // each load of the same book.
        m_aside = Aside::Damaged;
        if (!m_troubleTold) message(kMsgDamagedBook, kMsgKindError, m_path);
        m_troubleTold = true;
    }
    if (m_groups.empty()) {
        setDefaultBook();
        return AddrBookLoad::Empty;
    }
    return AddrBookLoad::Loaded;
}

bool CAddrBookFile::readQuietly(const std::string& bytes) {
    m_groups.clear();
    if (!hasMagic(bytes) || !hasVersion(bytes)) return false;
    readRecords(std::string_view(bytes).substr(8));
    return true;
}

TakenChanges CAddrBookFile::takeWhatWasFiledMeanwhile() {
    std::string now;
    if (readBookFile(m_path, kMaxBookBytes + 1, now) != 0 || now == m_fileBytes) return {};
    CAddrBookFile read;  // the book as this one read it
    CAddrBookFile onDisk;
    read.SetFileName(m_path, m_owner);
    onDisk.SetFileName(m_path, m_owner);
    read.readQuietly(m_fileBytes);
    if (!onDisk.readQuietly(now)) return {};
    return TakeChangesOfAnotherWriter(*this, read, onDisk);
}

bool CAddrBookFile::saveAfterDialog() {
    HeldBookLock lock;
    const TakenChanges taken = takeWhatWasFiledMeanwhile();
    if (!Save()) return false;
    for (const std::string& site : taken.heldTwice) logHeldTwice(site);
    std::string sites;
    for (const std::string& site : taken.filedOrChanged) {
        sites += (sites.empty() ? "" : ", ") + ansi_text::FromWindows1252(site);
    }
    if (!sites.empty()) message(kMsgFiledMeanwhile, kMsgKindInfo, sites);
    return true;
}

void CAddrBookFile::logHeldTwice(const std::string& site) const {
    if (logWrite == nullptr) return;
    // The log keeps 30 letters of a note: the name is cut so that the mark
    // that it is held twice stays.
    const std::string name = ansi_text::FromWindows1252(site);
    const std::string note = std::string(ansi_text::FirstLetters(name, kLogNoteLetters - 8)) + " (twice)";
    logWrite->AddEntryEx(nullptr, LOGEVENTID_ADRBOOK_ADD, 0, m_logUser.c_str(), 0, note.c_str());
}

bool CAddrBookFile::readRecords(std::string_view records) {
    bool asWritten = true;
    AddrBookGroup* current = nullptr;
    std::size_t at = 0;
    while (at < records.size()) {
        const std::string_view rest = records.substr(at);
        if (rest.substr(0, 2) == "0:") {
            // The name ends at its first NUL inside the 34-byte record. A
            // group without one takes the default group's: a nameless group
            // is one the dialog deleted, and its sites would not be saved.
            const std::string_view record = rest.substr(0, kAbGroupRecordBytes);
            const std::string_view name = record.substr(2, record.find('\0', 2) - 2);
            current = &AddGroup(name.empty() ? std::string(kDefaultGroup) : std::string(name));
            current->readName = current->name;
            // Cut short by the file's end, or a name without its terminator.
            if (record.size() < kAbGroupRecordBytes || name.size() > kAbGroupNameChars) asWritten = false;
            at += record.size();
            continue;
        }
        // An entry: four texts, each ended by 0x01.
        std::size_t end = 0;
        std::string_view fields[4];
        for (auto& field : fields) {
            const std::size_t stop = rest.find(static_cast<char>(kFieldEnd), end);
            if (stop == std::string_view::npos) {
                LUMO_TRACE(3, "CAddrBookFile::Load() %s: a torn record ends the book after %zu bytes of records",
                           m_path.c_str(), at);
                return false;
            }
            field = rest.substr(end, stop - end);
            end = stop + 1;
        }
        at += end;
        if (current == nullptr || end > kAbRecordWindow || fields[0].size() < 2) {
            // Before the first group, longer than any record this program
            // writes, or without its prefix: passed over by its length.
            LUMO_TRACE(3, "CAddrBookFile::Load() %s: a record of %zu bytes skipped", m_path.c_str(), end);
            asWritten = false;
            continue;
        }
        auto entry = std::make_unique<AddrBookEntry>();
        entry->viewState = viewStateOfPrefix(fields[0][0]);
        entry->SetTexts(std::string(fields[0].substr(2)), std::string(fields[1]), std::string(fields[2]),
                        std::string(fields[3]));
        // A prefix this program never writes, or a text cut to its field:
        // the record is not the one that was saved.
        if (!isEntryPrefix(fields[0]) || entry->Name() != fields[0].substr(2) || entry->Phone() != fields[1] ||
            entry->Info() != fields[2] || entry->Picture() != fields[3]) {
            asWritten = false;
        }
        current->entries.push_back(std::move(entry));
    }
    return asWritten;
}

bool CAddrBookFile::Save() {
    std::string out(kMagic);
    out += kVersion;
    for (const auto& group : m_groups) {
        if (group.name.empty()) continue;
        std::string record = "0:" + group.name.substr(0, kAbGroupNameChars);
        record.resize(kAbGroupRecordBytes, '\0');
        out += record;
        for (const auto& entry : group.entries) {
            out += prefixOfViewState(entry->viewState);
            out += ':';
            for (const std::string& text : {entry->Name(), entry->Phone(), entry->Info(), entry->Picture()}) {
                out += text;
                out += static_cast<char>(kFieldEnd);
            }
        }
    }
    std::string kept;
    m_lastSaveFailed = true;
    if (m_aside != Aside::None && !keepFileAside(kept)) return false;
    const int error = platform::ReplaceFileContent(m_path, out);
    if (error == 0) {
        m_lastSaveFailed = false;
        m_fileBytes = out;
        for (auto& group : m_groups) group.readName = group.name;
        // Told once the book is there in the file's place, as the message says.
        if (!kept.empty()) message(kMsgKeptAside, kMsgKindInfo, kept);
        return true;
    }
    LUMO_TRACE(1, "CAddrBookFile::Save() %s: %s", m_path.c_str(), std::strerror(error));
    if (error == EMFILE || error == ENFILE) {
        message(kMsgTooManyFiles, kMsgKindError, m_path);
    } else if (platform::fileCauseFromErrno(error) == platform::kCauseDiskFull) {
        message(kMsgDiskFull, kMsgKindError, m_path);
    }
    return false;
}

void CAddrBookFile::TellCardNotFiled(const tagBusinessCard& card, bool waits) {
    message(waits ? kMsgCardWaits : kMsgCardLost, kMsgKindError, ansi_text::FromWindows1252(EntryFromCard(card).Name()));
}

bool CAddrBookFile::keepFileAside(std::string& kept) {
    std::error_code unknown;
    if (std::filesystem::symlink_status(m_path, unknown).type() == std::filesystem::file_type::not_found) {
        m_aside = Aside::None;
        return true;
    }
    kept = platform::KeepFileAside(m_path, "unread");
    const int error = errno;
    const char* what = m_aside == Aside::Damaged ? "the damaged book" : "the file that was no book it could read";
    if (kept.empty()) {
        // Never written over: the user moves it away and saves again.
        LUMO_TRACE(1, "CAddrBookFile::Save() %s: %s cannot be kept aside (%s); the book is not written",
                   m_path.c_str(), what, std::strerror(error));
        message(kMsgNotKeptAside, kMsgKindError, m_path);
        return false;
    }
    LUMO_TRACE(1, "CAddrBookFile::Save() %s: %s is kept as %s", m_path.c_str(), what, kept.c_str());
    m_aside = Aside::None;
    m_troubleTold = false;
    return true;
}

const AddrBookEntry* CAddrBookFile::FindEntry(const std::string& name) const { return OtherSiteNamed(name, nullptr); }

const AddrBookEntry* CAddrBookFile::OtherSiteNamed(const std::string& name, const AddrBookEntry* except) const {
    for (const auto& group : m_groups) {
        for (const auto& entry : group.entries) {
            if (entry.get() != except && equalNoCase(entry->Name(), name)) return entry.get();
        }
    }
    return nullptr;
}

const AddrBookEntry* CAddrBookFile::FindEntry(const std::string& name, std::size_t rank) const {
    for (const auto& group : m_groups) {
        for (const auto& entry : group.entries) {
            if (equalNoCase(entry->Name(), name) && rank-- == 0) return entry.get();
        }
    }
    return nullptr;
}

AddrBookEntry* CAddrBookFile::FindEntry(const std::string& name, std::size_t rank) {
    return const_cast<AddrBookEntry*>(std::as_const(*this).FindEntry(name, rank));
}

std::size_t CAddrBookFile::RankOf(const AddrBookEntry& entry) const {
    std::size_t before = 0;
    for (const auto& group : m_groups) {
        for (const auto& held : group.entries) {
            if (held.get() == &entry) return before;
            if (equalNoCase(held->Name(), entry.Name())) ++before;
        }
    }
    return before;
}

const AddrBookGroup* CAddrBookFile::GroupOf(const AddrBookEntry* entry) const {
    for (const auto& group : m_groups) {
        for (const auto& held : group.entries) {
            if (held.get() == entry) return &group;
        }
    }
    return nullptr;
}

AddrBookEntry* CAddrBookFile::FindEntry(const std::string& name) {
    return const_cast<AddrBookEntry*>(std::as_const(*this).FindEntry(name));
}

AddrBookEntry* CAddrBookFile::FindEntry(const tagBusinessCard& card) {
    // By the name as the book keeps it.
    return FindEntry(EntryFromCard(card).Name());
}

int CAddrBookFile::ShowDialog(QWidget* parent, AddrBookEntry* select, AddrBookEntry* buffer) {
    // The dialog shows what the file holds, and its OK writes the book back:
    // a book never loaded from its file would be written over it empty.
    if (!m_loaded) Load();
    if (!canAsk()) {
        // Nobody can answer: the book stays as it is on disk.
        Load();
        return IDCANCEL;
    }
    const int result = m_ui->runBook(*this, parent, select, buffer);
    if (result == IDOK) {
        saveAfterDialog();
    } else {
        Load();
    }
    return result;
}

int CAddrBookFile::AddReceivedCard(QWidget* parent, const tagBusinessCard& card) {
    // Every instance of the program keeps its cards in the one book: filed
    // without a dialog, the card is filed under the book's lock.
    std::optional<HeldBookLock> lock;
    if (!canAsk()) lock.emplace();
    Load();
    const AddrBookEntry received = EntryFromCard(card);
    // A card's picture follows the card as a file (AddReceivedPicture): a
    // card whose picture has not come differs from the known one by its
    // texts only, and keeps the known picture.
    const bool pictureToCome = received.Picture().empty();
    if (AddrBookEntry* known = FindEntry(card)) {
        const bool same = equalNoCase(known->Phone(), received.Phone()) &&
                          equalNoCase(known->Info(), received.Info()) &&
                          (pictureToCome || equalNoCase(known->Picture(), received.Picture()));
        // The question shows the name by its letters (the book keeps the
        // card's code page).
        if (!same && message(kMsgUpdateKnownSite, kMsgKindQuestion, ansi_text::FromWindows1252(received.Name())) ==
                         kAnswerYes) {
            known->SetTexts(known->Name(), received.Phone(), received.Info(),
                            pictureToCome ? known->Picture() : received.Picture());
            if (!canAsk()) return Save() ? IDOK : IDCANCEL;
        }
        return ShowDialog(parent, known, nullptr);
    }
    if (canAsk()) {
        std::string group;
        const int result = m_ui->runAddCard(*this, parent, received, group);
        return result == IDOK && !saveAfterDialog() ? IDCANCEL : result;
    }
    // Nobody can answer: the card goes into the group the dialog proposes.
    const std::string group = FileCard(received, std::string());
    if (!Save()) return IDCANCEL;
    const std::string text = "The card of " + ansi_text::FromWindows1252(received.Name()) +
                             " was filed in the address book under \"" + ansi_text::FromWindows1252(group) + "\".";
    if (m_ui != nullptr) {
        m_ui->report(text, "Address book");
    } else {
        LUMO_TRACE(1, "Address book: %s", text.c_str());
    }
    return IDOK;
}

bool CAddrBookFile::AddReceivedPicture(const tagBusinessCard& card) {
    const AddrBookEntry received = EntryFromCard(card);
    if (received.Picture().empty()) return false;
    HeldBookLock lock;
    Load();
    AddrBookEntry* entry = FindEntry(card);
    if (entry == nullptr || !equalNoCase(entry->Phone(), received.Phone()) ||
        !equalNoCase(entry->Info(), received.Info())) {
        LUMO_TRACE(3, "CAddrBookFile::AddReceivedPicture() no entry holds the card of %s; its picture %s is not filed",
                   received.Name().c_str(), received.Picture().c_str());
        return false;
    }
    if (entry->Picture() == received.Picture()) return true;
    entry->SetTexts(entry->Name(), entry->Phone(), entry->Info(), received.Picture());
    return Save();
}

}  // namespace trennick
