/*
 * Builds the address book's Qt dialogs over a CAddrBookFile, and the AddrBookUi that the book
 * calls when it needs to ask its user something. CAddressBook shows the book's named groups as
 * top-level tree items with their sites beneath them. Each item carries its group index and its
 * entry pointer in item data, and the current site is shown on a CBCWnd card. Its add, edit, group
 * and delete commands run CEditAddrBook or CEditName modally over it, then write to the book and
 * the activity log straight away. CAddBCDlg files a received card into a group through FileCard.
 * Each DoModal shows its dialog only when AddrBookCanAsk allows it; otherwise it cancels, except
 * CAddBCDlg, which then files the card as proposed.
 */
#include "trennick/book/addr_book_dialogs.h"

#include "common/ansi_text.h"
#include "common/lumo_deb.h"
#include "tavicore/log_write.h"
#include "tavicore/tavicore_globals.h"
#include "tavicore/ui/ui_help.h"
#include "tavicore/ui/ui_resources.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/book/bc_wnd.h"
#include "trennick/image/my_controls.h"
#include "trennick/link/common_base.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace trennick {

namespace {

// Resource numbers of the dialogs, whose texts UiDialogText looks up by them, and of the messages
// passed to CCommon().ShowMessage.
constexpr UINT kAddressBookDialog = 198;
constexpr UINT kEditEntryDialog = 211;
constexpr UINT kEditNameDialog = 221;
constexpr UINT kAddCardDialog = 237;
constexpr UINT kMsgDeleteItem = 5150;
constexpr UINT kMsgGroupNameTaken = 4320;
constexpr UINT kMsgSiteNameTaken = 4330;
constexpr UINT kMsgPicturePathTooLong = 4340;
// Message kinds passed to ShowMessage, and the answer that DeleteSelected compares with its
// result.
constexpr int kMsgKindError = 0;
constexpr int kMsgKindQuestion = 2;
constexpr int kAnswerYes = 512;
// Activity-log event ids that log() writes together with the site's name.
constexpr short kLogAdded = 13, kLogDeleted = 14, kLogEdited = 15;

// Typing limits in characters. The information limit is kept by trimming in the editor's
// textChanged handler, not by a maximum length.
constexpr int kNameChars = 60, kPhoneChars = 28, kInfoChars = 511;
// Item-data roles: the group's index in m_book.Groups(), and the AddrBookEntry pointer, which is
// null for a group item.
constexpr int kRoleGroup = Qt::UserRole, kRoleEntry = Qt::UserRole + 1;
// Index into both of treeIcon's tables, so its order must match each of them.
enum Icon { kSiteIcon, kClosedGroupIcon, kOpenGroupIcon };

// The book's texts are 8-bit (Windows-1252), as its file keeps them; a
// picture's path is the file system's name.
QString shown(const std::string& text) { return UiFromAnsi(text); }
// The inverse of shown. An 8-bit code page cannot hold every character typed, so the editors check
// with UiAnsiKeepsAll before storing.
std::string stored(const QString& text) { return UiToAnsi(text); }

// Labels the button from the dialog's resource text, falling back to `fallback`, and tags it with
// its control id. Auto-default is off so that only a button made default by setDefault answers
// Enter.
QPushButton* button(UINT dialogId, int controlId, const char* fallback, QWidget* parent) {
    auto* b = UiSetControlId(new QPushButton(UiDialogText(dialogId, controlId, fallback), parent), controlId);
    b->setAutoDefault(false);
    return b;
}

// The limit holds what is typed. A text the book already holds may be longer
// (a site's card fills its field further than the dialog types): it is shown
// and kept whole, never cut only because the dialog was opened.
QLineEdit* lineEdit(int controlId, int maxChars, const std::string& text, QWidget* parent) {
    const QString letters = shown(text);
    auto* edit = UiSetControlId(new QLineEdit(letters, parent), controlId);
    // Example: a 75-character stored name in a field limited to 60 gets a limit of 75, so nothing
    // is cut.
    edit->setMaxLength(std::max(maxChars, static_cast<int>(letters.size())));
    return edit;
}

// With `enterIsOk`, Enter in the dialog's fields answers OK, as in the
// program's other dialogs; the book itself does not close on Enter.
QHBoxLayout* okCancelRow(UINT dialogId, QDialog* dialog, QPushButton*& ok, bool enterIsOk) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    ok = button(dialogId, IDOK, "OK", dialog);
    // Only OK can be the default button; the book passes false so that Enter does not end it.
    ok->setDefault(enterIsOk);
    QPushButton* cancel = button(dialogId, IDCANCEL, "Cancel", dialog);
    row->addWidget(ok);
    row->addWidget(cancel);
    // Cancel ends the dialog with IDCANCEL. OK is not connected here: each dialog connects its own
    // OK, which calls done(IDOK) after its checks.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(IDCANCEL); });
    return row;
}

QIcon treeIcon(Icon icon) {
    // Bitmap resource ids in Icon order. When a resource yields a null pixmap, the style's
    // standard icon at the same index is used instead.
    static const UINT ids[] = {250, 244, 248};
    QPixmap bitmap = UiBitmap(ids[icon]);
    if (!bitmap.isNull()) return QIcon(bitmap);
    static const QStyle::StandardPixmap standard[] = {QStyle::SP_ComputerIcon, QStyle::SP_DirClosedIcon,
                                                      QStyle::SP_DirOpenIcon};
    return QApplication::style()->standardIcon(standard[icon]);
}


// Runs a dialog of the book modal to the window it opens over and that
// window's own (its parent's line), not to the whole program: another window
// of the program stays usable, such as the card exchange dialog of the card
// being filed. Without a parent, modal to the program. It opens centred on
// the screen, as the program's boxes do: centred on the small main window in
// the screen's corner it would be pushed into that corner, over the window.
int runModal(QDialog& dialog) {
    // A dialog with a parent blocks only that window's line; a dialog without one blocks the whole
    // program.
    dialog.setWindowModality(dialog.parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    UiCentreOnDesktop(&dialog);
    return dialog.exec();
}

}  // namespace

bool AddrBookCanAsk() { return !UiUnattended() && !UiPlatformHasNoDisplay(); }

namespace {
// A function-local static, set up on first use. An empty std::function means there is no capture
// source, which disables the editor's Capture button.
AddrBookCapture& captureSource() {
    static AddrBookCapture source;
    return source;
}
}  // namespace

// The Capture button's enabled state is fixed when each editor is constructed, but a click reads
// whatever source is current at that moment.
void SetAddrBookCapture(AddrBookCapture capture) { captureSource() = std::move(capture); }

namespace {

// The book runs a dialog only once canAsk said yes.
class DialogUi final : public AddrBookUi {
public:
    // canAsk is called anew on each question, so its answer may change over the object's life.
    explicit DialogUi(std::function<bool()> canAsk) : m_canAsk(std::move(canAsk)) {}
    bool canAsk() override { return m_canAsk(); }
    // Passes the id, kind and single argument to CCommon's message box and returns the box's
    // answer unchanged.
    int message(UINT id, int kind, const std::string& argument) override {
        return CCommon().ShowMessage(id, static_cast<UINT>(kind), argument.c_str());
    }
    // The dialog lives only for this call. The selection goes in through `select`, and OK copies
    // the chosen site into `buffer`.
    int runBook(CAddrBookFile& book, QWidget* parent, AddrBookEntry* select, AddrBookEntry* buffer) override {
        CAddressBook dialog(book, select, buffer, parent);
        return runModal(dialog);
    }
    int runAddCard(CAddrBookFile& book, QWidget* parent, const AddrBookEntry& card, std::string& group) override {
        CAddBCDlg dialog(book, card, std::string(), parent);
        const int result = runModal(dialog);
        // Empty when the dialog was cancelled, since only OK (or AcceptAsProposed) calls file()
        // and sets ChosenGroup.
        group = dialog.ChosenGroup();
        return result;
    }
    void report(const std::string& text, const std::string& caption) override { UiReportBox(text, caption); }

private:
    std::function<bool()> m_canAsk;
};

}  // namespace

AddrBookUi& AddrBookDialogUi() {
    // One shared instance that asks AddrBookCanAsk; MakeAddrBookDialogUi makes separate instances
    // with their own test.
    static DialogUi ui(AddrBookCanAsk);
    return ui;
}

std::unique_ptr<AddrBookUi> MakeAddrBookDialogUi(std::function<bool()> canAsk) {
    return std::make_unique<DialogUi>(std::move(canAsk));
}

void CancelAddrBookDialogs(QWidget* owner) {
    // A null owner has no dialogs to end.
    if (owner == nullptr) return;
    // By the C++ type: the book's dialogs have no meta-object of their own,
    // so Qt's casts would take any dialog for them.
    for (QDialog* child : owner->findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        // The owner's other dialogs are left open.
        if (dynamic_cast<CAddressBook*>(child) == nullptr && dynamic_cast<CAddBCDlg*>(child) == nullptr) continue;
        // Each dialog's own loop ends; the book's returns once theirs have.
        for (QMenu* menu : child->findChildren<QMenu*>()) menu->close();
        // findChildren searches recursively here, so editors opened over the book are reached too.
        // An editor ended this way returns IDCANCEL to its caller in CAddressBook, which then
        // writes nothing to the book.
        for (QDialog* dialog : child->findChildren<QDialog*>()) dialog->done(IDCANCEL);
        child->done(IDCANCEL);
    }
}

// ---- CEditAddrBook ----------------------------------------------------------

CEditAddrBook::CEditAddrBook(const QString& title, AddrBookEntry& entry, bool* flag, QWidget* parent)
    : QDialog(parent), m_entry(entry), m_flag(flag) {
    setWindowTitle(title);
    UiGiveHelp(this, help_topic::kAddressBook);
    m_name = lineEdit(kNameId, kNameChars, entry.Name(), this);
    m_phone = lineEdit(kPhoneId, kPhoneChars, entry.Phone(), this);
    // The information field has no maximum length of its own; the textChanged handler below trims
    // it to kInfoChars.
    m_info = UiSetControlId(new QPlainTextEdit(shown(entry.Info()), this), kInfoId);
    // The picture sizes itself inside its frame, which the layout places.
    auto* pictureFrame = new QWidget(this);
    pictureFrame->setFixedSize(96, 72);
    m_picture = UiSetControlId(new CMyImageCtrl(pictureFrame), kPictureId);
    // The image control takes the frame's rect once, here; it is not resized with the frame
    // afterwards.
    m_picture->setGeometry(pictureFrame->rect());
    QPushButton* browse = button(kEditEntryDialog, kBrowseId, "Browse...", this);
    // The picture of the site's video as the video display shows it now.
    QPushButton* capture = button(kEditEntryDialog, kCaptureId, "Capture", this);
    // Off when no capture source is set at construction time.
    capture->setEnabled(static_cast<bool>(captureSource()));
    connect(capture, &QPushButton::clicked, this, [this] {
        const AddrBookCapture& take = captureSource();
        // The snapshot kind depends on an exact match of the title with kOwnCardTitle, so any
        // other title gets site-entry snapshots.
        const DWORD kind = windowTitle() == QLatin1String(kOwnCardTitle) ? kCaptureOwnCard : kCaptureSiteEntry;
        const std::string path = take ? take(kind) : std::string();
        // An empty path leaves the current picture as it was.
        if (path.empty()) {
            LUMO_TRACE(3, "CEditAddrBook: the video display has no picture to capture");
            return;
        }
        showPicture(path);
    });

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name:"), m_name);
    form->addRow(QStringLiteral("Phone:"), m_phone);
    form->addRow(QStringLiteral("Information:"), m_info);
    auto* pictureRow = new QHBoxLayout;
    pictureRow->addWidget(pictureFrame);
    pictureRow->addWidget(browse);
    pictureRow->addWidget(capture);
    form->addRow(QStringLiteral("Picture:"), pictureRow);
    // Without a flag the check box is never built and m_flagBox stays null, which later code tests
    // before using it.
    if (m_flag != nullptr) {
        m_flagBox = UiSetControlId(new QCheckBox(UiDialogText(kEditEntryDialog, kFlagId, "Send"), this), kFlagId);
        m_flagBox->setChecked(*m_flag);
        form->addRow(m_flagBox);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    QHBoxLayout* buttons = okCancelRow(kEditEntryDialog, this, m_ok, true);
    m_apply = button(kEditEntryDialog, kApplyId, "Apply", this);
    // Apply is shown only when there is a flag, and stays off until the check box is toggled.
    m_apply->setVisible(m_flag != nullptr);
    m_apply->setEnabled(false);
    buttons->addWidget(m_apply);
    layout->addLayout(buttons);

    // OK needs a non-empty name, checked at opening and again on each change of the name.
    m_ok->setEnabled(!m_name->text().isEmpty());
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString& text) { m_ok->setEnabled(!text.isEmpty()); });
    connect(m_info, &QPlainTextEdit::textChanged, this, [this] {
        // The information field holds at most 511 characters.
        const QString text = m_info->toPlainText();
        // Example: pasting 600 characters keeps the first 511. setPlainText emits textChanged
        // again, and that second pass finds the text within the limit and stops.
        if (text.size() > kInfoChars) m_info->setPlainText(text.left(kInfoChars));
    });
    if (m_flagBox != nullptr) {
        connect(m_flagBox, &QCheckBox::toggled, this, [this] { m_apply->setEnabled(true); });
    }
    connect(browse, &QPushButton::clicked, this, [this] {
        // At the entry's picture; without one, in the program folder.
        const QString path = QFileDialog::getOpenFileName(this, QString(),
                                                          m_picturePath.isEmpty() ? UiFileDialogStart() : m_picturePath,
                                                          QStringLiteral("Bitmap Files (*.bmp);;All Files (*)"));
        // A cancelled file dialog changes nothing.
        if (path.isEmpty()) return;
        // Kept whole or not at all: a path cut at the entry's field names no file.
        const QByteArray name = QFile::encodeName(path);
        // The comparison is >=, so a name exactly kAbPictureBytes bytes long is refused as well.
        if (static_cast<std::size_t>(name.size()) >= kAbPictureBytes) {
            CCommon().ShowMessage(kMsgPicturePathTooLong, kMsgKindError, name.constData());
            return;
        }
        showPicture(name.toStdString());
    });
    connect(m_ok, &QPushButton::clicked, this, [this] {
        // Both checks run before copyBack, so a refused text or name leaves the entry untouched
        // and the dialog open.
        if (!keepsTheTexts() || namesAnotherSite()) return;
        copyBack();
        done(IDOK);
    });
    connect(m_apply, &QPushButton::clicked, this, [this] {
        if (!keepsTheTexts() || namesAnotherSite()) return;
        copyBack();
        // Apply ends the dialog too, after the same checks and copy, but with kAddrBookApply
        // rather than IDOK.
        done(kAddrBookApply);
    });
    // m_pictureName starts as the entry's own name, so it is written back unchanged unless Browse
    // or Capture replaces it.
    showPicture(entry.Picture());
    // Recorded after every field is filled, so that copyBack can tell which fields are untouched.
    m_shownName = m_name->text();
    m_shownPhone = m_phone->text();
    m_shownInfo = m_info->toPlainText();
}

// When no one can answer, it returns IDCANCEL without showing, and the entry stays unchanged.
int CEditAddrBook::DoModal() { return AddrBookCanAsk() ? runModal(*this) : IDCANCEL; }

void CEditAddrBook::showPicture(const std::string& fileName) {
    m_pictureName = fileName;
    // m_picturePath is the decoded form, used as the file dialog's start and returned by
    // PicturePath; the entry gets the bytes.
    m_picturePath = QFile::decodeName(fileName.c_str());
    if (fileName.empty()) {
        m_picture->FreeImage(true);
    } else {
        m_picture->LoadImageFile(fileName);
    }
}

bool CEditAddrBook::keepsTheTexts() {
    // All three texts are checked in one call. The picture name is already bytes and is not
    // checked.
    return UiAnsiKeepsAll(this, {m_name->text(), m_phone->text(), m_info->toPlainText()});
}

void CEditAddrBook::RefuseNamesOfOtherSites(const CAddrBookFile& book, const AddrBookEntry* edited) {
    // Stores pointers only, so the book and the edited entry must outlive the dialog's OK and
    // Apply.
    m_book = &book;
    m_edited = edited;
}

bool CEditAddrBook::namesAnotherSite() {
    if (m_book == nullptr) return false;
    AddrBookEntry typed;
    // The typed name goes through SetTexts so that it is compared in the form the entry would hold
    // it.
    typed.SetTexts(stored(m_name->text()), {}, {}, {});
    // Keeping the name the edited entry already has, as SameName judges it, passes even when
    // another site shares that name.
    if (m_edited != nullptr && ansi_text::SameName(m_edited->Name(), typed.Name())) return false;
    // With m_edited null, as for a new entry, no entry is excluded from the search.
    const AddrBookEntry* other = m_book->OtherSiteNamed(typed.Name(), m_edited);
    if (other == nullptr) return false;
    const AddrBookGroup* group = m_book->GroupOf(other);
    // The message names the other site and its group; the group part is empty when GroupOf finds
    // none.
    CCommon().ShowMessage(kMsgSiteNameTaken, kMsgKindError, shown(other->Name()).toStdString().c_str(),
                          shown(group != nullptr ? group->name : std::string()).toStdString().c_str());
    // Focus and selection return to the name so the user can retype it.
    m_name->setFocus();
    m_name->selectAll();
    return true;
}

void CEditAddrBook::copyBack() {
    // Only what the user changed is written: a text shown again as it was
    // could differ from the entry's bytes ("\r\n" shows as a line break
    // that reads back as "\n"; a picture's name need not be UTF-8).
    auto keptOr = [](const QString& now, const QString& shownAtOpening, const std::string& bytes) {
        // Example: info "a\r\nb" shows as two lines that read back as "a\nb". Left untouched, the
        // entry keeps "a\r\nb".
        return now == shownAtOpening ? bytes : stored(now);
    };
    m_entry.SetTexts(keptOr(m_name->text(), m_shownName, m_entry.Name()),
                     keptOr(m_phone->text(), m_shownPhone, m_entry.Phone()),
                     keptOr(m_info->toPlainText(), m_shownInfo, m_entry.Info()), m_pictureName);
    // The flag is written only through copyBack, so only OK and Apply change it, never Cancel.
    if (m_flag != nullptr && m_flagBox != nullptr) *m_flag = m_flagBox->isChecked();
}

// ---- CEditName --------------------------------------------------------------

CEditName::CEditName(std::string& name, QWidget* parent) : QDialog(parent), m_name(name) {
    // An empty name means a new group, and the title chooses between the two texts on that basis.
    setWindowTitle(name.empty() ? UiDialogText(kEditNameDialog, 314, "New group")
                                : UiDialogText(kEditNameDialog, 315, "Rename group"));
    // Limited to kAbGroupNameChars, or to the stored name's length if that is longer.
    m_edit = lineEdit(kNameId, static_cast<int>(kAbGroupNameChars), name, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_edit);
    QPushButton* ok = nullptr;
    layout->addLayout(okCancelRow(kEditNameDialog, this, ok, true));
    // OK does not refuse an empty name here; the callers treat an empty result as a cancel.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (!UiAnsiKeepsAll(this, {m_edit->text()})) return;
        // The caller's string changes only on OK.
        m_name = stored(m_edit->text());
        done(IDOK);
    });
}

int CEditName::DoModal() { return AddrBookCanAsk() ? runModal(*this) : IDCANCEL; }

// ---- CAddBCDlg --------------------------------------------------------------

CAddBCDlg::CAddBCDlg(CAddrBookFile& book, const AddrBookEntry& card, const std::string& group, QWidget* parent)
    : QDialog(parent), m_book(book), m_card(card) {
    setWindowTitle(UiDialogText(kAddCardDialog, 0, "Add to the address book"));
    UiGiveHelp(this, help_topic::kAddressBook);
    m_group = UiSetControlId(new QComboBox(this), kGroupId);
    // Editable, so the user may type a new group name as well as pick an existing one.
    m_group->setEditable(true);
    m_group->lineEdit()->setMaxLength(static_cast<int>(kAbGroupNameChars));
    for (const auto& g : book.Groups()) {
        // Nameless groups, which are how deleted groups remain, are left out of the list.
        if (!g.name.empty()) m_group->addItem(shown(g.name));
    }
    const int preselected = m_group->findText(shown(group));
    // A group not found falls back to index 0, the first named group. With no groups at all, the
    // combo box stays empty and file() passes an empty name.
    m_group->setCurrentIndex(preselected >= 0 ? preselected : 0);
    QLineEdit* name = lineEdit(kNameId, kNameChars, card.Name(), this);
    QLineEdit* phone = lineEdit(kPhoneId, kPhoneChars, card.Phone(), this);
    // Name and phone are read-only: the card is filed as it was received.
    name->setReadOnly(true);
    phone->setReadOnly(true);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Group:"), m_group);
    form->addRow(QStringLiteral("Name:"), name);
    form->addRow(QStringLiteral("Phone:"), phone);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    QPushButton* ok = nullptr;
    layout->addLayout(okCancelRow(kAddCardDialog, this, ok, true));
    connect(ok, &QPushButton::clicked, this, [this] {
        // Only the group name is checked against the code page, as it is the only text typed here.
        if (!UiAnsiKeepsAll(this, {m_group->currentText()})) return;
        file();
        done(IDOK);
    });
}

// With no one to ask, the card goes into the preselected group and IDOK is returned.
int CAddBCDlg::DoModal() { return AddrBookCanAsk() ? runModal(*this) : AcceptAsProposed(); }

int CAddBCDlg::AcceptAsProposed() {
    file();
    return IDOK;
}

void CAddBCDlg::file() {
    // No name typed: the first group the book shows.
    m_chosen = m_book.FileCard(m_card, stored(m_group->currentText()));
}

// ---- CAddressBook -----------------------------------------------------------

CAddressBook::CAddressBook(CAddrBookFile& book, AddrBookEntry* select, AddrBookEntry* buffer, QWidget* parent)
    : QDialog(parent), m_book(book), m_select(select), m_buffer(buffer) {
    setWindowTitle(UiDialogText(kAddressBookDialog, 0, "Address Book"));
    UiGiveHelp(this, help_topic::kAddressBook);
    m_tree = UiSetControlId(new QTreeWidget(this), kTreeId);
    m_tree->setHeaderHidden(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sees the tree's key presses before the tree handles them; see eventFilter.
    m_tree->installEventFilter(this);
    m_tree->setMinimumSize(200, 240);
    m_card = new CBCWnd(0xC0C0C0, 10, 5);
    UiSetControlId(m_card, kCardId);
    m_card->Create(0, 0, 260, 240, this, false);
    m_card->setMinimumSize(260, 240);

    QPushButton* add = button(kAddressBookDialog, kAddId, "Add...", this);
    m_edit = button(kAddressBookDialog, kEditId, "Edit...", this);
    m_delete = button(kAddressBookDialog, kDeleteId, "Delete", this);
    auto* top = new QHBoxLayout;
    top->addWidget(m_tree);
    top->addWidget(m_card);
    auto* side = new QHBoxLayout;
    side->addWidget(add);
    side->addWidget(m_edit);
    side->addWidget(m_delete);
    side->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(side);
    QPushButton* ok = nullptr;
    // Passing false means Enter does not press OK in the book; keyPressEvent also swallows it.
    layout->addLayout(okCancelRow(kAddressBookDialog, this, ok, false));

    connect(add, &QPushButton::clicked, this, [this] { OnCommand(kCmdAddSite); });
    connect(m_edit, &QPushButton::clicked, this, [this] { OnCommand(kCmdEditSite); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnCommand(kCmdDeleteSite); });
    connect(ok, &QPushButton::clicked, this, [this] { onOk(); });
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] { onSelectionChanged(); });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Double-clicking a group only expands or collapses it; double-clicking a site opens the
        // editor.
        if (entryOf(item) != nullptr) EditSite();
    });
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) { openContextMenu(at); });
    // Group icons follow the expanded state. Site items have no children, so only group items emit
    // these signals.
    connect(m_tree, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* item) { item->setIcon(0, treeIcon(kOpenGroupIcon)); });
    connect(m_tree, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem* item) { item->setIcon(0, treeIcon(kClosedGroupIcon)); });

    // fillTree may select the entry marked as selected, but an explicit m_select takes priority.
    // The final onSelectionChanged sets the buttons and the card even when nothing gets selected,
    // because no signal fires in that case.
    fillTree();
    if (m_select != nullptr) SelectEntry(m_select);
    onSelectionChanged();
}

CAddressBook::~CAddressBook() {
    // The book outlives the dialog: its entries forget their items.
    for (auto& group : m_book.Groups()) {
        // treeItem is read by SelectEntry and onOk, and the items are deleted with the dialog;
        // clearing the pointers keeps them from being used after that.
        for (auto& entry : group.entries) entry->treeItem = nullptr;
    }
}

int CAddressBook::DoModal() { return AddrBookCanAsk() ? runModal(*this) : IDCANCEL; }

// An editor is shown only while the book itself is visible; otherwise it counts as Cancel.
int CAddressBook::runEditor(QDialog& editor) { return isVisible() ? runModal(editor) : IDCANCEL; }

std::size_t CAddressBook::groupOf(const QTreeWidgetItem* item) {
    // A site's group is read from its parent item, whose role data addSiteItem copied.
    const QTreeWidgetItem* groupItem = item->parent() != nullptr ? item->parent() : item;
    return groupItem->data(0, kRoleGroup).value<qulonglong>();
}

AddrBookEntry* CAddressBook::entryOf(const QTreeWidgetItem* item) {
    // Null for a null item, and for a group item, whose entry role holds a null pointer.
    return item != nullptr ? static_cast<AddrBookEntry*>(item->data(0, kRoleEntry).value<void*>()) : nullptr;
}

QTreeWidgetItem* CAddressBook::addGroupItem(std::size_t groupIndex) {
    // The item holds the group's index, not a pointer, so the index must stay valid. This file
    // never erases a group; deleting one only empties its name.
    auto* item = new QTreeWidgetItem(m_tree, {shown(m_book.Groups()[groupIndex].name)});
    item->setData(0, kRoleGroup, QVariant::fromValue<qulonglong>(groupIndex));
    item->setData(0, kRoleEntry, QVariant::fromValue<void*>(nullptr));
    item->setIcon(0, treeIcon(kClosedGroupIcon));
    return item;
}

QTreeWidgetItem* CAddressBook::addSiteItem(QTreeWidgetItem* groupItem, AddrBookEntry* entry) {
    auto* item = new QTreeWidgetItem(groupItem, {shown(entry->Name())});
    item->setData(0, kRoleGroup, groupItem->data(0, kRoleGroup));
    item->setData(0, kRoleEntry, QVariant::fromValue<void*>(entry));
    item->setIcon(0, treeIcon(kSiteIcon));
    // The entry points back to its item, so SelectEntry can find it and onOk can read its parent's
    // state.
    entry->treeItem = item;
    return item;
}

void CAddressBook::fillTree() {
    m_tree->clear();
    AddrBookEntry* selected = nullptr;
    for (std::size_t g = 0; g < m_book.Groups().size(); ++g) {
        auto& group = m_book.Groups()[g];
        // Nameless groups are skipped but keep their slots, so later indices stay valid.
        if (group.name.empty()) continue;
        QTreeWidgetItem* groupItem = addGroupItem(g);
        for (auto& entry : group.entries) {
            addSiteItem(groupItem, entry.get());
            // viewState 1 marks an entry in an expanded group and 2 the selected entry, as onOk
            // writes them. Example: a group whose entries hold 0, 1, 0 opens expanded.
            if (entry->viewState == 1) groupItem->setExpanded(true);
            if (entry->viewState == 2) selected = entry.get();
        }
    }
    // If several entries are marked 2, the last one in book order wins.
    if (selected != nullptr && m_select == nullptr) SelectEntry(selected);
}

void CAddressBook::SelectEntry(AddrBookEntry* entry) {
    // An entry with no item in this tree is ignored.
    if (entry == nullptr || entry->treeItem == nullptr) return;
    auto* item = static_cast<QTreeWidgetItem*>(entry->treeItem);
    // The parent group is expanded so that the item can be seen.
    if (item->parent() != nullptr) item->parent()->setExpanded(true);
    m_tree->setCurrentItem(item);
}

void CAddressBook::SelectGroup(std::size_t groupIndex) {
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_tree->topLevelItem(i);
        // Indices are unique among the items, so at most one group item matches.
        if (groupOf(item) == groupIndex) m_tree->setCurrentItem(item);
    }
}

void CAddressBook::onSelectionChanged() {
    AddrBookEntry* entry = entryOf(m_tree->currentItem());
    // Edit and Delete need a site to be current; with a group current they stay off, though the
    // context menu can still delete a group.
    m_edit->setEnabled(entry != nullptr);
    m_delete->setEnabled(entry != nullptr);
    if (entry != nullptr) {
        showSite(entry);
    } else {
        clearCard();
    }
}

void CAddressBook::clearCard() {
    m_card->SetCaption("");
    m_card->SetCaption2("");
    m_card->SetField1Text("");
    m_shown = nullptr;
}

void CAddressBook::showSite(AddrBookEntry* entry) {
    // Clears the previous site's texts before the new ones are set.
    if (m_shown != nullptr && m_shown != entry) clearCard();
    const std::string name = entry->Name();
    m_card->SetCaption(name);
    // With an empty name, the phone and information are shown empty as well.
    m_card->SetCaption2(name.empty() ? std::string() : entry->Phone());
    m_card->SetField1Text(name.empty() ? std::string() : entry->Info());
    m_card->SetPicture(entry->Picture());
    m_card->Layout();
    m_shown = entry;
}

void CAddressBook::log(short eventId, const std::string& site) const {
    // Nothing is logged without a logWrite; each log entry carries the book's LogUser.
    if (logWrite != nullptr) logWrite->AddEntryEx(nullptr, eventId, 0, m_book.LogUser().c_str(), 0, site.c_str());
}

void CAddressBook::AddSite() {
    QTreeWidgetItem* current = m_tree->currentItem();
    // With no current item the first top-level group is used, and an empty tree adds nothing.
    if (current == nullptr) {
        if (m_tree->topLevelItemCount() == 0) return;
        current = m_tree->topLevelItem(0);
    }
    QTreeWidgetItem* groupItem = current->parent() != nullptr ? current->parent() : current;
    auto& group = m_book.Groups()[groupOf(groupItem)];
    auto entry = std::make_unique<AddrBookEntry>();
    // Owned here until OK; a cancelled or nameless result is dropped with the unique_ptr.
    CEditAddrBook editor(QStringLiteral("Add Address Book - ") + shown(group.name), *entry,
                         nullptr, this);
    editor.RefuseNamesOfOtherSites(m_book, nullptr);
    // A new entry goes to the end of its group.
    if (runEditor(editor) != IDOK || entry->Name().empty()) return;
    AddrBookEntry* added = entry.get();
    group.entries.push_back(std::move(entry));
    addSiteItem(groupItem, added);
    log(kLogAdded, added->Name());
    SelectEntry(added);
    showSite(added);
}

void CAddressBook::EditSite() {
    QTreeWidgetItem* item = m_tree->currentItem();
    AddrBookEntry* entry = entryOf(item);
    if (entry == nullptr) return;
    // The editor works on a copy, so Cancel leaves the book's entry and its item as they were.
    AddrBookEntry copy = *entry;
    CEditAddrBook editor(UiDialogText(kEditEntryDialog, 313, "Edit Address Book"), copy, nullptr, this);
    editor.RefuseNamesOfOtherSites(m_book, entry);
    if (runEditor(editor) != IDOK || copy.Name().empty()) return;
    // Only the item's label is updated; the tree is not re-sorted.
    if (copy.Name() != entry->Name()) item->setText(0, shown(copy.Name()));
    entry->SetTexts(copy.Name(), copy.Phone(), copy.Info(), copy.Picture());
    log(kLogEdited, entry->Name());
    showSite(entry);
}

void CAddressBook::AddGroup() {
    std::string name;
    CEditName editor(name, this);
    if (runEditor(editor) != IDOK || name.empty()) return;
    // A name the book has, in any capitals, is that group's.
    bool added = false;
    // GroupNamed finds or makes the group and sets `added` when it made one. The returned
    // reference is then located in Groups() to get its index.
    const AddrBookGroup& group = m_book.GroupNamed(name, added);
    const auto& groups = m_book.Groups();
    const auto index = static_cast<std::size_t>(
        std::find_if(groups.begin(), groups.end(), [&](const AddrBookGroup& g) { return &g == &group; }) -
        groups.begin());
    // An existing group already has an item, so only a new group gets one. Either way, the group
    // becomes current.
    if (added) addGroupItem(index);
    SelectGroup(index);
}

void CAddressBook::RenameGroup() {
    QTreeWidgetItem* item = m_tree->currentItem();
    // Only group items can be renamed; with a site current, nothing happens.
    if (item == nullptr || entryOf(item) != nullptr) return;
    AddrBookGroup& group = m_book.Groups()[groupOf(item)];
    std::string name = group.name;
    CEditName editor(name, this);
    if (runEditor(editor) != IDOK || name.empty()) return;
    // When the book refuses the rename, the group keeps its old name.
    if (!m_book.RenameGroup(group, name)) {
        // The group as the book has it, which may differ from the name typed in its capitals.
        const AddrBookGroup* holder = m_book.FindGroup(name.substr(0, kAbGroupNameChars));
        CCommon().ShowMessage(kMsgGroupNameTaken, kMsgKindError,
                              shown(holder != nullptr ? holder->name : name).toStdString().c_str());
        return;
    }
    // The label is taken from group.name as the book stored it, not from the typed text.
    item->setText(0, shown(group.name));
}

bool CAddressBook::DeleteSelected() {
    QTreeWidgetItem* item = m_tree->currentItem();
    if (item == nullptr) return false;
    // The question shows the item's label, and any answer other than kAnswerYes cancels.
    if (CCommon().ShowMessage(kMsgDeleteItem, kMsgKindQuestion, item->text(0).toStdString().c_str()) != kAnswerYes) {
        return false;
    }
    auto& group = m_book.Groups()[groupOf(item)];
    if (AddrBookEntry* entry = entryOf(item)) {
        const std::string name = entry->Name();
        if (m_shown == entry) clearCard();
        // Erasing the unique_ptr destroys the entry; its tree item is deleted below.
        std::erase_if(group.entries, [entry](const auto& e) { return e.get() == entry; });
        log(kLogDeleted, name);
    } else {
        // A deleted group keeps its place, nameless, and is not saved.
        for (const auto& entry : group.entries) log(kLogDeleted, entry->Name());
        // The shown site could be one of this group's, so the card is cleared whenever something
        // is shown.
        if (m_shown != nullptr) clearCard();
        group.entries.clear();
        group.name.clear();
    }
    // Deleting a group item deletes its children too. onSelectionChanged is then called directly
    // to refresh the buttons and card for the new current item.
    delete item;
    onSelectionChanged();
    return true;
}

// Unknown commands are ignored. Deleting a site and deleting a group both go through
// DeleteSelected, which tells them apart by the current item.
void CAddressBook::OnCommand(int command) {
    switch (command) {
    case kCmdAddSite:
        AddSite();
        break;
    case kCmdEditSite:
        EditSite();
        break;
    case kCmdAddGroup:
        AddGroup();
        break;
    case kCmdRenameGroup:
        RenameGroup();
        break;
    case kCmdDeleteSite:
    case kCmdDeleteGroup:
        DeleteSelected();
        break;
    default:
        break;
    }
}

void CAddressBook::openContextMenu(const QPoint& at) {
    QTreeWidgetItem* item = m_tree->itemAt(at);
    if (item == nullptr) return;
    // The clicked item becomes current first, since every command works on the current item.
    m_tree->setCurrentItem(item);
    QMenu menu(this);
    const auto add = [&](const char* text, int command) {
        // Each action captures its command id and routes it through OnCommand, as the buttons do.
        menu.addAction(QString::fromLatin1(text), this, [this, command] { OnCommand(command); });
    };
    if (entryOf(item) != nullptr) {
        add("Edit...", kCmdEditSite);
        add("Delete", kCmdDeleteSite);
    } else {
        add("Add site...", kCmdAddSite);
        add("Add group...", kCmdAddGroup);
        add("Rename...", kCmdRenameGroup);
        add("Delete", kCmdDeleteGroup);
    }
    // itemAt took `at` in viewport coordinates, so the viewport maps it to the screen.
    menu.exec(m_tree->viewport()->mapToGlobal(at));
}

bool CAddressBook::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tree && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Keypad 0 and keypad period act as Insert and Delete.
        const bool keypad = (key->modifiers() & Qt::KeypadModifier) != 0;
        if (key->key() == Qt::Key_Insert || (keypad && key->key() == Qt::Key_0)) {
            QTreeWidgetItem* item = m_tree->currentItem();
            // On a group, Insert adds a group. On a site, or with nothing current, it adds a site
            // to the current group or to the first one.
            if (item != nullptr && entryOf(item) == nullptr) {
                AddGroup();
            } else {
                AddSite();
            }
            // Returning true keeps the key from reaching the tree.
            return true;
        }
        if (key->key() == Qt::Key_Delete || (keypad && key->key() == Qt::Key_Period)) {
            DeleteSelected();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CAddressBook::keyPressEvent(QKeyEvent* event) {
    // Enter does not close the book.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepting the event keeps QDialog from pressing a default button on Enter.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CAddressBook::onOk() {
    QTreeWidgetItem* current = m_tree->currentItem();
    AddrBookEntry* selected = entryOf(current);
    if (m_buffer != nullptr && selected != nullptr) {
        *m_buffer = *selected;
        m_buffer->treeItem = nullptr;
    }
    for (auto& group : m_book.Groups()) {
        for (auto& entry : group.entries) {
            const auto* item = static_cast<QTreeWidgetItem*>(entry->treeItem);
            const bool expanded = item != nullptr && item->parent() != nullptr && item->parent()->isExpanded();
            // Marks the entries for the next fillTree: 2 for the selected one, 1 for one in an
            // expanded group, 0 otherwise. The selected entry does not record its group's
            // expansion, but SelectEntry expands the group again.
            entry->viewState = entry.get() == selected ? 2 : expanded ? 1 : 0;
        }
    }
    // Only OK saves the view states; Cancel leaves the previous ones in place.
    done(IDOK);
}

}  // namespace trennick
