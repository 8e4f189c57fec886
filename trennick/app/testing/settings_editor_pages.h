#pragma once
// For the program's tests of the remote settings editor: its sheet and pages
// found by their names, and a page brought to the front.

#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <QString>
#include <QTabWidget>
#include <QWidget>
#include <utility>
#include <vector>

namespace apptest {

// The editor's sheets, pages and dialogs are named "dialog<number>" (their
// controls "id<number>").
inline QString dialogName(int id) { return QStringLiteral("dialog%1").arg(id); }
inline QWidget* dialog(QWidget* sheet, int id) { return sheet->findChild<QWidget*>(dialogName(id)); }

// The editor's sheet while it shows; null otherwise.
inline QWidget* editorSheet() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == dialogName(101) && w->isVisible()) return w;
    }
    return nullptr;
}

// Makes a page the active tab of every sheet that holds it (for an adapter
// page: the adapters page first, then the page in the adapter sheet).
inline QWidget* showPage(QWidget* sheet, int dialogId) {
    QWidget* page = dialog(sheet, dialogId);
    if (page == nullptr) return nullptr;
    std::vector<std::pair<QTabWidget*, QWidget*>> tabs;
    for (QWidget* at = page; at != nullptr && at != sheet; at = at->parentWidget()) {
        QWidget* stack = at->parentWidget();
        auto* holder = stack != nullptr ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
        if (holder != nullptr && holder->indexOf(at) >= 0) tabs.emplace_back(holder, at);
    }
    for (auto it = tabs.rbegin(); it != tabs.rend(); ++it) it->first->setCurrentWidget(it->second);
    QApplication::processEvents();
    return page;
}

}  // namespace apptest
