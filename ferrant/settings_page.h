#pragma once
// The shared machinery of the settings pages: a page is a widget with a
// dialog number (its tab title comes from the resource library) that takes
// the record's values into its controls and back; a sheet of pages is a tab
// bar that tells the page it leaves and the page it enters, as a property
// sheet does.
//
// Station pages (on the main sheet) reload on becoming active and on the
// reload message, and store on being left and on the store message. Adapter
// pages (on the adapter sheet) show an adapter given by index and store on
// the adapter sheet's store message.
//
// GUI thread only.

#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <vector>

namespace ferrant {

// The object name of a dialog, page or sheet of the editor: "dialog<number>"
// (its controls are "id<number>", and the two sets of numbers overlap).
QString DialogName(int dialogId);
void SetDialogName(QWidget* dialog, int dialogId);

class CSettingsPage : public QWidget {
public:
    CSettingsPage(int dialogId, QWidget* parent = nullptr);
    int DialogId() const { return m_dialogId; }

    // Becoming the active tab (the default shows the record again) and being
    // left (the default stores).
    virtual void OnSetActive() { Reload(); }
    virtual void OnKillActive() { Store(); }
    // The sheet was opened anew (CreateUI): what a page sets up when its
    // window opens is set up again.
    virtual void OnSheetOpened() {}
    // The sheet's store (0x8005) and reload (0x8006) messages.
    virtual void Store() {}
    virtual void Reload() {}

private:
    int m_dialogId;
};

// An adapter page: its own copy of the chosen adapter's index.
class CAdapterPage : public CSettingsPage {
public:
    using CSettingsPage::CSettingsPage;
    // The show message (0x8005 with the index): remember it and show its values.
    virtual void Show(int adapter) {
        m_adapter = adapter;
        Reload();
    }
    // The index given silently: remembered, nothing redrawn.
    void SetAdapterSilently(int adapter) { m_adapter = adapter; }
    int Adapter() const { return m_adapter; }
    void OnSetActive() override { Show(m_adapter); }

protected:
    int m_adapter = -1;
};

// A tab bar of pages that tells each page when it is left and entered.
class CPageTabs : public QTabWidget {
public:
    explicit CPageTabs(QWidget* parent = nullptr);
    // Appends the page as the last tab.
    void AddPage(CSettingsPage* page);
    // Takes the page out (it is not deleted).
    void RemovePage(CSettingsPage* page);
    CSettingsPage* ActivePage() const;
    void SetActivePage(CSettingsPage* page);
    // Makes `page` the active tab without telling the page it replaces,
    // which stored its values when the sheet ended; the caller tells `page`.
    void StartAt(CSettingsPage* page);

private:
    CSettingsPage* m_active = nullptr;
};

}  // namespace ferrant
