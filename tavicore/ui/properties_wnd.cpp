/*
 * Builds the event properties dialog from caption and value labels found by control id, fills them
 * from copies of an event header and a snapshot, and keeps the window's place in settings record
 * 0. The constructor copies its inputs and reads that record once. Create then places the window
 * by the record's values 6 to 9, or centres it when they are unusable, and shows it. SetEventInfo
 * and SetSnapshotInfo replace the copies and rewrite the labels. Closing, DestroyWindow or
 * destruction writes the frame rectangle back once, and the destructor then sends
 * WM_PROPERTIES_CLOSED to the owner.
 */
#include "tavicore/ui/properties_wnd.h"

#include "platform/time_convert.h"
#include "tavicore/db_lumo.h"
#include "tavicore/ui/ui_resources.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Value controls and the captions beside them.
struct Row {
    // id is the value label's control id; captionId and caption are the caption label's id and the
    // text passed to UiDialogText for it.
    int id;
    int captionId;
    const char* caption;
};
// Each row becomes one grid row, caption in column 0 and an empty value label in column 1, which
// refreshEventTexts later finds by id.
constexpr Row kEventRows[] = {
    {1121, 1113, "Station:"},   {1122, 1120, "Camera:"},   {1123, 1301, "Start date:"}, {1124, 1302, "Start time:"},
    {1136, 1303, "End date:"},  {1135, 1304, "End time:"}, {1126, 1305, "Width:"},      {1125, 1306, "Height:"},
    {1128, 1307, "Frames:"},    {1132, 1308, "Event size:"},
};
constexpr int kSnapshotTimeId = 1131;
constexpr int kSnapshotFieldId = 1127;
// Repeats the event-size row's value id so that label can be set to N/A and hidden.
constexpr int kSizeId = 1132;

// Day, month, year, each zero-padded, so day 5 of month 3 prints as 05/03/ followed by the
// four-digit year.
std::string dateText(const FILETIME& time) {
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(time, st);
    char text[32];
    std::snprintf(text, sizeof text, "%.2d/%.2d/%.4d", st.wDay, st.wMonth, st.wYear);
    return text;
}

// Hour 9, minute 4, second 0 gives 09:04:00.
std::string timeText(const FILETIME& time) {
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(time, st);
    char text[32];
    std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", st.wHour, st.wMinute, st.wSecond);
    return text;
}

std::string number(long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    return text;
}

}  // namespace

CPropertiesWnd::CPropertiesWnd(int showSnapshot, const std::string& stationText, const std::string& cameraText,
                               const tagEventHeader* header, WORD eventSize, CDBLumo* db, platform::HWND owner)
    : m_showSnapshot(showSnapshot), m_owner(owner), m_eventSize(eventSize), m_db(db), m_station(stationText),
      m_camera(cameraText) {
    // A null header leaves m_header value-initialised, so the labels show that zero header's
    // fields.
    if (header != nullptr) m_header = *header;
    // Only OnInitDialog reads this copy, for the window's first place.
    if (m_db != nullptr) m_db->GetDebriefProfiles(&m_settings, 0);
    setWindowTitle(UiDialogText(kDialogId, 0, "Event properties"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    int row = 0;
    // Every label is given its control id through UiSetControlId so label and UiControl can find
    // it later.
    for (const Row& r : kEventRows) {
        grid->addWidget(UiSetControlId(new QLabel(UiDialogText(kDialogId, UINT(r.captionId), r.caption), this), r.captionId),
                        row, 0);
        grid->addWidget(UiSetControlId(new QLabel(this), r.id), row, 1);
        ++row;
    }
    layout->addLayout(grid);
    auto* section = UiSetControlId(new QGroupBox(UiDialogText(kDialogId, kSectionFrameId, "Snapshot"), this),
                                   kSectionFrameId);
    auto* sectionGrid = new QGridLayout(section);
    sectionGrid->addWidget(UiSetControlId(new QLabel(UiDialogText(kDialogId, 1118, "Time:"), section), 1118), 0, 0);
    sectionGrid->addWidget(UiSetControlId(new QLabel(section), kSnapshotTimeId), 0, 1);
    sectionGrid->addWidget(UiSetControlId(new QLabel(UiDialogText(kDialogId, 1129, "Number:"), section), 1129), 1, 0);
    sectionGrid->addWidget(UiSetControlId(new QLabel(section), kSnapshotFieldId), 1, 1);
    layout->addWidget(section);
    // The dialog's size follows its contents, so hiding the snapshot section shrinks the window.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// storePlace does nothing when DestroyWindow already ran it, so the place is written once.
CPropertiesWnd::~CPropertiesWnd() {
    storePlace();
    if (m_owner != 0) {
        platform::SendMessage(m_owner, WM_PROPERTIES_CLOSED, 0, 0);
    }
}

// Callers use the result without a null check, so every id passed here must be one the constructor
// created.
QLabel* CPropertiesWnd::label(int id) { return UiControl<QLabel>(this, id); }

// An unknown id gives an empty string.
QString CPropertiesWnd::ControlText(int controlId) const {
    const QLabel* l = UiControl<QLabel>(this, controlId);
    return l != nullptr ? l->text() : QString();
}

BOOL CPropertiesWnd::Create() {
    OnInitDialog();
    return TRUE;
}

void CPropertiesWnd::OnInitDialog() {
    const QRect screen = QGuiApplication::primaryScreen() != nullptr ? QGuiApplication::primaryScreen()->geometry()
                                                                     : QRect(0, 0, 1024, 768);
    // The record's seventh to tenth fields: left, top, right, bottom.
    const LONG left = LONG(m_settings.values[6]), top = LONG(m_settings.values[7]);
    const LONG right = LONG(m_settings.values[8]), bottom = LONG(m_settings.values[9]);
    showSection(m_showSnapshot != 0);
    refreshEventTexts();
    adjustSize();
    // The stored rectangle is used only when it is non-empty, its right and bottom are positive
    // and its top-left lies within the primary screen; for 100, 50, 400, 300 the window moves to
    // (100, 50), while an all-zero record fails the width test and the window is centred.
    if (m_db != nullptr && right - left >= 1 && bottom - top >= 1 && right >= 1 && bottom >= 1 &&
        left < screen.width() && top < screen.height()) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        move(left, top);
    } else {
        UiCentreOnDesktop(this);
    }
    show();
    UiKeepOnScreen(this);
}

// Hiding the group box also hides the value labels inside it; adjustSize then refits the
// fixed-size dialog.
void CPropertiesWnd::showSection(bool show) {
    for (int id : {1118, 1129, kSectionFrameId}) {
        if (QWidget* w = UiControl<QWidget>(this, id)) w->setVisible(show);
    }
    adjustSize();
}

void CPropertiesWnd::refreshEventTexts() {
    label(1121)->setText(QString::fromStdString(m_station));
    label(1122)->setText(QString::fromStdString(m_camera));
    label(1123)->setText(QString::fromStdString(dateText(m_header.ftStartTime)));
    label(1124)->setText(QString::fromStdString(timeText(m_header.ftStartTime)));
    label(1136)->setText(QString::fromStdString(dateText(m_header.ftEndTime)));
    label(1135)->setText(QString::fromStdString(timeText(m_header.ftEndTime)));
    label(1126)->setText(QString::fromStdString(number(long(m_header.dwWidth))));
    label(1125)->setText(QString::fromStdString(number(long(m_header.dwHeight))));
    label(1128)->setText(QString::fromStdString(number(long(m_header.dwSnapShotNum))));
    if ((m_header.dwType & EVENT_TYPE_FROM_REMOTE) != 0) {
        // A remote event has no size here; once hidden the size stays hidden.
        label(kSizeId)->setText("N/A");
        m_sizeHidden = true;
    } else {
        label(kSizeId)->setText(QString::fromStdString(number(long(m_eventSize))));
    }
    label(kSizeId)->setVisible(!m_sizeHidden);
    // Station and camera labels and their captions are shown and enabled on every refresh.
    for (int id : {1121, 1122}) label(id)->show();
    for (int id : {1113, 1120}) {
        if (QWidget* w = UiControl<QWidget>(this, id)) w->setEnabled(true);
    }
}

void CPropertiesWnd::refreshSnapshotTexts() {
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(m_snapshot.ftTime, st);
    char text[32];
    // Milliseconds take three digits, so 7 ms after 14:05:09 shows as 14:05:09:007.
    std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d:%.3d", st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    label(kSnapshotTimeId)->setText(text);
    // The snapshot header's field at offset 20, shown as a signed number.
    static_assert(offsetof(tagEventSnapshot, dwOrdinal) == 20);
    label(kSnapshotFieldId)->setText(QString::number(LONG(m_snapshot.dwOrdinal)));
}

void CPropertiesWnd::SetEventInfo(const tagEventHeader* header, const std::string& stationText,
                                  const std::string& cameraText, WORD eventSize) {
    // A null header is ignored and the previous texts stay.
    if (header == nullptr) return;
    m_header = *header;
    m_eventSize = eventSize;
    m_station = stationText;
    m_camera = cameraText;
    refreshEventTexts();
}

void CPropertiesWnd::SetSnapshotInfo(const tagEventSnapshot* snapshot) {
    if (snapshot == nullptr) return;
    // The first snapshot turns the section on, and it stays on.
    if (m_showSnapshot == 0) {
        m_showSnapshot = 1;
        showSection(true);
    }
    m_snapshot = *snapshot;
    refreshSnapshotTexts();
}

void CPropertiesWnd::storePlace() {
    // m_destroyed makes this run once per window.
    if (m_db == nullptr || m_destroyed) return;
    m_destroyed = true;
    const QRect frame = frameGeometry();
    tagDebriefSettings settings{};
    // A fresh read keeps whatever other fields the record holds now; only values 6 to 9 are
    // replaced.
    m_db->GetDebriefProfiles(&settings, 0);
    settings.values[6] = DWORD(frame.left());
    settings.values[7] = DWORD(frame.top());
    // Right and bottom are left plus width and top plus height; a 300 x 200 frame at (100, 50)
    // stores 100, 50, 400, 250.
    settings.values[8] = DWORD(frame.left() + frame.width());
    settings.values[9] = DWORD(frame.top() + frame.height());
    m_db->UpdateDebriefProfiles(&settings, 0);
}

void CPropertiesWnd::DestroyWindow() {
    storePlace();
    hide();
    // The destructor runs later from the event loop; its storePlace then returns at once.
    deleteLater();
}

void CPropertiesWnd::closeEvent(QCloseEvent* event) {
    event->accept();
    DestroyWindow();
}
