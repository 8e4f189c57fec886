#pragma once
// The address book's dialogs: CAddressBook, the book as a tree of groups and
// sites beside the selected site's card; CEditAddrBook, one site entry;
// CEditName, a group's name; CAddBCDlg, which files a card received from a
// site into a group. Each control carries its resource number as its object
// name. Changes the user makes are written to the activity log (13 added,
// 14 deleted, 15 edited, with the site's name). GUI thread only.

#include "platform/types.h"
#include "trennick/book/addr_book_file.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class CBCWnd;
class CMyImageCtrl;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace trennick {

// Whether someone can answer a dialog: not when the program runs unattended
// or without a display, where a dialog would wait for ever.
bool AddrBookCanAsk();

// The address book's messages and dialogs, for CAddrBookFile::SetUi: the
// messages through CCommon's message boxes, the dialogs below, and what was
// done without asking to standard error and the trace. Someone can answer
// when AddrBookCanAsk says so.
AddrBookUi& AddrBookDialogUi();
// The same, where `canAsk` says whether someone can answer: a window that
// opens the book on its user's command knows that better than the platform.
std::unique_ptr<AddrBookUi> MakeAddrBookDialogUi(std::function<bool()> canAsk);

// Where the entry editor's Capture button takes a picture from: the video
// display's current picture of the kind asked, written to a new picture file
// whose path it answers (empty when there is no picture to take). Set by the
// program while its video display exists; without it the button is off.
using AddrBookCapture = std::function<std::string(DWORD kind)>;
void SetAddrBookCapture(AddrBookCapture capture);

// Ends, as their Cancel does, the address book dialogs and the dialogs that
// file a received card open over `owner`, and the editors and boxes open over
// them: a window that goes takes them with it, and the book stays as its file
// holds it.
void CancelAddrBookDialogs(QWidget* owner);

// The title of the editor of this station's own card.
inline constexpr const char* kOwnCardTitle = "Your Site Information";
// The kinds of snapshot the editor's Capture asks for: for this station's
// own card, and for a site's entry (which needs the video window open).
inline constexpr DWORD kCaptureOwnCard = 1, kCaptureSiteEntry = 3;

// The dialog result of CEditAddrBook's Apply.
inline constexpr int kAddrBookApply = 3;

class CEditAddrBook : public QDialog {
public:
    static constexpr int kNameId = 353, kPhoneId = 1193, kInfoId = 1088, kPictureId = 1199;
    static constexpr int kBrowseId = 1076, kCaptureId = 1221, kFlagId = 1223, kApplyId = 3;

    // Edits `entry`; `flag`, when given, is shown as a check box and makes
    // Apply appear. OK and Apply copy the texts (and the flag) back. Titled
    // kOwnCardTitle it edits this station's card: Capture takes a snapshot
    // of kind kCaptureOwnCard, else of kind kCaptureSiteEntry.
    CEditAddrBook(const QString& title, AddrBookEntry& entry, bool* flag, QWidget* parent);
    int DoModal();
    // The picture the entry will keep (empty: none).
    const QString& PicturePath() const { return m_picturePath; }
    // Makes OK and Apply refuse, with a word to the user, a name that another
    // site of `book` has in any capitals: the user could not tell the two
    // apart, nor could a call or a card. `edited` is the book's entry being
    // edited (null for a new one); the name it has already is kept, so a book
    // that holds two sites of one name stays editable.
    void RefuseNamesOfOtherSites(const CAddrBookFile& book, const AddrBookEntry* edited);

private:
    // Whether the 8-bit book keeps every character typed; tells the user when not.
    bool keepsTheTexts();
    // Whether the name typed is another site's; tells the user so.
    bool namesAnotherSite();
    void copyBack();
    // Shows the picture of that file name (its bytes; empty: none) and keeps
    // the name for the entry.
    void showPicture(const std::string& fileName);

    AddrBookEntry& m_entry;
    bool* m_flag;
    const CAddrBookFile* m_book = nullptr;
    const AddrBookEntry* m_edited = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_phone = nullptr;
    QPlainTextEdit* m_info = nullptr;
    CMyImageCtrl* m_picture = nullptr;
    QString m_picturePath;
    std::string m_pictureName;  // the picture's file name, byte for byte
    // The texts as the fields showed them at opening: a field whose text is
    // still this keeps the entry's own bytes (its line ends, its code page).
    QString m_shownName, m_shownPhone, m_shownInfo;
    QCheckBox* m_flagBox = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_apply = nullptr;
};

class CEditName : public QDialog {
public:
    static constexpr int kNameId = 1034;
    CEditName(std::string& name, QWidget* parent);
    int DoModal();

private:
    std::string& m_name;
    QLineEdit* m_edit = nullptr;
};

class CAddBCDlg : public QDialog {
public:
    static constexpr int kGroupId = 1233, kNameId = 353, kPhoneId = 1193;
    // Files `card` into the book: preselects `group`, or the first group.
    CAddBCDlg(CAddrBookFile& book, const AddrBookEntry& card, const std::string& group, QWidget* parent);
    int DoModal();
    // What OK does, without asking: the card goes into the group shown.
    int AcceptAsProposed();
    const std::string& ChosenGroup() const { return m_chosen; }

private:
    void file();

    CAddrBookFile& m_book;
    AddrBookEntry m_card;
    QComboBox* m_group = nullptr;
    std::string m_chosen;
};

class CAddressBook : public QDialog {
public:
    static constexpr int kTreeId = 1180, kAddId = 1201, kEditId = 1216, kDeleteId = 1057, kCardId = 1336;
    // Menu commands of the tree's context menus.
    static constexpr int kCmdAddGroup = 32828, kCmdDeleteSite = 32829, kCmdRenameGroup = 32830,
                         kCmdDeleteGroup = 32831, kCmdEditSite = 32835, kCmdAddSite = 32836;

    CAddressBook(CAddrBookFile& book, AddrBookEntry* select, AddrBookEntry* buffer, QWidget* parent);
    ~CAddressBook() override;
    int DoModal();

    // The commands of the buttons, keys and menus.
    void AddSite();
    void EditSite();
    void AddGroup();
    void RenameGroup();
    // Asks first (message 5150); true when the item went.
    bool DeleteSelected();
    void OnCommand(int command);

    QTreeWidget* Tree() const { return m_tree; }
    CBCWnd* Card() const { return m_card; }
    AddrBookEntry* ShownEntry() const { return m_shown; }
    // Selects the tree item of the entry (or of the group at that index).
    void SelectEntry(AddrBookEntry* entry);
    void SelectGroup(std::size_t groupIndex);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs an editor the book's user asked for: while the book shows, its
    // user is there to answer it.
    int runEditor(QDialog& editor);
    void fillTree();
    QTreeWidgetItem* addGroupItem(std::size_t groupIndex);
    QTreeWidgetItem* addSiteItem(QTreeWidgetItem* groupItem, AddrBookEntry* entry);
    void onSelectionChanged();
    void showSite(AddrBookEntry* entry);
    void clearCard();
    void onOk();
    void openContextMenu(const QPoint& at);
    void log(short eventId, const std::string& site) const;
    // The group index and entry of an item (entry null for a group item).
    static std::size_t groupOf(const QTreeWidgetItem* item);
    static AddrBookEntry* entryOf(const QTreeWidgetItem* item);

    CAddrBookFile& m_book;
    AddrBookEntry* m_select;
    AddrBookEntry* m_buffer;
    AddrBookEntry* m_shown = nullptr;
    QTreeWidget* m_tree = nullptr;
    CBCWnd* m_card = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_delete = nullptr;
};

}  // namespace trennick
