/*
 * Lists the store's named profiles and acts on the selected one: load, save, delete, new, save-as
 * and rename. Each list item shows a name's letters and keeps the store's own bytes under
 * kNameBytesRole, so the store is always asked by those bytes. The actions read the selection
 * through selected(), call the store, show a box on failure and end by refilling the list through
 * Fill. Load, New, Save-as and Save-with-Set move the editor's one record between the editor and
 * the store, and onTitle and onProfileLoaded report the result to the sheet.
 */
#include "ferrant/profiles_page.h"

#include "ferrant/editor_dialogs.h"
#include "ferrant/editor_state.h"
#include "platform/com/oleauto.h"
#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>
#include <memory>

namespace ferrant {

namespace {

using platform::com::Bstr;

// Sets the wait cursor for its scope and restores it on exit; the actions close that scope before
// any message box, so the box never shows under a wait cursor.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Shows the text `text` with text 101 as its title in an exclamation box with one OK button.
int box(QWidget* parent, UINT text) {
    return UiMessageBox(parent, EditorTextStd(text), EditorTextStd(101), MB_OK | MB_ICONEXCLAMATION);
}

// The store has a profile of the name `name` asked for: the box names it.
int exists(QWidget* parent, UINT text, const std::string& name) {
    return UiMessageBox(parent, EditorFormatText(text, FieldLetters(name).toStdString()), EditorTextStd(101),
                        MB_OK | MB_ICONEXCLAMATION);
}

// An item's profile name as the store gave it: the list shows it by its
// letters, and the store is asked for it by these bytes.
constexpr int kNameBytesRole = Qt::UserRole;

// Keeps the bytes up to the first NUL, or all of them when there is none: "abc\0\0" gives "abc".
std::string textOf(const Bstr& text) {
    std::string_view view = text.view();
    return std::string(view.substr(0, view.find('\0')));
}

// Reads the stored bytes rather than the shown text, which FieldLetters may have changed.
std::string nameOf(const QListWidgetItem* item) { return item->data(kNameBytesRole).toByteArray().toStdString(); }

}  // namespace

CProfilesPage::CProfilesPage() : CSettingsPage(kDialogId) {
    m_list = UiSetControlId(new QListWidget(this), kListId);
    auto* grid = new QGridLayout(this);
    // The list spans the six button rows in column 0; the buttons fill column 1 in the table's
    // order.
    grid->addWidget(m_list, 0, 0, 6, 1);
    const struct {
        int id;
        const char* text;
        void (CProfilesPage::*handler)();
    } buttons[] = {
        {kLoadId, "Load", &CProfilesPage::OnLoad},       {kSaveId, "Save", &CProfilesPage::OnSave},
        {kDeleteId, "Delete", &CProfilesPage::OnDelete}, {kNewId, "New...", &CProfilesPage::OnNew},
        {kSaveAsId, "Save as...", &CProfilesPage::OnSaveAs}, {kRenameId, "Rename...", &CProfilesPage::OnRename},
    };
    int row = 0;
    for (const auto& b : buttons) {
        auto* button = UiSetControlId(new QPushButton(QString::fromLatin1(b.text), this), b.id);
        // Each button calls its table entry's member function on this page.
        connect(button, &QPushButton::clicked, this, [this, handler = b.handler] { (this->*handler)(); });
        grid->addWidget(button, row++, 1);
        if (b.id == kLoadId) m_load = button;
        // Load is kept apart because Fill turns it on whenever the store lists any profile, with
        // or without a selection.
        if (b.id == kSaveId || b.id == kDeleteId || b.id == kRenameId) m_needSelection.push_back(button);
    }
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        // This handler only turns buttons on; only enableForSelection(false) in Fill turns the
        // selection buttons off.
        if (!selected().empty()) enableForSelection(true);
    });
    // A double click loads the clicked profile, then gives focus to Load.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        OnLoad();
        m_load->setFocus();
    });
}

std::string CProfilesPage::selected() const {
    const QListWidgetItem* item = m_list->currentItem();
    // A current item that is no longer selected counts as no selection; the actions take the empty
    // result as nothing to do.
    return item != nullptr && item->isSelected() ? nameOf(item) : std::string();
}

void CProfilesPage::enableForSelection(bool on) {
    for (QPushButton* button : m_needSelection) button->setEnabled(on);
    // Turning off leaves Load as Fill set it.
    if (on) m_load->setEnabled(true);
}

std::vector<std::string> CProfilesPage::Names() const {
    std::vector<std::string> names;
    for (int i = 0; i < m_list->count(); ++i) names.push_back(nameOf(m_list->item(i)));
    return names;
}

void CProfilesPage::Select(const std::string& name) {
    for (int i = 0; i < m_list->count(); ++i) {
        // The first item whose bytes match becomes current; with no match the current row stays as
        // it was.
        if (nameOf(m_list->item(i)) == name) {
            m_list->setCurrentRow(i);
            return;
        }
    }
}

void CProfilesPage::Fill(const std::string& select) {
    m_list->clear();
    m_load->setEnabled(false);
    if (m_store != nullptr) {
        Bstr name;
        // A failed first call leaves the list empty and Load off; CloseGetProfileName is only
        // called after a successful first call.
        if (m_store->GetFirstProfileName(name.put(), 100) == RSDB_OK) {
            m_load->setEnabled(true);
            do {
                const std::string bytes = textOf(name);
                auto* item = new QListWidgetItem(FieldLetters(bytes), m_list);
                item->setData(kNameBytesRole, QByteArray::fromStdString(bytes));
            } while (m_store->GetNextProfileName(name.put(), 100) == RSDB_OK);
            m_store->CloseGetProfileName();
        }
    }
    // The refill starts with the selection buttons off; Select can turn them back on through the
    // selection handler.
    enableForSelection(false);
    if (!select.empty()) Select(select);
}

bool CProfilesPage::TakeFromStore() {
    const bool taken = m_store != nullptr && m_store->Get(&EditorRecord()) == RSDB_OK;
    // The title is updated even when Get fails, from whatever site name the record already holds.
    if (onTitle) onTitle(FieldText(EditorRecord().SiteInfo.szSiteName));
    return taken;
}

void CProfilesPage::GiveToStore() {
    if (m_store != nullptr) m_store->Set(&EditorRecord());
}

void CProfilesPage::OnLoad() {
    const std::string name = selected();
    if (m_store == nullptr || name.empty()) return;
    HRESULT result;
    {
        WaitCursor wait;
        result = m_store->LoadProfile(Bstr(name).get());
    }
    if (result != RSDB_OK) {
        box(this, 150);
        return;
    }
    // Only after a successful load is the store's record copied into the editor; a failed load
    // leaves the editor's record untouched.
    m_store->Get(&EditorRecord());
    // The site name becomes the profile name, cut to RSDB_MAX_PROFILE_NAME by SetField.
    SetField(EditorRecord().SiteInfo.szSiteName, name, RSDB_MAX_PROFILE_NAME);
    if (onTitle) onTitle(name);
    if (onProfileLoaded) onProfileLoaded();
}

void CProfilesPage::OnSave() {
    const std::string name = selected();
    if (m_store == nullptr || name.empty()) return;
    HRESULT result;
    {
        WaitCursor wait;
        // Set comes first so the store saves the editor's current record, not its own older copy.
        m_store->Set(&EditorRecord());
        result = m_store->SaveProfile(Bstr(name).get());
    }
    if (result != RSDB_OK) box(this, 150);
}

void CProfilesPage::OnDelete() {
    const std::string name = selected();
    if (m_store == nullptr || name.empty()) return;
    const std::string question = EditorFormatText(147, FieldLetters(name).toStdString());
    if (UiMessageBox(this, question, EditorTextStd(148), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    if (m_store->DeleteProfile(Bstr(name).get()) != RSDB_OK) box(this, 149);
    // The list is refilled whether or not the delete succeeded, which also clears the selection.
    Fill({});
}

void CProfilesPage::OnNew() {
    if (m_store == nullptr) return;
    // kRefuseLonger makes the dialog refuse a name longer than RSDB_MAX_PROFILE_NAME instead of
    // cutting it short.
    CNameDlg dialog(this, EditorText(151), EditorText(152), {}, RSDB_MAX_PROFILE_NAME, CNameDlg::kRefuseLonger);
    if (dialog.DoModal() != IDOK) return;
    const std::string name = dialog.Text();
    if (name.empty()) {
        box(this, 153);
        Fill({});
        return;
    }
    // What the editor and the store hold now, given back if the store refuses.
    auto editorBefore = std::make_unique<tagRemSettings>(EditorRecord());
    auto storeBefore = std::make_unique<tagRemSettings>();
    m_store->Get(storeBefore.get());
    HRESULT result;
    {
        WaitCursor wait;
        // The new profile starts from the record the store gives after loading the empty name, and
        // then gets the new name as its site name.
        m_store->LoadProfile(Bstr("").get());
        m_store->Get(&EditorRecord());
        SetField(EditorRecord().SiteInfo.szSiteName, name, RSDB_MAX_PROFILE_NAME);
        result = m_store->NewProfile(Bstr(name).get());
    }
    if (result != RSDB_OK) {
        // Both snapshots are put back before the box is shown, so a refused name changes neither
        // record.
        EditorRecord() = *editorBefore;
        m_store->Set(storeBefore.get());
        if (result == RSDB_ERR_EXISTS) {
            exists(this, 154, name);
        } else {
            box(this, 155);
        }
    } else if (onTitle) {
        onTitle(name);
    }
    Fill({});
}

void CProfilesPage::OnSaveAs() {
    if (m_store == nullptr) return;
    CNameDlg dialog(this, EditorText(156), EditorText(157), {}, RSDB_MAX_PROFILE_NAME, CNameDlg::kRefuseLonger);
    if (dialog.DoModal() != IDOK) return;
    const std::string name = dialog.Text();
    if (name.empty()) {
        UiMessageBox(this, EditorTextStd(158), EditorTextStd(159), MB_OK | MB_ICONEXCLAMATION);
    } else {
        // The editor's record goes to the store first, so Save-as stores the current edits; unlike
        // the other store calls, this one runs without the wait cursor.
        m_store->Set(&EditorRecord());
        const HRESULT result = m_store->SaveAsProfile(Bstr(name).get());
        if (result == RSDB_ERR_EXISTS) {
            exists(this, 160, name);
        } else if (result != RSDB_OK) {
            box(this, 161);
        }
    }
    Fill({});
}

void CProfilesPage::OnRename() {
    const std::string old = selected();
    if (m_store == nullptr || old.empty()) return;
    // The dialog opens with the old name's letters, the same text the list shows.
    CNameDlg dialog(this, EditorText(162), EditorText(163), FieldLetters(old), RSDB_MAX_PROFILE_NAME,
                    CNameDlg::kRefuseLonger);
    if (dialog.DoModal() != IDOK) return;
    // A name left as it was shown is the old name, whatever its bytes.
    const std::string name = QString::fromStdString(dialog.Text()) == FieldLetters(old) ? old : dialog.Text();
    HRESULT result;
    {
        WaitCursor wait;
        result = m_store->RenameProfile(Bstr(old).get(), Bstr(name).get());
    }
    if (result != RSDB_OK) box(this, 164);
    // On success the list reselects the profile by its new bytes; on failure it refills with
    // nothing selected. Focus then returns to the list.
    Fill(result == RSDB_OK ? name : std::string());
    m_list->setFocus();
}

}  // namespace ferrant
