/*
 * Lays out tool buttons, separators and other controls in rows that wrap at the bar's width. Each
 * Add call appends the widget and its action (null except for buttons) to two parallel lists, then
 * reflows. arrange computes each shown item's rectangle at a given width without moving anything,
 * so the owner's size queries and the real layout share one calculation. relayout runs again on
 * every resize and whenever a button's action changes, because hiding an action removes its button
 * from the rows.
 */
#include "tavicore/ui/wrap_bar.h"

#include <QAction>
#include <QFrame>
#include <QResizeEvent>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kMargin = 2;   // around the items
constexpr int kSpacing = 1;  // between two items of a row

}  // namespace

CWrapBar::CWrapBar(QWidget* parent) : QWidget(parent) {}

QWidget* CWrapBar::AddAction(QAction* action) {
    auto* button = new QToolButton(this);
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 15));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_items.push_back(button);
    m_actions.push_back(action);
    QObject::connect(action, &QAction::changed, this, [this] { relayout(); });
    relayout();
    return button;
}

void CWrapBar::AddSeparator() {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedSize(6, 20);
    m_items.push_back(line);
    m_actions.push_back(nullptr);
    relayout();
}

void CWrapBar::AddWidget(QWidget* widget) {
    widget->setParent(this);
    m_items.push_back(widget);
    m_actions.push_back(nullptr);
    relayout();
}

std::vector<CWrapBar::Place> CWrapBar::arrange(int width, int* rows) const {
    std::vector<Place> places;
    std::vector<int> rowOf, rowHeights;
    int x = kMargin;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_actions[i] != nullptr && !m_actions[i]->isVisible()) continue;
        const QSize size = m_items[i]->sizeHint().expandedTo(m_items[i]->minimumSize());
        // A new row starts only when the current row already holds an item, so an item wider than
        // the bar still gets a row of its own. At width 40 with 16-wide buttons: the first sits at
        // x=2 and x becomes 19; 19+16+2=37 fits, so x becomes 36; then 36+16+2=54 exceeds 40 and
        // wraps.
        if (rowHeights.empty() || (x > kMargin && x + size.width() + kMargin > width)) {
            x = kMargin;
            rowHeights.push_back(0);
        }
        places.push_back({m_items[i], QRect(QPoint(x, 0), size)});
        rowOf.push_back(int(rowHeights.size()) - 1);
        rowHeights.back() = std::max(rowHeights.back(), size.height());
        x += size.width() + kSpacing;
    }
    // Rows one under the other, each item on its row's middle line.
    std::vector<int> rowTops(rowHeights.size(), kMargin);
    for (std::size_t r = 1; r < rowHeights.size(); ++r) rowTops[r] = rowTops[r - 1] + rowHeights[r - 1] + kSpacing;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const int row = rowOf[i];
        places[i].at.moveTop(rowTops[row] + (rowHeights[row] - places[i].at.height()) / 2);
    }
    // An empty bar still counts as one row.
    if (rows != nullptr) *rows = std::max<int>(int(rowHeights.size()), 1);
    return places;
}

int CWrapBar::RowsForWidth(int width) const {
    int rows = 1;
    arrange(width, &rows);
    return rows;
}

int CWrapBar::HeightForWidth(int width) const {
    int bottom = 0;
    // QRect::bottom is the last pixel inside the rectangle, hence the +1; an empty bar reports
    // kMargin.
    for (const Place& place : arrange(width, nullptr)) bottom = std::max(bottom, place.at.bottom() + 1);
    return bottom + kMargin;
}

int CWrapBar::WidestItem() const {
    int widest = 0;
    for (QWidget* item : m_items) widest = std::max(widest, item->sizeHint().expandedTo(item->minimumSize()).width());
    return widest + 2 * kMargin;
}

void CWrapBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void CWrapBar::relayout() {
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        // Visibility is set before geometry, so a button whose action is hidden disappears instead
        // of keeping its old place.
        m_items[i]->setVisible(m_actions[i] == nullptr || m_actions[i]->isVisible());
    }
    for (const Place& place : arrange(width(), nullptr)) place.item->setGeometry(place.at);
}
