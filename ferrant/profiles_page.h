#pragma once
// CProfilesPage: the named profiles of the remote settings, kept by the
// settings-profile store. It lists them, loads one into the editor's record,
// saves the editor's record under an existing or a new name, renames and
// deletes them, and names the loaded profile in the sheet's title. It is the
// only page that talks to the store.
//
// A new profile that the store refuses leaves the editor's record and the
// store's record as they were before. A name longer than the store keeps (29
// bytes of UTF-8) is refused in the name dialog, never cut short; a name the
// store has already is refused with a box that names it.
//
// GUI thread only. Every store failure is shown in a message box.

#include "ferrant/settings_page.h"
#include "morvel/morvel_lib.h"

#include <functional>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace ferrant {

class CProfilesPage : public CSettingsPage {
public:
    static constexpr int kDialogId = 207;
    static constexpr int kListId = 204;
    static constexpr int kLoadId = 205, kSaveId = 206, kDeleteId = 207, kNewId = 208, kSaveAsId = 209, kRenameId = 210;

    CProfilesPage();
    void SetStore(IRemSetDB* store) { m_store = store; }
    // The sheet names the profile in its title, and enables sending after a load.
    std::function<void(const std::string& name)> onTitle;
    std::function<void()> onProfileLoaded;

    void OnSetActive() override { Fill({}); }
    void Reload() override {}

    // The editor's record from the store (the control's Refresh; false when
    // the store gave none) and back (before an upload).
    bool TakeFromStore();
    void GiveToStore();

    void Fill(const std::string& select);
    void OnLoad();
    void OnSave();
    void OnDelete();
    void OnNew();
    void OnSaveAs();
    void OnRename();

    std::vector<std::string> Names() const;
    void Select(const std::string& name);

private:
    std::string selected() const;
    void enableForSelection(bool on);

    IRemSetDB* m_store = nullptr;
    QListWidget* m_list;
    std::vector<QPushButton*> m_needSelection;
    QPushButton* m_load;
};

}  // namespace ferrant
