/*
 * Shows the site's user table, held in the editor record's authentication entries, as a
 * four-column grid, and keeps a pending operation for each entry: 1 added, 3 changed, 2 marked for
 * deletion, 0 unchanged. Each action (Add, Edit, Delete, a cell edit, the end of a transfer, a
 * host message) changes the record first and then calls fill. fill rebuilds m_rows, which maps
 * each grid row to its entry. removeEntry keeps the named entries packed at the front, and OnAdd
 * takes the first unnamed entry after that leading run.
 */
#include "ferrant/users_page.h"

#include "common/ansi_text.h"
#include "common/lumo_deb.h"
#include "ferrant/editor_dialogs.h"
#include "ferrant/editor_state.h"
#include "ferrant/spread_sheet.h"
#include "tavicore/ui/ui_window.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

namespace ferrant {

namespace {

// The page reads and writes the entries only through this array reference.
tagRemSetAutenticationInfo (&users())[RS_MAX_USERS] { return EditorRecord().AutenticationInfo; }

struct Status {
    QString text;
    QColor colour;
};

// The status cell of an operation; a value the page does not know shows no
// text (it came from the site; a box here would stop the download's road).
Status statusOf(int operation) {
    // Each of the operations 0 to 3 maps to a text and a background colour. The default case
    // returns an empty text and an invalid colour, so fill gives that cell no background.
    switch (operation) {
    case 0: return {EditorText(177), QColor(210, 210, 210)};
    case 1: return {EditorText(178), QColor(0, 255, 0)};
    case 2: return {EditorText(179), QColor(255, 63, 31)};
    case 3: return {EditorText(180), QColor(128, 255, 255)};
    default:
        LUMO_TRACE(3, "CUsersPage: a user with the unknown state %d", operation);
        return {};
    }
}

// Uppercases byte by byte. The cast keeps std::toupper defined for bytes above 127. takeName uses
// this to compare a typed name with texts 184 and 185 regardless of case.
std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Every box on this page carries caption text 101. Unless the caller passes another type, it is an
// OK box with an exclamation icon.
int box(QWidget* parent, UINT text, UINT type = MB_OK | MB_ICONEXCLAMATION) {
    return UiMessageBox(parent, EditorTextStd(text), EditorTextStd(101), type);
}

}  // namespace

CUsersPage::CUsersPage() : CSettingsPage(kDialogId) {
    m_grid = new CSpreadSheet(kGridId, this);
    // The four widths are given in the same order as the column titles 173 to 176.
    m_grid->Setup({EditorText(173), EditorText(174), EditorText(175), EditorText(176)}, {1700, 1500, 1200, 1100});
    m_grid->onCellChanged = [this](int column, int row) { onCellChanged(column, row); };
    m_grid->onRowActivated = [this](int row) {
        // Activating a row puts the cursor in its name column before the edit dialog opens, so
        // OnEdit reads the activated row.
        m_grid->SetActiveCell(1, row);
        OnEdit();
    };
    auto* add = UiSetControlId(new QPushButton(QStringLiteral("Add"), this), kAddId);
    m_delete = UiSetControlId(new QPushButton(QStringLiteral("Delete"), this), kDeleteId);
    auto* edit = UiSetControlId(new QPushButton(QStringLiteral("Edit"), this), kEditId);
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(edit, &QPushButton::clicked, this, [this] { OnEdit(); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(m_delete);
    buttons->addWidget(edit);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_grid, 1);
    layout->addLayout(buttons);
}

int CUsersPage::EntryOfRow(int row) const {
    // Grid rows count from 1. For example, with m_rows {0, 2, 3}, row 2 gives entry 2, while row 0
    // and row 4 give -1.
    return row >= 1 && row <= int(m_rows.size()) ? m_rows[std::size_t(row - 1)] : -1;
}

void CUsersPage::Reload() { fill(); }

void CUsersPage::fill() {
    // The active cell is saved before the rebuild so it can be restored while its row still
    // exists. After the last row is deleted, the saved row is past the end and the cursor is not
    // restored.
    const int column = m_grid->ActiveColumn(), row = m_grid->ActiveRow();
    m_rows.clear();
    for (int i = 0; i < RS_MAX_USERS; ++i) {
        // Every slot is scanned, not just a leading run, so any entry with a name gets a row.
        if (users()[i].szUserName[0] != '\0') m_rows.push_back(i);
    }
    // Drawing stays off while the rows are rewritten, so the grid is redrawn once.
    m_grid->SetRedraw(false);
    m_grid->SetRowCount(int(m_rows.size()));
    for (int r = 1; r <= int(m_rows.size()); ++r) {
        const tagRemSetAutenticationInfo& user = users()[m_rows[std::size_t(r - 1)]];
        m_grid->SetCell(1, r, FieldLetters(user.szUserName), CSpreadSheet::Cell::Text, 19, true);
        m_grid->SetCell(2, r, FieldLetters(user.szPassword), CSpreadSheet::Cell::Text, 5, false,
                        true);
        // Only level 2 shows as Admin; every other level shows as User.
        m_grid->SetCell(3, r, user.bUserLevel == 2 ? QStringLiteral("Admin") : QStringLiteral("User"),
                        CSpreadSheet::Cell::Static, 0, true);
        const Status status = statusOf(user.UserNameOperation);
        m_grid->SetCell(4, r, status.text, CSpreadSheet::Cell::Static, 0, true);
        if (status.colour.isValid()) m_grid->SetBackground(4, r, status.colour);
    }
    m_grid->SetRedraw(true);
    if (row >= 1 && row <= int(m_rows.size())) m_grid->SetActiveCell(column, row);
    // With no rows, nothing can be deleted, so the button is disabled.
    m_delete->setEnabled(!m_rows.empty());
}

void CUsersPage::OnAdd() {
    int named = 0, kept = 0;
    // named stops at the first entry without a name, and kept skips entries marked 2. For example,
    // five named entries with one of them marked give named 5 and kept 4.
    while (named < RS_MAX_USERS && users()[named].szUserName[0] != '\0') {
        if (users()[named].UserNameOperation != 2) ++kept;
        ++named;
    }
    if (kept >= kMaxUsers || named >= RS_MAX_USERS) {
        box(this, 170);
        return;
    }
    tagRemSetAutenticationInfo& entry = users()[named];
    // The entry is cleared before the dialog opens. If the dialog is cancelled, the name stays
    // empty, so fill never shows the entry.
    std::memset(&entry, 0, sizeof entry);
    entry.bUserLevel = 1;
    CUserDlg dialog(this, users(), named, true);
    if (dialog.DoModal() != IDOK) return;
    // The mark is set only on OK, so a cancelled add leaves no pending operation.
    entry.UserNameOperation = 1;
    fill();
    const auto at = std::find(m_rows.begin(), m_rows.end(), named);
    if (at != m_rows.end()) m_grid->SetActiveCell(1, int(at - m_rows.begin()) + 1);
}

void CUsersPage::OnEdit() {
    const int entry = EntryOfRow(m_grid->ActiveRow());
    if (entry < 0) return;
    // An entry not yet sent stays 1 after editing. Any other entry becomes 3, including one marked
    // 2, which clears its deletion mark.
    const bool isNew = users()[entry].UserNameOperation == 1;
    CUserDlg dialog(this, users(), entry, isNew);
    if (dialog.DoModal() != IDOK) return;
    users()[entry].UserNameOperation = isNew ? 1 : 3;
    fill();
}

void CUsersPage::removeEntry(int entry) {
    // The entries behind move up; the last one is cleared whole, so nothing
    // of the removed user (or of the one moved up) is left behind.
    for (int i = entry; i + 1 < RS_MAX_USERS; ++i) users()[i] = users()[i + 1];
    std::memset(&users()[RS_MAX_USERS - 1], 0, sizeof(tagRemSetAutenticationInfo));
}

void CUsersPage::OnDelete() {
    const int entry = EntryOfRow(m_grid->ActiveRow());
    if (entry < 0) return;
    const std::string question = EditorFormatText(171, FieldLetters(users()[entry].szUserName).toStdString());
    if (UiMessageBox(this, question, EditorTextStd(172), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    // An entry added since the last transfer is dropped from the table at once. Any other entry is
    // only marked 2 and stays in the grid until the transfer ends.
    if (users()[entry].UserNameOperation == 1) {
        removeEntry(entry);  // never sent: gone at once
    } else {
        users()[entry].UserNameOperation = 2;
    }
    fill();
}

void CUsersPage::OnTransferEnded(bool failed) {
    if (failed) return;
    // i is not advanced after a removal, because removeEntry shifts the next entry into slot i.
    // For example, marks at slots 1 and 2 are both removed while i stays 1.
    for (int i = 0; i < RS_MAX_USERS;) {
        if (users()[i].szUserName[0] != '\0' && users()[i].UserNameOperation == 2) {
            removeEntry(i);
            continue;
        }
        // Entries without a name keep their operation value.
        if (users()[i].szUserName[0] != '\0') users()[i].UserNameOperation = 0;
        ++i;
    }
    fill();
}

void CUsersPage::OnUserMessage(int type, int index) {
    // An index outside the table is ignored. A type in neither list below changes nothing but
    // still refreshes the grid.
    if (index < 0 || index >= RS_MAX_USERS) return;
    if (type == 4 || type == 7 || type == 10 || type == 11) users()[index].UserNameOperation = 2;
    if (type == 5 || type == 6 || type == 8 || type == 9 || type == 12) users()[index].UserNameOperation = 0;
    fill();
}

void CUsersPage::onCellChanged(int column, int row) {
    const int entry = EntryOfRow(row);
    if (entry < 0) return;
    if (column == 2) checkPassword(entry, row);
    if (column == 1) takeName(entry, row);
}

void CUsersPage::checkPassword(int entry, int row) {
    tagRemSetAutenticationInfo& user = users()[entry];
    const std::string typed = m_grid->CellText(2, row).toUtf8().toStdString();
    // The second entry is hidden and limited to 5 letters, the same limit as the grid's password
    // cell.
    CNameDlg again(this, EditorText(182), EditorText(183), {}, 5, CNameDlg::kHiddenText | CNameDlg::kLimitInLetters);
    // The old password stays until the new one is typed again the same.
    if (again.DoModal() == IDOK) {
        if (again.Text() != typed) {
            box(this, 186);
        } else {
            SetField(user.szPassword, typed);
            if (user.UserNameOperation != 1) user.UserNameOperation = 3;
        }
    }
    // fill rewrites the cell from the record. After a mismatch or a cancel, the grid therefore
    // shows the stored password again.
    fill();
}

void CUsersPage::takeName(int entry, int row) {
    tagRemSetAutenticationInfo& user = users()[entry];
    const std::string name = m_grid->CellText(1, row).toUtf8().toStdString();
    const std::string big = upper(name);
    // An empty name, or text 184 in any case, is rejected. Text 185 is accepted only for a user of
    // level 2.
    if (name.empty() || big == EditorTextStd(184)) {
        box(this, 188);
    } else if (big == EditorTextStd(185) && user.bUserLevel != 2) {
        box(this, 189);
    } else {
        for (int i = 0; i < RS_MAX_USERS; ++i) {
            // Entries marked 2 are skipped, so the name of a user about to be deleted can be taken
            // again.
            if (i != entry && users()[i].UserNameOperation != 2 && ansi_text::SameName(FieldText(users()[i].szUserName), name)) {
                box(this, 169);
                // The rejected name is replaced by the stored one before returning.
                fill();
                return;
            }
        }
        SetField(user.szUserName, name, 89);
        if (user.UserNameOperation != 1) user.UserNameOperation = 3;
    }
    fill();
    // The cursor stays on the edited row after the rebuild.
    m_grid->SetActiveCell(1, row);
}

}  // namespace ferrant
