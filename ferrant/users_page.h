#pragma once
// CUsersPage: the users of the site, one grid row each, with what is to be
// done with each user at the site (new, changed, to be deleted) until a
// transfer ends. Users are added, edited and deleted through the user dialog;
// a password typed in the grid replaces the old one only once it is typed
// again the same.
//
// GUI thread only.

#include "ferrant/settings_page.h"

#include <vector>

class QPushButton;

namespace ferrant {

class CSpreadSheet;

class CUsersPage : public CSettingsPage {
public:
    static constexpr int kDialogId = 219;
    static constexpr int kGridId = 234;
    static constexpr int kAddId = 218, kDeleteId = 219, kEditId = 220;
    // At most this many users not marked for deletion.
    static constexpr int kMaxUsers = 5;

    CUsersPage();
    void Reload() override;
    void Store() override {}

    void OnAdd();
    void OnEdit();
    void OnDelete();
    // The end of a transfer: users marked for deletion go, the rest become
    // unchanged. Not after a transfer that failed (refused or stopped): the
    // marks stay, so the changes are sent again.
    void OnTransferEnded(bool failed);
    // A host message of type 4 to 12 about user `index` (0 to 11; others are
    // ignored).
    void OnUserMessage(int type, int index);

    CSpreadSheet* Grid() const { return m_grid; }
    // The record entry shown in grid row `row` (from 1); -1 when none.
    int EntryOfRow(int row) const;

private:
    void fill();
    void onCellChanged(int column, int row);
    void checkPassword(int entry, int row);
    void takeName(int entry, int row);
    void removeEntry(int entry);

    CSpreadSheet* m_grid;
    QPushButton* m_delete;
    std::vector<int> m_rows;  // the entry of each row
};

}  // namespace ferrant
