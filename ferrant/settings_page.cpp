/*
 * Names each dialog, page or sheet by its number, and keeps the tab bar's own pointer to the
 * active page. The bar's currentChanged handler compares the page being entered with that pointer,
 * calls OnKillActive on the old page and OnSetActive on the new one. AddPage, RemovePage and
 * StartAt set the pointer first so that switches made by code send only the calls each one
 * intends.
 */
#include "ferrant/settings_page.h"

#include "ferrant/editor_state.h"
#include "tavicore/ui/ui_window.h"

namespace ferrant {

QString DialogName(int dialogId) { return QStringLiteral("dialog%1").arg(dialogId); }

void SetDialogName(QWidget* dialog, int dialogId) { dialog->setObjectName(DialogName(dialogId)); }

CSettingsPage::CSettingsPage(int dialogId, QWidget* parent) : QWidget(parent), m_dialogId(dialogId) {
    SetDialogName(this, dialogId);
}

CPageTabs::CPageTabs(QWidget* parent) : QTabWidget(parent) {
    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        auto* entered = static_cast<CSettingsPage*>(widget(index));
        // StartAt sets m_active before it switches tabs, so this return skips both calls. A
        // removal that leaves no tab gives index -1, and widget(-1) is null.
        if (entered == m_active) return;
        if (m_active != nullptr) m_active->OnKillActive();
        m_active = entered;
        if (m_active != nullptr) m_active->OnSetActive();
    });
}

void CPageTabs::AddPage(CSettingsPage* page) {
    const bool first = count() == 0;
    addTab(page, EditorCaption(UINT(page->DialogId())));
    if (first) m_active = page;
}

void CPageTabs::RemovePage(CSettingsPage* page) {
    // Cleared before removeTab, so the switch that removal causes does not tell the removed page
    // it is being left.
    if (page == m_active) m_active = nullptr;
    const int index = indexOf(page);
    if (index >= 0) removeTab(index);
    if (m_active == nullptr) m_active = static_cast<CSettingsPage*>(currentWidget());
}

void CPageTabs::StartAt(CSettingsPage* page) {
    if (indexOf(page) < 0) return;
    m_active = page;
    setCurrentWidget(page);
}

CSettingsPage* CPageTabs::ActivePage() const { return m_active; }

void CPageTabs::SetActivePage(CSettingsPage* page) {
    const int index = indexOf(page);
    if (index >= 0) setCurrentIndex(index);
}

}  // namespace ferrant
