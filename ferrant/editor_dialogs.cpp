/*
 * Provides modal dialogs for entering a name and for editing one user entry, plus a modeless list
 * of messages. The name and user dialogs end with IDOK only after their checks pass, and Cancel
 * ends them with IDCANCEL. CMessageDlg keeps its messages in m_messages and mirrors them into a
 * list. TargetOf maps each message type to a target, and Go hands a target to onGo only when its
 * mainKind is not negative.
 */
#include "ferrant/editor_dialogs.h"

#include "ferrant/editor_state.h"
#include "ferrant/field_limit.h"
#include "ferrant/settings_page.h"
#include "tavicore/ui/ui_window.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstring>

namespace ferrant {

namespace {

// Only Cancel is wired here. Each dialog connects accepted itself and calls done(IDOK) once its
// own checks pass, so OK can leave the dialog open.
QDialogButtonBox* okCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    UiSetControlId(buttons->button(QDialogButtonBox::Ok), IDOK);
    UiSetControlId(buttons->button(QDialogButtonBox::Cancel), IDCANCEL);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, [dialog] { dialog->done(IDCANCEL); });
    return buttons;
}

// The Enter key moves to the next control instead of ending the dialog.
class NextOnEnter : public QObject {
public:
    using QObject::QObject;
    // Return and Enter are consumed even when no next widget exists, so they never reach the
    // dialog's default button; all other events pass on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        if (auto* widget = qobject_cast<QWidget*>(watched)) {
            if (QWidget* next = widget->nextInFocusChain()) next->setFocus(Qt::TabFocusReason);
        }
        return true;
    }
};

}  // namespace

CNameDlg::CNameDlg(QWidget* parent, const QString& caption, const QString& prompt, const QString& start, int limit,
                   unsigned flags)
    : QDialog(parent) {
    SetDialogName(this, kDialogId);
    setWindowTitle(caption.isEmpty() ? EditorText(135) : caption);
    auto* label = UiSetControlId(new QLabel(prompt.isEmpty() ? EditorText(136) : prompt, this), kPromptId);
    m_edit = UiSetControlId(new QLineEdit(start, this), kEditId);
    // kLimitInLetters wins and caps characters. Otherwise, without kRefuseLonger, input is held to
    // the field's byte size. With kRefuseLonger, typing is free and length is checked at OK.
    const bool refuseLonger = limit > 0 && (flags & kRefuseLonger) != 0;
    if (limit > 0 && (flags & kLimitInLetters) != 0) {
        m_edit->setMaxLength(limit);
    } else if (limit > 0 && !refuseLonger) {
        HoldToFieldBytes(m_edit, limit);
    }
    if ((flags & kHiddenText) != 0) m_edit->setEchoMode(QLineEdit::Password);
    QDialogButtonBox* buttons = okCancel(this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this, start, limit, refuseLonger] {
        const QString text = m_edit->text();
        // The start text stands for what it was made from, whatever its length.
        if (refuseLonger && text != start && text.toUtf8().size() > limit) {
            UiMessageBox(this, EditorFormatText(196, text.toStdString()), windowTitle().toStdString(),
                         MB_OK | MB_ICONEXCLAMATION);
            m_edit->setFocus();
            return;
        }
        // The result is kept in local 8-bit encoding.
        m_text = text.toLocal8Bit().toStdString();
        done(IDOK);
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_edit);
    layout->addWidget(buttons);
    m_edit->setFocus();
}

CUserDlg::CUserDlg(QWidget* parent, tagRemSetAutenticationInfo (&users)[RS_MAX_USERS], int index, bool isNew)
    : QDialog(parent), m_users(users), m_index(index) {
    SetDialogName(this, kDialogId);
    setWindowTitle(EditorCaption(kDialogId));
    const tagRemSetAutenticationInfo& entry = users[index];
    m_name = UiSetControlId(new QLineEdit(FieldLetters(entry.szUserName), this), kNameId);
    // The name can be edited only for a new entry.
    m_name->setEnabled(isNew);
    HoldToFieldBytes(m_name, 89);
    const QString password = FieldLetters(entry.szPassword);
    m_password = UiSetControlId(new QLineEdit(password, this), kPasswordId);
    m_repeat = UiSetControlId(new QLineEdit(password, this), kRepeatId);
    for (QLineEdit* edit : {m_password, m_repeat}) {
        edit->setEchoMode(QLineEdit::Password);
        HoldToFieldBytes(edit, 89);
    }
    m_userLevel = UiSetControlId(new QRadioButton(QStringLiteral("User"), this), kUserLevelId);
    auto* admin = UiSetControlId(new QRadioButton(QStringLiteral("Administrator"), this), kAdminLevelId);
    (entry.bUserLevel == 1 ? m_userLevel : admin)->setChecked(true);
    QDialogButtonBox* buttons = okCancel(this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    for (QLineEdit* edit : {m_name, m_password, m_repeat}) {
        connect(edit, &QLineEdit::textChanged, this, [this] { updateOk(); });
        // The filter is parented to its edit, so it is deleted with it.
        edit->installEventFilter(new NextOnEnter(edit));
    }
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(EditorText(173), this), 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(new QLabel(EditorText(174), this), 1, 0);
    grid->addWidget(m_password, 1, 1);
    grid->addWidget(new QLabel(EditorText(183), this), 2, 0);
    grid->addWidget(m_repeat, 2, 1);
    grid->addWidget(m_userLevel, 3, 0);
    grid->addWidget(admin, 3, 1);
    grid->addWidget(buttons, 4, 0, 1, 2);
    updateOk();
}

// OK needs a non-empty name and matching password fields; two empty passwords pass.
void CUserDlg::updateOk() { m_ok->setEnabled(!m_name->text().isEmpty() && m_password->text() == m_repeat->text()); }

void CUserDlg::OnOK() {
    if (!m_ok->isEnabled()) return;
    const std::string name = m_name->text().toUtf8().toStdString();
    for (int i = 0; i < RS_MAX_USERS; ++i) {
        // The duplicate check skips this entry and entries whose UserNameOperation is 2.
        if (i == m_index || m_users[i].UserNameOperation == 2) continue;
        if (FieldLetters(m_users[i].szUserName).toStdString() == name) {
            UiMessageBox(this, EditorTextStd(169), EditorTextStd(101), MB_OK | MB_ICONEXCLAMATION);
            return;
        }
    }
    // A name or password left as it showed keeps its bytes: an older site
    // keeps its users' texts in 8-bit text and knows them by those bytes.
    tagRemSetAutenticationInfo& entry = m_users[m_index];
    StoreEdited(entry.szUserName, m_name->text(), FieldLetters(entry.szUserName), 89);
    StoreEdited(entry.szPassword, m_password->text(), FieldLetters(entry.szPassword), 89);
    entry.bUserLevel = m_userLevel->isChecked() ? 1 : 2;
    done(IDOK);
}

// Tests run in order and the first match wins. A negative or listed type gives {-1, -1}, so Go
// stays disabled; type 30 gives {0, 1}; an unlisted type such as 45 gives {0, 0}.
CMessageDlg::Target CMessageDlg::TargetOf(int type) {
    auto in = [type](std::initializer_list<int> values) {
        for (int v : values) {
            if (v == type) return true;
        }
        return false;
    };
    auto between = [type](int low, int high) { return type >= low && type <= high; };
    if (type < 0 || in({3, 13, 14, 16, 17, 18, 19, 21, 22, 23})) return {-1, -1};
    if (in({1, 43, 46})) return {0, 3};
    if (between(28, 31) || type == 58) return {0, 1};
    if (between(35, 37) || in({50, 59})) return {0, 2};
    if (in({44, 47, 48, 70, 100, 101})) return {0, 4};
    if (between(32, 34) || in({66, 67}) || between(72, 75)) return {0, 5};
    if (between(76, 79)) return {0, 6};
    if (type == 54) return {0, 7};
    if (between(89, 97)) return {0, 8};
    if (in({56, 24, 25})) return {0, -1};
    if (between(51, 53) || in({68, 69})) return {1, -1};
    if (between(40, 42) || in({65, 71, 80})) return {2, -1};
    if (in({38, 39, 88})) return {3, -1};
    if (between(4, 12) || between(60, 62) || in({98, 99})) return {4, -1};
    if (in({26, 55})) return {5, -1};
    if (between(81, 85) || type == 102) return {8, -1};
    return {0, 0};
}

CMessageDlg::CMessageDlg(QWidget* parent) : QDialog(parent) {
    SetDialogName(this, kDialogId);
    setWindowTitle(EditorCaption(kDialogId));
    // Modeless, so the editor stays usable while messages are shown.
    setModal(false);
    m_list = UiSetControlId(new QListWidget(this), kListId);
    m_hide = UiSetControlId(new QPushButton(QStringLiteral("Hide"), this), kHideId);
    m_go = UiSetControlId(new QPushButton(QStringLiteral("Go to"), this), kGoId);
    connect(m_hide, &QPushButton::clicked, this, [this] { hide(); });
    connect(m_go, &QPushButton::clicked, this, [this] { OnGo(); });
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { updateGo(); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnGo(); });
    resize(420, 240);
    updateGo();
}

void CMessageDlg::Add(const Message& message) {
    m_messages.push_back(message);
    ShowList();
}

void CMessageDlg::Clear() {
    m_messages.clear();
    m_list->clear();
    updateGo();
}

void CMessageDlg::ShowList() {
    // The list is rebuilt only when its count differs from m_messages.
    if (m_list->count() != int(m_messages.size())) {
        m_list->clear();
        for (const Message& m : m_messages) m_list->addItem(QString::fromLocal8Bit(m.text));
    }
    // The newest row is selected, or row -1 when empty, and the dialog is shown and raised.
    m_list->setCurrentRow(m_list->count() - 1);
    show();
    raise();
    updateGo();
}

void CMessageDlg::updateGo() {
    const int row = m_list->currentRow();
    // Go is enabled only for a valid row whose type has a target.
    m_go->setEnabled(row >= 0 && row < int(m_messages.size()) && TargetOf(m_messages[std::size_t(row)].type).mainKind >= 0);
}

void CMessageDlg::OnGo() {
    const int row = m_list->currentRow();
    if (row < 0 || row >= int(m_messages.size())) return;
    const Target target = TargetOf(m_messages[std::size_t(row)].type);
    if (target.mainKind >= 0 && onGo) onGo(target);
}

// Controls are placed by hand: the list has a 5-pixel margin and leaves 40 pixels below. Hide sits
// at the right and Go to beside it, both sized like Hide. At width 420, Hide starts at 415 minus
// its width. std::max keeps sizes from going negative on a tiny window.
void CMessageDlg::layoutControls() {
    const int w = width(), h = height();
    m_list->setGeometry(5, 5, std::max(0, w - 10), std::max(0, h - 40));
    const QSize button = m_hide->sizeHint();
    m_hide->setGeometry(w - 5 - button.width(), h - 25 - button.height() / 2, button.width(), button.height());
    m_go->setGeometry(w - 10 - 2 * button.width(), h - 25 - button.height() / 2, button.width(), button.height());
}

// Layout is redone on every resize and show.
void CMessageDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layoutControls();
}

void CMessageDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    layoutControls();
}

}  // namespace ferrant
