/*
 * Grid pages that edit one adapter of the editor's record in place. Each page names its columns,
 * counts its rows, and fills and stores one row at a time, while CGridPage runs them. Reload sets
 * the columns, sizes the grid to rowCount (no rows without a valid adapter) and fills every row
 * with drawing held off; an edited cell reaches cellChanged only for a valid adapter and a row in
 * 1..rowCount. Row r stands for index r-1 of the adapter's arrays and bit r-1 of its masks, and
 * pages whose edit changes other rows reload after storing and put the cursor back on the edited
 * cell.
 */
#include "ferrant/adapter_grid_pages.h"

#include "ferrant/editor_state.h"
#include "ferrant/spread_sheet.h"
#include "ferrant/station_pages.h"
#include "tavicore/ui/ui_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrant {

namespace {

using Cell = CSpreadSheet::Cell;

// A reference into the shared editor record with no bound check; callers first pass haveAdapter,
// either directly or through the grid callback and Reload's row count.
tagRemSetAdapter& adapterOf(int index) { return EditorRecord().Adapter[index]; }

QString number(unsigned long value) { return QString::number(value); }

// Items count from 0: bits 0b101 give true for items 0 and 2.
bool bit(DWORD bits, int item) { return (bits >> item & 1U) != 0; }
// The bit set with item `item` on or off (the record's members are packed:
// they are read and written whole, never bound by reference).
DWORD withBit(DWORD bits, int item, bool on) { return on ? bits | DWORD(1) << item : bits & ~(DWORD(1) << item); }

// A name cell's text into its field; a name left as the cell showed it keeps
// its bytes.
template <std::size_t N>
void storeName(char (&field)[N], const CSpreadSheet* grid, int row) {
    StoreEdited(field, grid->CellText(1, row), FieldLetters(field), 29);
}

}  // namespace

CGridPage::CGridPage(int dialogId, int gridId) : CAdapterPage(dialogId) {
    m_grid = new CSpreadSheet(gridId, this);
    m_grid->onCellChanged = [this](int column, int row) {
        // Edits outside rows 1..rowCount, or made with no adapter chosen, never reach the record.
        if (haveAdapter() && row >= 1 && row <= rowCount()) cellChanged(column, row);
    };
    auto* layout = new QVBoxLayout(this);
    // The grid takes the stretch; the alarm and relay matrix pages append their own rows to this
    // layout below it.
    layout->addWidget(m_grid, 1);
}

// Any index outside 0..RS_MAX_ADAPTERS-1, such as a negative one for no choice, leaves the grid
// empty.
bool CGridPage::haveAdapter() const { return m_adapter >= 0 && m_adapter < RS_MAX_ADAPTERS; }

void CGridPage::Reload() {
    // Columns come first because fillRow checks ColumnCount to decide whether to fill an optional
    // column.
    setupColumns();
    m_grid->SetRedraw(false);
    const int rows = haveAdapter() ? rowCount() : 0;
    m_grid->SetRowCount(rows);
    for (int row = 1; row <= rows; ++row) fillRow(row);
    m_grid->SetRedraw(true);
}

// ---- cameras ----

void CAdapterCameraPage::setupColumns() {
    // The fourth column appears only with the option; fillRow and cellChanged follow the column
    // count.
    if (Options().dialOnNoVideoColumn) {
        m_grid->Setup({EditorText(107), EditorText(108), EditorText(109), EditorText(192)}, {1800, 1200, 1200, 1400});
    } else {
        m_grid->Setup({EditorText(107), EditorText(108), EditorText(109)}, {1800, 1200, 1200});
    }
}

int CAdapterCameraPage::rowCount() const { return Counts().cameras; }

void CAdapterCameraPage::fillRow(int row) {
    const tagRemSetAdapter& a = adapterOf(m_adapter);
    m_grid->SetCell(1, row, FieldLetters(a.Camera[row - 1].szName), Cell::Name, 29);
    m_grid->SetCheck(2, row, bit(a.RecCameras.dwRecordingCameras, row - 1));
    m_grid->SetCheck(3, row, bit(a.RecDialOnAlarm.dwDoaCameras, row - 1));
    if (m_grid->ColumnCount() == 4) m_grid->SetCheck(4, row, bit(a.RecDialOnAlarm.dwDialOnNoVideo, row - 1));
}

void CAdapterCameraPage::cellChanged(int column, int row) {
    tagRemSetAdapter& a = adapterOf(m_adapter);
    // Check cells read "1" when ticked; for column 1 this value is unused.
    const bool on = m_grid->CellText(column, row) == QStringLiteral("1");
    switch (column) {
    case 1: storeName(a.Camera[row - 1].szName, m_grid, row); break;
    // Ticking row 3 sets bit 2: a mask of 0b0001 becomes 0b0101.
    case 2: a.RecCameras.dwRecordingCameras = withBit(a.RecCameras.dwRecordingCameras, row - 1, on); break;
    case 3: a.RecDialOnAlarm.dwDoaCameras = withBit(a.RecDialOnAlarm.dwDoaCameras, row - 1, on); break;
    case 4: a.RecDialOnAlarm.dwDialOnNoVideo = withBit(a.RecDialOnAlarm.dwDialOnNoVideo, row - 1, on); break;
    default: break;
    }
}

// ---- relays ----

void CAdapterRelayPage::setupColumns() {
    m_grid->Setup({EditorText(120), EditorText(121), EditorText(122)}, {2400, 1250, 1250});
}

int CAdapterRelayPage::rowCount() const { return Counts().relays; }

void CAdapterRelayPage::fillRow(int row) {
    const tagRemSetRelay& relay = adapterOf(m_adapter).Relay[row - 1];
    m_grid->SetCell(1, row, FieldLetters(relay.szName), Cell::Name, 29);
    // State 0 shows the EditorText(125) entry and any other state the EditorText(124) entry;
    // cellChanged stores 0 only for the 125 text.
    m_grid->SetCombo(2, row, {EditorText(125), EditorText(124)}, relay.bState != 0 ? EditorText(124) : EditorText(125));
    m_grid->SetCell(3, row, number(relay.dwTimeOut), Cell::Number, 5);
}

void CAdapterRelayPage::cellChanged(int column, int row) {
    tagRemSetRelay& relay = adapterOf(m_adapter).Relay[row - 1];
    if (column == 1) storeName(relay.szName, m_grid, row);
    if (column == 2) relay.bState = m_grid->CellText(2, row) == EditorText(125) ? 0 : 1;
    if (column == 3) {
        relay.dwTimeOut = DWORD(DecimalOf(m_grid->CellText(3, row)));
        // The cell is rewritten from the stored number, so it shows what DecimalOf made of the
        // typed text.
        m_grid->SetCell(3, row, number(relay.dwTimeOut), Cell::Number, 5);
    }
}

// ---- alarm inputs ----

CAdapterAlarmsPage::CAdapterAlarmsPage() : CGridPage(kDialogId, kGridId) {
    m_panic = UiSetControlId(new QCheckBox(QStringLiteral("Panic button"), this), kPanicCheckId);
    m_panicInput = UiSetControlId(new QComboBox(this), kPanicComboId);
    auto* row = new QHBoxLayout;
    row->addWidget(UiSetControlId(new QLabel(QStringLiteral("Panic input:"), this), kPanicLabelIds[0]));
    row->addWidget(m_panic);
    row->addWidget(m_panicInput, 1);
    row->addWidget(UiSetControlId(new QLabel(QStringLiteral("(one input)"), this), kPanicLabelIds[1]));
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    // Ticking picks the first input when none is chosen; unticking clears the choice, so Store
    // then clears every panic flag.
    connect(m_panic, &QCheckBox::clicked, this, [this](bool on) {
        m_panicInput->setEnabled(on);
        if (on && m_panicInput->currentIndex() < 0 && m_panicInput->count() > 0) m_panicInput->setCurrentIndex(0);
        if (!on) m_panicInput->setCurrentIndex(-1);
    });
}

void CAdapterAlarmsPage::setupColumns() {
    m_grid->Setup({EditorText(103), EditorText(105), EditorText(106)}, {2000, 1500, 1500});
}

int CAdapterAlarmsPage::rowCount() const { return Counts().alarms; }

void CAdapterAlarmsPage::fillRow(int row) {
    const tagRemSetAlarm& alarm = adapterOf(m_adapter).Alarm[row - 1];
    m_grid->SetCell(1, row, FieldLetters(alarm.szName), Cell::Name, 29);
    // Polarity 1 shows the EditorText(195) entry and any other value the 194 entry; an edit stores
    // 1 only for the 195 text.
    m_grid->SetCombo(2, row, {EditorText(195), EditorText(194)}, alarm.bPolarity == 1 ? EditorText(195) : EditorText(194));
    m_grid->SetCell(3, row, number(alarm.dwEntryDelay), Cell::Text, 3);
}

void CAdapterAlarmsPage::cellChanged(int column, int row) {
    tagRemSetAlarm& alarm = adapterOf(m_adapter).Alarm[row - 1];
    if (column == 1) storeName(alarm.szName, m_grid, row);
    if (column == 2) alarm.bPolarity = m_grid->CellText(2, row) == EditorText(195) ? 1 : 0;
    // Edits to columns 1 and 2 end here; only column 3 carries a delay.
    if (column != 3) return;
    const DWORD delay = DWORD(DecimalOf(m_grid->CellText(3, row)));
    if (!Options().commonEntryDelay) {
        alarm.dwEntryDelay = delay;
        return;
    }
    // One entry delay for every counted alarm input of every adapter.
    for (tagRemSetAdapter& a : EditorRecord().Adapter) {
        for (int i = 0; i < Counts().alarms; ++i) a.Alarm[i].dwEntryDelay = delay;
    }
    // Reloads so every row shows the shared delay, since the edit changed rows other than this
    // one.
    CGridPage::Reload();
}

void CAdapterAlarmsPage::OnSetActive() {
    const bool panic = Options().panicControls;
    m_panic->setVisible(panic);
    m_panicInput->setVisible(panic);
    for (int id : kPanicLabelIds) UiControl<QWidget>(this, id)->setVisible(panic);
    // The panic controls are shown or hidden before the base page's activation runs.
    CAdapterPage::OnSetActive();
}

void CAdapterAlarmsPage::Reload() {
    CGridPage::Reload();
    // Signals are held while the list is rebuilt, so clearing and refilling the combo do not fire
    // its handlers.
    const QSignalBlocker quiet(m_panicInput);
    m_panicInput->clear();
    if (!haveAdapter()) return;
    const tagRemSetAdapter& a = adapterOf(m_adapter);
    int chosen = -1;
    for (int i = 0; i < Counts().alarms; ++i) {
        m_panicInput->addItem(FieldLetters(a.Camera[i].szName));
        // The first input with a panic flag is chosen and later flags are ignored; with no flag at
        // all the box stays unchecked and the combo disabled.
        if (chosen < 0 && a.Alarm[i].bPanicButton != 0) chosen = i;
    }
    m_panicInput->setCurrentIndex(chosen);
    m_panic->setChecked(chosen >= 0);
    m_panicInput->setEnabled(chosen >= 0);
}

void CAdapterAlarmsPage::Store() {
    if (!haveAdapter()) return;
    tagRemSetAdapter& a = adapterOf(m_adapter);
    const int chosen = m_panicInput->currentIndex();
    // Checked with no input chosen stores nothing and leaves the old flags.
    if (m_panic->isChecked() && chosen < 0) return;
    // All RS_MAX_ALARMS entries are written, not only the counted ones: the chosen entry gets 1
    // and the rest 0, and an unchecked box clears them all.
    for (int i = 0; i < RS_MAX_ALARMS; ++i) a.Alarm[i].bPanicButton = m_panic->isChecked() && i == chosen ? 1 : 0;
}

// ---- pre-alarm ----

void CAdapterPreAlarmPage::setupColumns() {
    if (Options().preAlarmDelayColumn) {
        m_grid->Setup({EditorText(107), EditorText(111), EditorText(112)}, {2400, 1250, 1250});
    } else {
        m_grid->Setup({EditorText(107), EditorText(111)}, {2800, 2100});
    }
}

int CAdapterPreAlarmPage::rowCount() const { return Counts().cameras; }

void CAdapterPreAlarmPage::fillRow(int row) {
    const tagRemSetAdapter& a = adapterOf(m_adapter);
    m_grid->SetCell(1, row, FieldLetters(a.Camera[row - 1].szName), Cell::Text, 0, true);
    m_grid->SetCell(2, row, number(a.RecPreAlarm[row - 1].dwNumberOfFrames), Cell::Text, 4);
    if (m_grid->ColumnCount() == 3) m_grid->SetCell(3, row, number(a.RecPreAlarm[row - 1].dwDelay), Cell::Text, 4);
}

void CAdapterPreAlarmPage::cellChanged(int column, int row) {
    tagRemSetAdapter& a = adapterOf(m_adapter);
    const DWORD value = DWORD(DecimalOf(m_grid->CellText(column, row)));
    if (column == 2) {
        a.RecPreAlarm[row - 1].dwNumberOfFrames = value;
        // With one pre-alarm camera allowed, setting row 2 to 25 frames leaves that camera at 25
        // and every other counted camera at 0.
        if (Options().onePreAlarmCamera) {
            for (int i = 0; i < Counts().cameras; ++i) {
                if (i != row - 1) a.RecPreAlarm[i].dwNumberOfFrames = 0;
            }
        }
    }
    if (column == 3) a.RecPreAlarm[row - 1].dwDelay = value;
    // The reload rebuilds every row, so the active cell is set back to the one edited.
    CGridPage::Reload();
    m_grid->SetActiveCell(column, row);
}

// ---- post-alarm ----

void CAdapterPostAlarmPage::setupColumns() {
    if (Options().postAlarmDelayColumn) {
        m_grid->Setup({EditorText(107), EditorText(110), EditorText(111), EditorText(112)}, {1300, 1200, 1200, 1200});
    } else {
        m_grid->Setup({EditorText(107), EditorText(110), EditorText(111)}, {1700, 1600, 1600});
    }
}

int CAdapterPostAlarmPage::rowCount() const { return Counts().cameras; }

void CAdapterPostAlarmPage::fillRow(int row) {
    const tagRemSetRecPostAlarm& post = adapterOf(m_adapter).RecPostAlarm[row - 1];
    m_grid->SetCell(1, row, FieldLetters(adapterOf(m_adapter).Camera[row - 1].szName), Cell::Text, 0, true);
    m_grid->SetCell(2, row, number(post.dwMaxNumberofEvents), Cell::Text, 5);
    m_grid->SetCell(3, row, number(post.dwNumberOfFrames), Cell::Text, 4);
    if (m_grid->ColumnCount() == 4) m_grid->SetCell(4, row, number(post.dwDelay), Cell::Text, 4);
}

void CAdapterPostAlarmPage::cellChanged(int column, int row) {
    tagRemSetRecPostAlarm& post = adapterOf(m_adapter).RecPostAlarm[row - 1];
    const DWORD value = DWORD(DecimalOf(m_grid->CellText(column, row)));
    // Each of the three numbers goes to its own field; column 1 has no target, so editing it only
    // reloads.
    if (column == 2) post.dwMaxNumberofEvents = value;
    if (column == 3) post.dwNumberOfFrames = value;
    if (column == 4) post.dwDelay = value;
    CGridPage::Reload();
    m_grid->SetActiveCell(column, row);
}

// ---- relay matrix ----

CAdapterRelayMatrixPage::CAdapterRelayMatrixPage() : CGridPage(kDialogId, kGridId) {
    auto* clear = UiSetControlId(new QPushButton(QStringLiteral("Clear all"), this), kClearId);
    auto* all = UiSetControlId(new QPushButton(QStringLiteral("Set all"), this), kSetAllId);
    connect(clear, &QPushButton::clicked, this, [this] { setAll(0); });
    connect(all, &QPushButton::clicked, this, [this] { setAll(0xFFFF); });
    auto* row = new QHBoxLayout;
    row->addWidget(clear);
    row->addWidget(all);
    row->addStretch();
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

int CAdapterRelayMatrixPage::EntryOfRow(int row, int alarms) {
    // Alarm rows map straight to entries 0..alarms-1; row alarms+1 maps to kExtraFirstEntry and
    // later rows follow on from it; anything outside the record's RS_MAX_RELAY_MATRIX entries
    // gives -1. With 8 alarms, row 3 is entry 2 and row 10 is kExtraFirstEntry + 1.
    const int entry = row <= alarms ? row - 1 : row - alarms + kExtraFirstEntry - 1;
    return entry >= 0 && entry < RS_MAX_RELAY_MATRIX ? entry : -1;
}

void CAdapterRelayMatrixPage::setupColumns() {
    QStringList titles;
    std::vector<int> widths;
    // One narrow check column for each counted relay, titled with its number.
    for (int r = 1; r <= Counts().relays; ++r) {
        titles << QString::fromLocal8Bit(EditorFormat(113, r));
        widths.push_back(400);
    }
    m_grid->Setup(titles, widths);
    m_grid->SetRowTitleWidth(1700);
}

// A negative extra-row option counts as none, and trailing rows whose entry is -1 are dropped.
int CAdapterRelayMatrixPage::rowCount() const {
    // Rows stop where the record's entries end.
    int rows = Counts().alarms + std::max(0, Options().relayMatrixExtraRows);
    while (rows > 0 && EntryOfRow(rows, Counts().alarms) < 0) --rows;
    return rows;
}

void CAdapterRelayMatrixPage::fillRow(int row) {
    const int alarms = Counts().alarms;
    const int extra = row - alarms;
    // Alarm rows are titled with their number; extra rows 1 to 5 use EditorText(115) to
    // EditorText(119), and any later row stays untitled.
    QString title = row <= alarms ? QString::fromLocal8Bit(EditorFormat(114, row))
                                  : (extra <= 5 ? EditorText(UINT(114 + extra)) : QString());
    m_grid->SetRowTitle(row, title);
    const DWORD relays = adapterOf(m_adapter).RelayMatrix[EntryOfRow(row, alarms)].dwRelaysState;
    for (int c = 1; c <= m_grid->ColumnCount(); ++c) {
        // Column c shows bit c-1 of the entry's relay mask.
        m_grid->SetCheck(c, row, bit(relays, c - 1));
        m_grid->SetBackground(c, row, QColor(192, 192, 192));
    }
}

void CAdapterRelayMatrixPage::cellChanged(int column, int row) {
    const int entry = EntryOfRow(row, Counts().alarms);
    // A row with no entry changes nothing; otherwise the column's bit follows the tick.
    if (entry < 0) return;
    tagRemSetRelayMatrix& cell = adapterOf(m_adapter).RelayMatrix[entry];
    cell.dwRelaysState = withBit(cell.dwRelaysState, column - 1, m_grid->CellText(column, row) == QStringLiteral("1"));
}

void CAdapterRelayMatrixPage::setAll(DWORD relays) {
    if (!haveAdapter()) return;
    // Entries 0 through 20, 21 of them, are overwritten and the grid is reloaded to show them; Set
    // all passes 0xFFFF, which sets the low 16 bits.
    for (int entry = 0; entry <= 20; ++entry) adapterOf(m_adapter).RelayMatrix[entry].dwRelaysState = relays;
    Reload();
}

}  // namespace ferrant
