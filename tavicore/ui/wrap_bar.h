#pragma once
// CWrapBar: a tool bar whose items (buttons, separators, other controls) flow
// left to right and wrap onto further rows when the bar is narrower than they
// are together, as a wrapping Windows tool bar does. Its owner asks how tall
// it is at a width and how many rows that makes, and places it; the bar lays
// out its items whenever it is resized.
//
// Threads: the user-interface thread only.

#include "tavicore/ui/tavicore_ui_api.h"

#include <QWidget>
#include <vector>

class QAction;

class TAVICORE_UI_API CWrapBar : public QWidget {
public:
    explicit CWrapBar(QWidget* parent);

    // A button for `action` (its icon, tool tip and state; hidden while the
    // action is).
    QWidget* AddAction(QAction* action);
    void AddSeparator();
    // Any other control, at its size hint.
    void AddWidget(QWidget* widget);

    // Rows and height the items take at `width`.
    int RowsForWidth(int width) const;
    int HeightForWidth(int width) const;
    // The widest single item: the narrowest the bar can be.
    int WidestItem() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Place {
        QWidget* item;
        QRect at;
    };
    // Where each shown item goes at `width`; the number of rows in *rows.
    std::vector<Place> arrange(int width, int* rows) const;
    void relayout();

    std::vector<QWidget*> m_items;
    std::vector<QAction*> m_actions;  // per item; null for other controls
};
