/*
 * Builds and runs the user dialogs: the timed login, the default-password warning, the dialog for
 * one user and the users list. CUserDialogs is the entry point; it refuses the login and the
 * warning when UiUnattended() reports that nobody is at the display. The login and the warning
 * each own a UiMessageTarget whose WM_TIMER ends the dialog, so a timeout behaves like Cancel or
 * OK. The users list works straight on a CUsersManager: adds, edits and removals reach the manager
 * at once, and the list's OK or Cancel then saves or reloads them. Log entries go through
 * logEntry, to an installed writer or else to the activity log.
 */
#include "tavicore/ui/ui_user_dialogs.h"

#include "common/ansi_text.h"
#include "common/edited_text.h"
#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "tavicore/log_write.h"
#include "tavicore/product_key.h"
#include "tavicore/tavicore_globals.h"
#include "tavicore/ui/ui_resources.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

constexpr int kPictureId = 1061;
constexpr int kNameEditId = 353;
constexpr int kPasswordEditId = 1003;
constexpr int kConfirmEditId = 1002;
constexpr int kDontShowId = 1007;
constexpr int kListId = 1061;
constexpr int kAddId = 3;
constexpr int kRemoveId = 4;
constexpr int kEditId = 5;
// The three rights radio buttons, in the order administrator, operator, viewer; a record's rights
// 1, 2 or 4 select index 0, 1 or 2.
constexpr int kRightsIds[3] = {1005, 1007, 1008};
constexpr DWORD kRightsValues[3] = {1, 2, 4};
// A name or password is checked on its first 30 characters and kept on 29.
constexpr int kCheckedChars = 30;

// Guards g_logWriter, which SetUserDialogLogWriter may replace while a dialog is logging.
std::mutex g_logLock;
UserDialogLogWriter g_logWriter;

// The writer is copied under the lock and called after the lock is released, so a writer that
// calls SetUserDialogLogWriter itself does not deadlock on the non-recursive mutex.
void logEntry(DWORD eventId, const std::string& userName) {
    UserDialogLogWriter writer;
    {
        std::lock_guard lock(g_logLock);
        writer = g_logWriter;
    }
    if (writer) {
        writer(eventId, userName);
    } else if (logWrite != nullptr) {
        // The program's activity log: the current log, empty texts and zeros
        // in the fields the entry does not name.
        logWrite->AddEntryEx(nullptr, static_cast<short>(eventId), 0, userName.c_str(), 0, "");
    }
}

// Takes at most 90 characters typed into a record field, kept as the users
// manager keeps them.
void storeField(char (&field)[kUserFieldBytes], const QString& typed) {
    // QString::left counts characters, not bytes, so the text is first cut to as many characters
    // as the field has bytes; SetUserText then stores the UTF-8 in the field.
    SetUserText(field, typed.left(kUserFieldBytes).toUtf8().toStdString());
}

QString fieldText(const char (&field)[kUserFieldBytes]) {
    // The inverse of storeField: the field's stored text as UTF-8, shown in an edit or the list.
    return QString::fromStdString(UserText(field));
}

// The dialogs' pictures and the users list's icons; resource bitmaps: 167 168 170-172 174
QLabel* picture(UINT bitmapId, int controlId, QWidget* parent) {
    // UiSetControlId gives the label its dialog control id, so UiDialogText and lookups by id
    // treat it like the other controls.
    auto* label = UiSetControlId(new QLabel(parent), controlId);
    label->setPixmap(UiBitmap(bitmapId));
    return label;
}

QPushButton* button(UINT dialogId, int controlId, const char* fallback, QWidget* parent) {
    auto* b = UiSetControlId(new QPushButton(UiDialogText(dialogId, controlId, fallback), parent), controlId);
    // No button becomes the default when focused, so Return never presses one on its own; each
    // dialog's keyPressEvent decides what Return does.
    b->setAutoDefault(false);
    return b;
}

// The OK and Cancel buttons at the right of a row.
QHBoxLayout* okCancelRow(UINT dialogId, QWidget* parent, QPushButton*& ok, QPushButton*& cancel) {
    auto* buttons = new QHBoxLayout;
    // The stretch takes the free width on the left, which pushes OK and Cancel to the right end of
    // the row.
    buttons->addStretch();
    ok = button(dialogId, IDOK, "OK", parent);
    cancel = button(dialogId, IDCANCEL, "Cancel", parent);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    return buttons;
}

std::string formatLastLogin(DWORD seconds) {
    // A stored time of 0 is shown as an empty cell, for a user who has never logged in.
    if (seconds == 0) {
        return {};
    }
    // The format comes from string resource 59403, with locale time and date as the fallback. A
    // failed localtime_r gives an empty cell, and so does a formatted text that would not fit in
    // 128 bytes, because strftime then returns 0.
    const std::string format = UiString(59403, "%X, %x");
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        return {};
    }
    char text[128];
    const std::size_t n = std::strftime(text, sizeof text, format.c_str(), &local);
    return std::string(text, n);
}

}  // namespace

void SetUserDialogLogWriter(UserDialogLogWriter writer) {
    // An empty writer sends later entries back to logWrite, the activity log.
    std::lock_guard lock(g_logLock);
    g_logWriter = std::move(writer);
}

// ---------------------------------------------------------------------------
// Login

CUserLoginDlg::CUserLoginDlg(_tag_user* record, const char* caption, QWidget* parent)
    : QDialog(parent), m_record(record) {
    // The caption is a text of the language library: UTF-8, or 8-bit text in an older one.
    setWindowTitle(caption != nullptr && caption[0] != '\0' ? QString::fromStdString(ansi_text::ToUtf8(caption))
                                                            : UiDialogText(kDialogId, 0, "Login"));
    // Column 0 holds the picture over rows 0 and 1; labels go in column 1 and edits in column 2;
    // the OK and Cancel row fills row 2 across all three columns.
    auto* grid = new QGridLayout(this);
    grid->addWidget(picture(167, kPictureId, this), 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(new QLabel(UiDialogText(kDialogId, kNameEditId, "User name:"), this), 0, 1);
    m_name = UiSetControlId(new QLineEdit(this), kNameEditId);
    grid->addWidget(m_name, 0, 2);
    grid->addWidget(new QLabel(UiDialogText(kDialogId, kPasswordEditId, "Password:"), this), 1, 1);
    m_password = UiSetControlId(new QLineEdit(this), kPasswordEditId);
    m_password->setEchoMode(QLineEdit::Password);
    grid->addWidget(m_password, 1, 2);
    QPushButton* cancel = nullptr;
    auto* buttons = okCancelRow(kDialogId, this, m_ok, cancel);
    grid->addLayout(buttons, 2, 0, 1, 3);

    connect(m_name, &QLineEdit::textChanged, this, [this] { updateOk(); });
    // Return in the name edit moves on to the next control instead of accepting, so the user goes
    // on to the password.
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        // The next control in the tab order that takes the focus.
        for (QWidget* next = m_name->nextInFocusChain(); next != m_name; next = next->nextInFocusChain()) {
            // Disabled, hidden and non-tab controls are skipped; the loop stops when the focus
            // chain comes back round to the name edit.
            if (next->isEnabled() && next->isVisibleTo(this) && (next->focusPolicy() & Qt::TabFocus)) {
                next->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    });
    // Return in the password edit accepts, through OnOK's check of the OK button.
    connect(m_password, &QLineEdit::returnPressed, this, [this] { OnOK(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });

    // The message window receives the timeout's WM_TIMER, which onMessage turns into a cancel.
    m_target = std::make_unique<UiMessageTarget>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return onMessage(msg, wParam, lParam); });

    // The last name typed, "admin" the first time.
    char last[kUserFieldBytes + 1] = "admin";
    DWORD size = sizeof last;
    CKcReg reg = ProductKey("Login");
    reg.GetStringDefault(nullptr, "Username", last, &size);
    // The stored name, 8-bit or UTF-8, is converted to UTF-8 and read no further than the buffer,
    // since the registry value need not be terminated.
    m_name->setText(QString::fromStdString(ansi_text::ToUtf8(fixed_text::Read(last, sizeof last))));
    // Sets OK's state for the prefilled name; without this call OK would keep its default state
    // until the first edit.
    updateOk();
}

CUserLoginDlg::~CUserLoginDlg() = default;

int CUserLoginDlg::DoModal() {
    return exec();
}

void CUserLoginDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    UiCentreOnDesktop(this);
    // The timeout starts only once the dialog is shown, so time spent building it does not count
    // toward m_timeoutMs.
    platform::SetTimer(m_target->hwnd(), kTimerId, m_timeoutMs);
}

void CUserLoginDlg::updateOk() {
    // A name of spaces still counts as typed; only an empty first 30 characters disables OK.
    m_ok->setEnabled(!m_name->text().left(kCheckedChars).isEmpty());
}

void CUserLoginDlg::keyPressEvent(QKeyEvent* event) {
    // Return is handled by the edits and the OK button themselves; Escape cancels.
    if (event->key() == Qt::Key_Escape) {
        OnCancel();
        return;
    }
    // Return and Enter accept only while OK has the focus; otherwise they are swallowed, so that
    // QDialog's default handling cannot close the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_ok->hasFocus()) {
            OnOK();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void CUserLoginDlg::closeEvent(QCloseEvent* event) {
    // Closing the window cancels through OnCancel, which stops the timer and gives IDCANCEL
    // instead of the plain rejection.
    event->ignore();
    OnCancel();
}

void CUserLoginDlg::OnOK() {
    // Return in the password edit reaches here even with an empty name, so the OK button's state
    // is checked again.
    if (!m_ok->isEnabled()) {
        return;
    }
    // The timer is stopped before done(), so that a late timeout cannot cancel a dialog that was
    // accepted.
    platform::KillTimer(m_target->hwnd(), kTimerId);
    // With no record the typed texts are dropped, but the name is still remembered for the next
    // login.
    if (m_record != nullptr) {
        storeField(m_record->name, m_name->text());
        storeField(m_record->password, m_password->text());
    }
    // The whole name typed, as far as the field takes it, for the next login.
    const QByteArray typed = m_name->text().left(kUserFieldBytes).toUtf8();
    // CutUtf8 cuts at a character boundary to at most kUserFieldBytes bytes, so the saved value
    // never ends in half a character.
    const std::string kept(ansi_text::CutUtf8(typed.toStdString(), kUserFieldBytes));
    CKcReg reg = ProductKey("Login");
    reg.SetString(nullptr, "Username", kept.c_str());
    // The login is logged by the users manager once the password is checked.
    done(IDOK);
}

void CUserLoginDlg::OnCancel() {
    platform::KillTimer(m_target->hwnd(), kTimerId);
    done(IDCANCEL);
}

LRESULT CUserLoginDlg::onMessage(UINT msg, WPARAM wParam, LPARAM) {
    // Only the dialog's own timer id ends the login; other WM_TIMER messages are ignored.
    if (msg == platform::WM_TIMER && wParam == kTimerId) {
        LUMO_TRACE(5, "CUserLoginDlg::OnTimer login timed out");
        OnCancel();
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Default-password warning

CUserPwdWarn::CUserPwdWarn(QWidget* parent) : QDialog(parent) {
    setWindowTitle(UiDialogText(kDialogId, 0, "Default password"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(picture(167, kPictureId, this), 0, 0, Qt::AlignTop);
    auto* text = new QLabel(UiDialogText(kDialogId, 1000, "The administrator has the default password."), this);
    text->setWordWrap(true);
    text->setMinimumWidth(260);
    grid->addWidget(text, 0, 1);
    m_dontShow = UiSetControlId(new QCheckBox(UiDialogText(kDialogId, kDontShowId, "Do not show again"), this),
                                kDontShowId);
    grid->addWidget(m_dontShow, 1, 1);
    auto* ok = button(kDialogId, IDOK, "OK", this);
    grid->addWidget(ok, 2, 1, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, [this] { finish(); });
    m_target = std::make_unique<UiMessageTarget>(
        [this](UINT msg, WPARAM wParam, LPARAM lParam) { return onMessage(msg, wParam, lParam); });

    // A missing DontShowWarning value reads as 0, which leaves the box unchecked and the warning
    // shown.
    DWORD dontShow = 0;
    CKcReg reg = ProductKey("Users");
    reg.GetDwordDefault(nullptr, "DontShowWarning", &dontShow);
    m_dontShow->setChecked(dontShow != 0);
}

CUserPwdWarn::~CUserPwdWarn() = default;

int CUserPwdWarn::DoModal() {
    // A stored "do not show" skips the timer and the dialog entirely and leaves the stored value
    // as it is.
    if (m_dontShow->isChecked()) {
        return IDOK;  // switched off: ends at once
    }
    UiCentreOnDesktop(this);
    platform::SetTimer(m_target->hwnd(), kTimerId, m_timeoutMs);
    return exec();
}

void CUserPwdWarn::finish() {
    // OK, closing and the timeout all lead here; the flag makes the timer stop, the registry write
    // and done() happen once.
    if (m_finished) {
        return;
    }
    m_finished = true;
    platform::KillTimer(m_target->hwnd(), kTimerId);
    // Whatever state the box has at the end is written, so unchecking it turns the warning back
    // on.
    const DWORD dontShow = m_dontShow->isChecked() ? 1 : 0;
    CKcReg reg = ProductKey("Users");
    reg.SetDword(nullptr, "DontShowWarning", &dontShow);
    done(IDOK);
}

void CUserPwdWarn::closeEvent(QCloseEvent* event) {
    event->ignore();
    finish();
}

LRESULT CUserPwdWarn::onMessage(UINT msg, WPARAM wParam, LPARAM) {
    if (msg == platform::WM_TIMER && wParam == kTimerId) {
        finish();
    }
    return 0;
}

// ---------------------------------------------------------------------------
// One user

CUserDlg::CUserDlg(_tag_user* record, int mode, QWidget* parent)
    : QDialog(parent), m_record(record), m_mode(mode) {
    auto* grid = new QGridLayout(this);
    grid->addWidget(picture(170, 1062, this), 0, 0, 3, 1, Qt::AlignTop);
    // One table drives the three label and edit rows; each entry stores its new edit through the
    // member pointer, and every edit reruns updateOk.
    const struct {
        int id;
        const char* fallback;
        QLineEdit** edit;
    } edits[] = {{kNameEditId, "User name:", &m_name},
                 {kPasswordEditId, "Password:", &m_password},
                 {kConfirmEditId, "Confirm password:", &m_confirm}};
    int row = 0;
    for (const auto& e : edits) {
        grid->addWidget(new QLabel(UiDialogText(kDialogId, e.id, e.fallback), this), row, 1);
        *e.edit = UiSetControlId(new QLineEdit(this), e.id);
        grid->addWidget(*e.edit, row, 2);
        connect(*e.edit, &QLineEdit::textChanged, this, [this] { updateOk(); });
        ++row;
    }
    m_password->setEchoMode(QLineEdit::Password);
    m_confirm->setEchoMode(QLineEdit::Password);
    grid->addWidget(picture(168, 1063, this), 3, 0, 3, 1, Qt::AlignTop);
    // Fallback texts for the radio buttons, used when the dialog resource has none for
    // kRightsIds[i].
    const char* rightsText[3] = {"Administrator", "Operator", "Viewer"};
    for (int i = 0; i < 3; ++i) {
        m_rights[i] = UiSetControlId(new QRadioButton(UiDialogText(kDialogId, kRightsIds[i], rightsText[i]), this),
                                     kRightsIds[i]);
        grid->addWidget(m_rights[i], 3 + i, 1, 1, 2);
    }
    QPushButton* cancel = nullptr;
    auto* buttons = okCancelRow(kDialogId, this, m_ok, cancel);
    grid->addLayout(buttons, 6, 0, 1, 3);
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(IDCANCEL); });

    // A new user starts from a zeroed record with operator rights. An edited user shows its stored
    // fields; rights other than 1 or 2 select viewer, so both 4 and 0 check the third button.
    if (m_mode == kModeNew) {
        if (m_record != nullptr) {
            std::memset(m_record, 0, sizeof *m_record);
        }
        setWindowTitle(QString::fromStdString(UiString(59409, "New user")));
        m_rights[1]->setChecked(true);
    } else {
        setWindowTitle(QString::fromStdString(UiString(59410, "Edit user")));
        if (m_record != nullptr) {
            m_name->setText(fieldText(m_record->name));
            m_password->setText(fieldText(m_record->password));
            m_confirm->setText(fieldText(m_record->password));
            const int checked = m_record->rights == 1 ? 0 : m_record->rights == 2 ? 1 : 2;
            m_rights[checked]->setChecked(true);
            // The user named admin keeps its rights; its radio buttons are disabled.
            if (std::strcmp(m_record->name, "admin") == 0) {
                for (auto* radio : m_rights) {
                    radio->setEnabled(false);
                }
            }
        }
        // The name is the key by which CUsersDlg puts the record back, so it cannot be edited
        // here.
        m_name->setReadOnly(true);
        m_name->setEnabled(false);
    }
    updateOk();
}

int CUserDlg::DoModal() {
    return exec();
}

void CUserDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return;  // neither ends this dialog
    default:
        QDialog::keyPressEvent(event);
    }
}

void CUserDlg::updateOk() {
    // Only the first 30 characters of the two passwords are compared, so two 35-character
    // passwords that differ only at character 33 count as matching.
    m_ok->setEnabled(!m_name->text().isEmpty() &&
                     m_password->text().left(kCheckedChars) == m_confirm->text().left(kCheckedChars));
}

void CUserDlg::OnOK() {
    if (!m_ok->isEnabled()) {
        return;
    }
    if (m_record != nullptr) {
        // An edited user keeps its name as stored: it cannot be changed here,
        // and a name kept in 8-bit text may be longer in UTF-8 than a field takes.
        if (m_mode == kModeNew) {
            storeField(m_record->name, m_name->text());
        }
        // A password left as it showed keeps its bytes: an older program
        // sharing the users file compares them byte for byte.
        edited_text::StoreEdited(m_record->password, m_password->text(), fieldText(m_record->password), kUserTextMax);
        // The checked button is turned back into rights 1, 2 or 4, the reverse of the mapping used
        // when the dialog opens.
        m_record->rights = m_rights[0]->isChecked() ? 1 : m_rights[1]->isChecked() ? 2 : 4;
    }
    done(IDOK);
}

// ---------------------------------------------------------------------------
// Users list

CUsersDlg::CUsersDlg(CUsersManager& manager, QWidget* parent) : QDialog(parent), m_manager(manager) {
    setWindowTitle(UiDialogText(kDialogId, 0, "Users"));
    auto* layout = new QHBoxLayout(this);
    m_list = UiSetControlId(new QTreeWidget(this), kListId);
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QString::fromStdString(UiString(59401, "User name")),
                             QString::fromStdString(UiString(59402, "Last login"))});
    m_list->setMinimumWidth(360);
    // The name column gets 160 pixels; the last-login column takes the rest of the list's width,
    // at least 360 pixels in all.
    m_list->header()->resizeSection(0, 160);
    layout->addWidget(m_list);
    auto* column = new QVBoxLayout;
    const struct {
        int id;
        const char* fallback;
        void (CUsersDlg::*handler)();
    } commands[] = {{kAddId, "Add...", &CUsersDlg::OnAdd},
                    {kEditId, "Edit...", &CUsersDlg::OnEdit},
                    {kRemoveId, "Remove", &CUsersDlg::OnRemove},
                    {IDOK, "OK", &CUsersDlg::OnOK},
                    {IDCANCEL, "Cancel", &CUsersDlg::OnCancel}};
    for (const auto& c : commands) {
        // The stretch before OK pushes OK and Cancel to the bottom of the column and keeps Add,
        // Edit and Remove at the top.
        if (c.id == IDOK) {
            column->addStretch();
        }
        auto* b = button(kDialogId, c.id, c.fallback, this);
        // Each button calls its handler through the member pointer captured from the table.
        connect(b, &QPushButton::clicked, this, [this, handler = c.handler] { (this->*handler)(); });
        column->addWidget(b);
    }
    layout->addLayout(column);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnEdit(); });
    // Opening is logged here and closing in the destructor, so both are logged however the dialog
    // ends.
    logEntry(kLogUsersOpened, {});
    fill();
}

CUsersDlg::~CUsersDlg() {
    logEntry(kLogUsersClosed, {});
}

int CUsersDlg::DoModal() {
    return exec();
}

void CUsersDlg::setRow(int row, const _tag_user& user) {
    // Indexed like the rights radio buttons: 1 selects 171, 2 selects 174 and anything else 172.
    static const UINT kImages[3] = {171, 174, 172};
    QTreeWidgetItem* item = m_list->topLevelItem(row);
    // A missing row is appended and an existing one is overwritten, so fill, OnAdd and OnEdit all
    // go through this method.
    if (item == nullptr) {
        item = new QTreeWidgetItem(m_list);
    }
    const int image = user.rights == 1 ? 0 : user.rights == 2 ? 1 : 2;
    item->setIcon(0, QIcon(UiMaskedBitmap(kImages[image])));
    item->setText(0, fieldText(user.name));
    // The name as stored, to find the user again whatever text it is kept in.
    item->setData(0, Qt::UserRole, QByteArray(user.name, static_cast<int>(strnlen(user.name, kUserTextMax))));
    item->setText(1, QString::fromStdString(formatLastLogin(user.lastLogin)));
}

void CUsersDlg::fill() {
    m_list->clear();
    _tag_user user{};
    int row = 0;
    // Reading stops at the first result other than USER_OK, which includes the end of the users.
    for (int result = m_manager.ReadFirstUser(&user); result == USER_OK; result = m_manager.ReadNextUser(&user)) {
        setRow(row++, user);
    }
}

std::string CUsersDlg::selectedName() const {
    QTreeWidgetItem* item = m_list->currentItem();
    // An item can be current without being selected; only a selected row counts as chosen.
    if (item == nullptr || !item->isSelected()) {
        return {};
    }
    return item->data(0, Qt::UserRole).toByteArray().toStdString();
}

void CUsersDlg::message(UINT stringId, UINT type) {
    UiMessageBox(this, UiString(stringId), windowTitle().toStdString(), type);
}

void CUsersDlg::OnAdd() {
    _tag_user user{};
    CUserDlg dialog(&user, CUserDlg::kModeNew, this);
    if (dialog.DoModal() != IDOK) {
        return;
    }
    // A name that already exists shows string 59404, and no row is added.
    if (m_manager.AddUser(&user) == E_USER_EXISTS) {
        message(59404, MB_ICONEXCLAMATION);
        return;
    }
    // The new user is appended as the last row.
    setRow(m_list->topLevelItemCount(), user);
    logEntry(kLogUserAdded, UserText(user.name));
}

void CUsersDlg::OnEdit() {
    const std::string name = selectedName();
    if (name.empty()) {
        message(59405, MB_ICONEXCLAMATION);
        return;
    }
    _tag_user user{};
    // The record is read again from the manager by its stored name, not taken from the list's
    // texts.
    if (m_manager.GetUser(name.c_str(), &user) != USER_OK) {
        message(59407, MB_ICONEXCLAMATION);
        return;
    }
    CUserDlg dialog(&user, CUserDlg::kModeEdit, this);
    if (dialog.DoModal() != IDOK) {
        return;
    }
    // The record is written back under the name it was read with, which the edit dialog never
    // changes.
    if (m_manager.PutUser(name.c_str(), &user) != USER_OK) {
        message(59407, MB_ICONEXCLAMATION);
        return;
    }
    logEntry(kLogUserEdited, UserText(user.name));
    // The current row is redrawn from the edited record, for a changed rights icon.
    setRow(m_list->indexOfTopLevelItem(m_list->currentItem()), user);
}

void CUsersDlg::OnRemove() {
    const std::string name = selectedName();
    if (name.empty()) {
        message(59405, MB_ICONEXCLAMATION);
        return;
    }
    if (UiMessageBox(this, UiString(59406), windowTitle().toStdString(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
        return;
    }
    const int result = m_manager.RemoveUser(name.c_str());
    // A removal the manager refuses gets its own message, 65120, instead of the general failure
    // 59407.
    if (result == E_USER_REFUSED) {
        message(65120, MB_ICONEXCLAMATION);
        return;
    }
    if (result != USER_OK) {
        message(59407, MB_ICONEXCLAMATION);
        return;
    }
    QTreeWidgetItem* item = m_list->currentItem();
    // The shown name is taken before the item is deleted, for the log entry.
    const std::string shown = item->text(0).toStdString();
    delete item;
    logEntry(kLogUserRemoved, shown);
}

void CUsersDlg::OnOK() {
    // Changes already went to the manager; OK saves them, and Cancel reloads them, which drops
    // everything done in this dialog.
    m_manager.Save();
    m_list->clear();
    done(IDOK);
}

void CUsersDlg::OnCancel() {
    m_manager.Load();
    m_list->clear();
    done(IDCANCEL);
}

// ---------------------------------------------------------------------------

int CUserDialogs::RunLoginDialog(_tag_user* typed, const char* caption) {
    // With no display the dialog is not created; the report names the caption, or a fixed name
    // when none is given.
    if (UiUnattended()) {
        // Nobody can type a password: the login is cancelled at once.
        UiReportBox("a login was asked for and cancelled: no display",
                    caption != nullptr && caption[0] != '\0' ? caption : "Velmoor");
        return IDCANCEL;
    }
    CUserLoginDlg dialog(typed, caption, m_parent);
    return dialog.DoModal();
}

void CUserDialogs::RunDefaultPasswordWarning() {
    if (UiUnattended()) {
        UiReportBox("the administrator has no password", UiString(10000, "Velmoor"));
        return;
    }
    // The warning has no parent, unlike the login and users dialogs, so it is centred on the
    // desktop without an owner window.
    CUserPwdWarn warning(nullptr);
    warning.DoModal();
}

void CUserDialogs::ShowStopMessage(UINT stringId) {
    UiMessageBox(nullptr, UiString(stringId), UiString(10000, "Velmoor"), MB_ICONSTOP);
}

int CUserDialogs::RunUsersDialog(CUsersManager& manager) {
    CUsersDlg dialog(manager, m_parent);
    return dialog.DoModal();
}
