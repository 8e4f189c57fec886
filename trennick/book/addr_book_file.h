#pragma once
// CAddrBookFile: the address book of sites that sent their business card,
// kept in "AddrBook.kiv": the magic "KEAB", the version "1000", then records
// with no count. A group record is 34 bytes, "0:" and the name padded with
// NUL bytes; an entry record is a view-state prefix ("1:", "2:", "3:") and
// four texts (name, phone, information, picture), each ended by byte 0x01.
// An entry belongs to the group record before it.
//
// Loading checks every record against the bytes left and cuts each text to
// its field; groups keep their order across a save and a load. A save writes
// a temporary file and renames it over the book, so a failed save leaves the
// old book whole. The book opens no window: what it tells or asks its user,
// and the dialogs it runs, go through the AddrBookUi it is given (the
// program gives it the dialogs of addr_book_dialogs.h); without one it tells
// and asks nobody, as when the program runs unattended. GUI thread only.

#include "platform/types.h"
#include "trennick/book/book_merge.h"
#include "trennick/link/cards.h"

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace trennick {

inline constexpr std::size_t kAbNameBytes = 64;
inline constexpr std::size_t kAbPhoneBytes = 32;
inline constexpr std::size_t kAbInfoBytes = 512;
inline constexpr std::size_t kAbPictureBytes = 260;
// A group's name fits the 34-byte record with its prefix and a terminator.
inline constexpr std::size_t kAbGroupNameChars = 31;
inline constexpr std::size_t kAbGroupRecordBytes = 34;
// The longest entry record the loader reads at a time.
inline constexpr std::size_t kAbRecordWindow = 897;

struct AddrBookEntry {
    void* treeItem = nullptr;  // the dialog's item while the dialog shows it
    char name[kAbNameBytes] = {};
    char phone[kAbPhoneBytes] = {};
    char info[kAbInfoBytes] = {};
    char picture[kAbPictureBytes] = {};
    BYTE viewState = 0;  // 0 plain, 1 its group is expanded, 2 the selected entry

    std::string Name() const;
    std::string Phone() const;
    std::string Info() const;
    std::string Picture() const;
    // Whether name, phone, information and picture are the other's.
    bool SameTexts(const AddrBookEntry& other) const;
    // Copies the texts, each cut to its field.
    void SetTexts(const std::string& name, const std::string& phone, const std::string& info,
                  const std::string& picture);
};

struct AddrBookGroup {
    std::string name;  // empty once the dialog deleted the group: not saved
    std::vector<std::unique_ptr<AddrBookEntry>> entries;
    // The name the group has in the file as last read or written here; empty
    // for a group made since. Tells a group renamed or deleted here from one
    // another writer of the file made.
    std::string readName;
};

// How a load ended.
enum class AddrBookLoad { Loaded, NoFile, NotAnAddressBook, WrongVersion, Empty, Unreadable };

class CAddrBookFile;

// What the book asks of the people using it: its messages and its dialogs.
class AddrBookUi {
public:
    virtual ~AddrBookUi() = default;
    // Whether someone can answer a dialog now.
    virtual bool canAsk() = 0;
    // Tells message `id` (or asks it, for a question), with `argument` for
    // its text; the answer (512 yes).
    virtual int message(UINT id, int kind, const std::string& argument) = 0;
    // Runs the address book dialog over `book`: IDOK or IDCANCEL.
    virtual int runBook(CAddrBookFile& book, QWidget* parent, AddrBookEntry* select, AddrBookEntry* buffer) = 0;
    // Runs the dialog that files `card` into a group of `book`: IDOK (with
    // the group's name in `group`) or IDCANCEL.
    virtual int runAddCard(CAddrBookFile& book, QWidget* parent, const AddrBookEntry& card, std::string& group) = 0;
    // Tells, without waiting for an answer, what was done without asking.
    virtual void report(const std::string& text, const std::string& caption) = 0;
};

class CAddrBookFile {
public:
    CAddrBookFile();
    ~CAddrBookFile();
    CAddrBookFile(const CAddrBookFile&) = delete;
    CAddrBookFile& operator=(const CAddrBookFile&) = delete;

    void SetFileName(const std::string& path, DWORD owner);
    const std::string& FileName() const { return m_path; }
    // The user named in the activity-log entries of the dialogs.
    void SetLogUser(const std::string& user) { m_logUser = user; }
    const std::string& LogUser() const { return m_logUser; }
    // Who the book tells and asks (null: nobody).
    void SetUi(AddrBookUi* ui) { m_ui = ui; }

    // Replaces the book by the file's content; a missing, foreign or empty
    // file gives the default book (one group "Sites"). A wrong magic is told
    // to the user (message 4240) through the book's AddrBookUi. A book that
    // breaks off (cut short by a crash or a full disk) or holds a record not
    // as this program writes it keeps what was read, and is told once
    // (message 4250) until the file is kept aside. A file that is there but
    // cannot be read (a folder, a pipe, a file this user may not read, a
    // failed read) is no missing book: it gives the default book and is told
    // once (message 4260) until it is kept aside.
    AddrBookLoad Load();
    // Writes the whole book. A file the last load could not read as a book
    // (a foreign file, another version, an unreadable file) or found damaged
    // is first kept aside whole as "<file>.unread-<date>-<time>", and once
    // the book is written the user is told the name it is kept under
    // (message 4270); when it cannot
    // be kept, the book is not written over it and the user is told so
    // (message 4300). False when it was not written: too many open files
    // (message 4110) and a full disk (message 4080) are told to the user
    // through the book's AddrBookUi; the book on disk stays as it was.
    bool Save();
    // The last save did not write the book (what it was to hold is not on disk).
    bool LastSaveFailed() const { return m_lastSaveFailed; }
    // Tells the user that the card of a site could not be filed: it waits to
    // be filed again (message 4370), or it is lost (message 4380).
    void TellCardNotFiled(const tagBusinessCard& card, bool waits);

    // The first entry of any group whose name equals the card's, without
    // regard to case; null when none.
    AddrBookEntry* FindEntry(const tagBusinessCard& card);
    AddrBookEntry* FindEntry(const std::string& name);
    const AddrBookEntry* FindEntry(const std::string& name) const;
    // The first site other than `except` named `name`, without regard to
    // case; null when none. A site's name is its key: a call, an alarm and
    // a received card find a site by it.
    const AddrBookEntry* OtherSiteNamed(const std::string& name, const AddrBookEntry* except) const;
    // The site `rank` (from 0) of those named `name`, without regard to
    // case, in the book's order; null when there are fewer. A book written
    // before names were kept apart may hold two sites of one name: their
    // order tells them apart.
    AddrBookEntry* FindEntry(const std::string& name, std::size_t rank);
    const AddrBookEntry* FindEntry(const std::string& name, std::size_t rank) const;
    // How many sites of the name of `entry` come before it.
    std::size_t RankOf(const AddrBookEntry& entry) const;
    // The group that holds `entry`; null when none does.
    const AddrBookGroup* GroupOf(const AddrBookEntry* entry) const;

    // Runs the address book dialog over the book with `select` selected; a
    // book not loaded since its file was named is loaded first. OK copies the
    // selected entry into `buffer` when one is given and saves the book, with
    // what another instance of the program changed in the file while the
    // dialog showed (the sites it filed or changed told to the user); Cancel
    // loads it again from the file. Returns
    // IDOK or IDCANCEL.
    // Without anyone to answer, the book is loaded again and IDCANCEL returned.
    int ShowDialog(QWidget* parent, AddrBookEntry* select, AddrBookEntry* buffer);
    // Merges a card received from a site: a known site whose card differs is
    // updated when the user agrees, a new site is filed into a group. Without
    // anyone to answer (unattended), a new card is filed into the first group
    // and a known one is left as it was, so no card is lost.
    // A card whose picture has not come yet (it follows as a file) differs
    // from a known site's by its texts only and keeps the known picture.
    int AddReceivedCard(QWidget* parent, const tagBusinessCard& card);
    // Files the picture of a card that came after the card: its path goes
    // into the entry that holds the card (its name, phone and information),
    // without asking, for the card was filed, or its update agreed to, when
    // it came. False when no entry holds the card (it was not filed, or the
    // update was refused) or the book could not be written.
    bool AddReceivedPicture(const tagBusinessCard& card);

    std::deque<AddrBookGroup>& Groups() { return m_groups; }
    const std::deque<AddrBookGroup>& Groups() const { return m_groups; }
    // The group of that name, without regard to case (the user sees one
    // name in "Nord" and "NORD"); null when none. A deleted group has none.
    AddrBookGroup* FindGroup(const std::string& name);
    const AddrBookGroup* FindGroup(const std::string& name) const;
    // Appends a group of that name (cut to a group name's length), whatever
    // groups the book holds.
    AddrBookGroup& AddGroup(const std::string& name);
    // The same, put before the group at index `before`.
    AddrBookGroup& InsertGroup(std::size_t before, const std::string& name);
    // The group of that name (cut to a group name's length), appended when
    // there is none; `added` tells which.
    AddrBookGroup& GroupNamed(const std::string& name, bool& added);
    // Gives `group` the name (cut to a group name's length); false, the
    // group unchanged, when the name is empty or another group has it.
    bool RenameGroup(AddrBookGroup& group, const std::string& name);
    // Files a copy of `card` into the group named `groupName` (cut to a group
    // name's length), made at the end when there is none; an empty name files
    // it into the first group with a name ("Sites" made when none has one).
    // Returns the group's name.
    std::string FileCard(const AddrBookEntry& card, const std::string& groupName);

private:
    // Why the file the last load found must be kept before a save.
    enum class Aside { None, Unread, Damaged };

    void setDefaultBook();
    // Reads the records after the header into the book; false when one was
    // not as this program writes it (torn, cut short, skipped or cut to its
    // field), the records before it read all the same.
    bool readRecords(std::string_view records);
    // Keeps the file the last load could not read, or found damaged, aside,
    // under the name `kept` (empty when there was no file to keep); false
    // when it is there still.
    bool keepFileAside(std::string& kept);
    // Reads a book's bytes without telling anyone; false when they are no book.
    bool readQuietly(const std::string& bytes);
    // Takes into the book what another instance of the program changed in
    // the file since this one read or wrote it (see book_merge.h).
    TakenChanges takeWhatWasFiledMeanwhile();
    // Saves the book a dialog changed, under the book's lock, with what was
    // filed meanwhile; tells the user which sites were (message 4310), and
    // writes to the activity log each name the book now holds twice.
    bool saveAfterDialog();
    void logHeldTwice(const std::string& site) const;
    bool canAsk() const { return m_ui != nullptr && m_ui->canAsk(); }
    int message(UINT id, int kind, const std::string& argument = {});

    std::string m_path;
    DWORD m_owner = 0;
    std::string m_logUser;
    AddrBookUi* m_ui = nullptr;
    bool m_loaded = false;  // Load ran since the file was named
    Aside m_aside = Aside::None;  // the file Load found is no book it could read, or damaged
    bool m_troubleTold = false;   // the damage or the failed read was told since the file was named or kept
    bool m_lastSaveFailed = false;
    std::deque<AddrBookGroup> m_groups;
    std::string m_fileBytes;  // what the file held when last read or written here
};

// The card's texts as an entry.
AddrBookEntry EntryFromCard(const tagBusinessCard& card);

}  // namespace trennick
