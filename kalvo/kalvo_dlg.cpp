/*
 * Builds the scheduler control's two windows and keeps them in step with the control's lists. The
 * main dialog shows one captioned list per day, filled from DayTasks through TaskText. Its buttons
 * change the lists only through the control's AddDayTask, RemoveDayTask and RemoveAll, then call
 * ShowWeek to redraw everything from the control. The Schedule Event dialog fills its action box
 * from the control's Operations and, on an accepted OK, stores a Choice that OnAdd reads once
 * DoModal answers IDOK. Day index 0 is Sunday and 6 is Saturday throughout, matching the control's
 * day numbering.
 */
#include "kalvo/kalvo_dlg.h"

#include "kalvo/kalvo_ctrl.h"
#include "tavicore/ui/ui_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace kalvo {

namespace {
// Indexed by day, 0 Sunday to 6 Saturday; used for the main dialog's captions and the Schedule
// Event check boxes alike.
constexpr std::array<const char*, 7> kDayCaptions = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                     "Thursday", "Friday", "Saturday"};
}  // namespace

CDayCaption::CDayCaption(const QString& text, bool weekend, QWidget* parent)
    : QLabel(text, parent), m_weekend(weekend) {
    QFont face(QStringLiteral("MS Sans Serif"));
    face.setWeight(QFont::Thin);
    setFont(face);
    // Leaves 6 pixels beyond one line of the chosen font, so the painted caption is not clipped.
    setMinimumHeight(fontMetrics().height() + 6);
}

// Replaces QLabel's own painting entirely, so the background, colour and centring come only from
// here, whatever alignment or style the label is given.
void CDayCaption::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 223));
    painter.setPen(m_weekend ? QColor(255, 0, 0) : QColor(0, 64, 128));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

CScheduleEventDlg::CScheduleEventDlg(const CKalvoCtrl& control, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Schedule Event"));
    m_action = UiSetControlId(new QComboBox(this), kActionId);
    for (const Operation& op : control.Operations()) {
        // The operation id rides as item data, so OnOK maps the chosen row back to its id even
        // when two descriptions are the same.
        m_action->addItem(QString::fromStdString(op.description), QVariant::fromValue<qlonglong>(op.id));
    }
    // With a first row preselected, OnOK finds no action only when the control has no operations.
    if (m_action->count() > 0) m_action->setCurrentIndex(0);
    // Starts at the current time; seconds are neither shown nor taken, since OnOK reads only the
    // hour and minute.
    m_time = UiSetControlId(new QTimeEdit(QTime::currentTime(), this), kTimeId);
    m_time->setDisplayFormat(QStringLiteral("HH:mm"));
    auto* days = new QGridLayout;
    for (int d = 0; d < 7; ++d) {
        m_days[std::size_t(d)] =
            UiSetControlId(new QCheckBox(QString::fromLatin1(kDayCaptions[std::size_t(d)]), this), kFirstDayId + d);
        // Rows of four: d / 4 gives the row and d % 4 the column, so Sunday to Wednesday fill row
        // 0 and Thursday to Saturday row 1. For example, Friday (d = 5) lands at row 1, column 1.
        days->addWidget(m_days[std::size_t(d)], d / 4, d % 4);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    UiSetControlId(buttons->button(QDialogButtonBox::Ok), IDOK);
    UiSetControlId(buttons->button(QDialogButtonBox::Cancel), IDCANCEL);
    // OK goes through OnOK rather than accept(), so a choice with no action or no day can keep the
    // dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(IDCANCEL); });
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Action"), this));
    row->addWidget(m_action, 1);
    row->addWidget(new QLabel(QStringLiteral("Time"), this));
    row->addWidget(m_time);
    layout->addLayout(row);
    layout->addLayout(days);
    layout->addWidget(buttons);
}

// exec answers the value given to done, which is IDOK from OnOK or IDCANCEL from Cancel.
int CScheduleEventDlg::DoModal() { return exec(); }

void CScheduleEventDlg::OnOK() {
    bool anyDay = false;
    for (QCheckBox* day : m_days) anyDay = anyDay || day->isChecked();
    // Without an action or a day the dialog stays open.
    if (m_action->currentIndex() < 0 || !anyDay) return;
    // The item data is a qlonglong and is narrowed to long for the Choice.
    m_choice.operationId = long(m_action->currentData().toLongLong());
    m_choice.hour = m_time->time().hour();
    m_choice.minute = m_time->time().minute();
    for (std::size_t d = 0; d < 7; ++d) m_choice.days[d] = m_days[d]->isChecked();
    done(IDOK);
}

CKalvoDlg::CKalvoDlg(CKalvoCtrl& control) : m_control(control) {
    auto* week = new QGridLayout;
    for (int d = 0; d < 7; ++d) {
        auto* caption = UiSetControlId(
            new CDayCaption(QString::fromLatin1(kDayCaptions[std::size_t(d)]), d == 0 || d == 6, this),
            kFirstCaptionId + d);
        auto* list = UiSetControlId(new QListWidget(this), kFirstListId + d);
        list->setMinimumWidth(90);
        // Either a click or a change of current row marks this day as the one Remove is enabled
        // for.
        connect(list, &QListWidget::itemClicked, this, [this, d] {
            m_lastClicked = d;
            updateButtons();
        });
        connect(list, &QListWidget::currentRowChanged, this, [this, d] {
            m_lastClicked = d;
            updateButtons();
        });
        m_lists[std::size_t(d)] = list;
        week->addWidget(caption, 0, d);
        week->addWidget(list, 1, d);
    }
    auto* add = UiSetControlId(new QPushButton(QStringLiteral("Add"), this), kAddId);
    m_remove = UiSetControlId(new QPushButton(QStringLiteral("Remove"), this), kRemoveId);
    m_removeAll = UiSetControlId(new QPushButton(QStringLiteral("Remove All"), this), kRemoveAllId);
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_removeAll, &QPushButton::clicked, this, [this] { OnRemoveAll(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {add, m_remove, m_removeAll}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(week, 1);
    layout->addLayout(buttons);
    ShowWeek();
}

void CKalvoDlg::ShowWeek() {
    for (int d = 0; d < 7; ++d) {
        QListWidget* list = m_lists[std::size_t(d)];
        // Blocks currentRowChanged while the list is cleared and refilled, so a redraw does not
        // move m_lastClicked to this day.
        const QSignalBlocker quiet(list);
        list->clear();
        for (const TaskRecord& task : m_control.DayTasks(d)) {
            list->addItem(QString::fromStdString(m_control.TaskText(task)));
        }
    }
    updateButtons();
}

void CKalvoDlg::updateButtons() {
    bool any = false;
    for (int d = 0; d < 7; ++d) any = any || !m_control.DayTasks(d).empty();
    m_removeAll->setEnabled(any);
    // Remove stays disabled until some list has been touched (m_lastClicked starts at -1), and
    // while that day has no tasks.
    m_remove->setEnabled(m_lastClicked >= 0 && !m_control.DayTasks(m_lastClicked).empty());
}

void CKalvoDlg::OnAdd() {
    CScheduleEventDlg dialog(m_control, this);
    if (dialog.DoModal() != IDOK) return;
    const auto& choice = dialog.Chosen();
    for (int d = 0; d < 7; ++d) {
        // A task the engine refuses is not listed.
        if (choice.days[std::size_t(d)]) m_control.AddDayTask(LONG(choice.operationId), d, choice.hour, choice.minute, 0);
    }
    ShowWeek();
}

void CKalvoDlg::OnRemove() {
    for (int d = 0; d < 7; ++d) {
        QListWidget* list = m_lists[std::size_t(d)];
        const QList<QListWidgetItem*> selected = list->selectedItems();
        // Only the first selected item of each list is taken, so a selection in several lists
        // removes one task from each. The row equals the index into DayTasks because ShowWeek adds
        // the items in the same order.
        if (!selected.isEmpty()) m_control.RemoveDayTask(d, std::size_t(list->row(selected.front())));
    }
    ShowWeek();
}

void CKalvoDlg::OnRemoveAll() {
    m_control.RemoveAll();
    ShowWeek();
}

}  // namespace kalvo
