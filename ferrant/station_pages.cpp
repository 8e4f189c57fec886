/*
 * Builds the station settings pages: communication, date and time, dial on alarm, recording and
 * remote control. Each page loads its controls from the shared EditorRecord in Reload and writes
 * them back in Store. Numeric fields are parsed with DecimalOf. Some controls write the record as
 * soon as the user acts. Several OnSetActive overrides first apply editor Options or reset record
 * fields. Text fields that fill record strings remember what Reload showed and hand both texts to
 * StoreEdited.
 */
#include "ferrant/station_pages.h"

#include "ferrant/editor_state.h"
#include "ferrant/field_limit.h"
#include "tavicore/ui/ui_range_validator.h"
#include "tavicore/ui/ui_window.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace ferrant {

// Blank, non-numeric or negative text gives 0, and larger values are capped. For example, " 42 "
// gives 42, "-3" gives 0 and "5000000000" gives 4294967295.
unsigned long DecimalOf(const QString& text) {
    bool ok = false;
    const long long value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0) return 0;
    return value > 0xFFFFFFFFLL ? 0xFFFFFFFFUL : static_cast<unsigned long>(value);
}

namespace {

// A line edit with its control id and a limit counted in characters.
QLineEdit* edit(QWidget* parent, int id, int limit) {
    auto* line = UiSetControlId(new QLineEdit(parent), id);
    line->setMaxLength(limit);
    return line;
}

QString number(unsigned long value) { return QString::number(value); }

}  // namespace

// ---- communication ----

CCommunicationPage::CCommunicationPage() : CSettingsPage(kDialogId) {
    m_device = UiSetControlId(new QComboBox(this), kDeviceId);
    m_type = UiSetControlId(new QComboBox(this), kTypeId);
    m_type->addItems({EditorText(132), EditorText(133), EditorText(134)});
    m_type->setEnabled(false);  // it only shows the chosen device's type
    m_rings = edit(this, kRingsId, 2);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Device"), m_device);
    form->addRow(QStringLiteral("Type"), m_type);
    form->addRow(QStringLiteral("Rings to answer"), m_rings);
    // activated fires only on user choices, so the record's selected device is written at once
    // rather than in Store. The entry maps through m_devices, so with devices named at record
    // slots 0, 2 and 5, entry 2 selects slot 5.
    connect(m_device, &QComboBox::activated, this, [this](int entry) {
        if (entry < 0 || entry >= int(m_devices.size())) return;
        tagRemSettings& r = EditorRecord();
        r.SiteInfo.wSelectedComm = WORD(m_devices[std::size_t(entry)]);
        m_type->setCurrentIndex(r.CommDevice[m_devices[std::size_t(entry)]].wCommType);
    });
}

void CCommunicationPage::Reload() {
    const tagRemSettings& r = EditorRecord();
    m_device->clear();
    m_devices.clear();
    // Only named devices are listed. m_devices holds each combo entry's slot in the record.
    for (int i = 0; i < RS_MAX_NUMBER_OF_COMM; ++i) {
        if (r.CommDevice[i].szName[0] == '\0') continue;
        m_devices.push_back(i);
        m_device->addItem(FieldLetters(r.CommDevice[i].szName));
    }
    // The combo's entry is the device's place among the named ones; a
    // selection of 30 or more is not shown.
    const int selected = r.SiteInfo.wSelectedComm;
    const auto at = std::find(m_devices.begin(), m_devices.end(), selected);
    if (selected < kShownDevices && at != m_devices.end()) {
        m_device->setCurrentIndex(int(at - m_devices.begin()));
        // A type outside 0..2 leaves the type combo blank.
        m_type->setCurrentIndex(r.CommDevice[selected].wCommType < 3 ? r.CommDevice[selected].wCommType : -1);
    } else {
        m_device->setCurrentIndex(-1);
    }
    m_rings->setText(number(r.ModemParam.wRingsToAnswer));
}

// Only the rings are stored here, because the device choice was written when it was made.
void CCommunicationPage::Store() { EditorRecord().ModemParam.wRingsToAnswer = WORD(DecimalOf(m_rings->text())); }

// ---- date and time ----

CDateTimePage::CDateTimePage() : CSettingsPage(kDialogId) {
    m_siteName = edit(this, kSiteNameId, 29);
    // setMaxLength caps characters, and HoldToFieldBytes also holds the text to the field's 29
    // bytes.
    HoldToFieldBytes(m_siteName, 29);
    m_details = UiSetControlId(new FieldBytesTextEdit(255, this), kDetailsId);
    m_calendar = UiSetControlId(new QCalendarWidget(this), kCalendarId);
    m_time = UiSetControlId(new QTimeEdit(this), kTimeId);
    m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_pcTime = UiSetControlId(new QCheckBox(QStringLiteral("Take this PC's time"), this), kPcTimeId);
    m_manualTime = UiSetControlId(new QCheckBox(QStringLiteral("Set the time by hand"), this), kManualTimeId);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Site name"), this), 0, 0);
    grid->addWidget(m_siteName, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Details"), this), 1, 0);
    grid->addWidget(m_details, 1, 1);
    grid->addWidget(m_pcTime, 2, 0);
    grid->addWidget(m_manualTime, 2, 1);
    grid->addWidget(m_calendar, 3, 0, 1, 2);
    grid->addWidget(m_time, 4, 0, 1, 2);
    // The two boxes exclude each other but may both be off. Only "by hand" enables the calendar
    // and the time.
    connect(m_manualTime, &QCheckBox::clicked, this, [this](bool on) {
        if (on) m_pcTime->setChecked(false);
        enableManual(on);
    });
    connect(m_pcTime, &QCheckBox::clicked, this, [this](bool on) {
        if (on) m_manualTime->setChecked(false);
        enableManual(false);
    });
    m_siteName->installEventFilter(this);
    enableManual(false);
}

void CDateTimePage::OnSetActive() {
    // Only on the first activation are both choices cleared and the record's sync option set to
    // none. Later activations keep the user's choice.
    if (!m_opened) {
        m_opened = true;
        m_pcTime->setChecked(false);
        m_manualTime->setChecked(false);
        enableManual(false);
        EditorRecord().SiteInfo.eTimeSyncOption = TIME_SYNC_OPTION_NONE;
    }
    Reload();
}

void CDateTimePage::enableManual(bool on) {
    m_calendar->setEnabled(on);
    m_time->setEnabled(on);
}

bool CDateTimePage::eventFilter(QObject* watched, QEvent* event) {
    // Enter on this page is a new line of the details, never the sheet's.
    if (watched == m_siteName && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            QCoreApplication::sendEvent(m_details, event);  // held to the details' field as typed there
            return true;
        }
    }
    // All other keys and widgets take the base handling.
    return CSettingsPage::eventFilter(watched, event);
}

void CDateTimePage::Reload() {
    const tagRemSettings& r = EditorRecord();
    const SYSTEMTIME& t = r.SiteInfo.tSysTime;
    const QDate date(t.wYear, t.wMonth, t.wDay);
    // An impossible stored date leaves the calendar's selection as it was. The time fields wrap,
    // so hour 25 shows as 01.
    if (date.isValid()) m_calendar->setSelectedDate(date);
    m_time->setTime(QTime(t.wHour % 24, t.wMinute % 60, t.wSecond % 60));
    m_siteName->setText(FieldLetters(r.SiteInfo.szSiteName));
    m_details->setPlainText(FieldLetters(r.SiteInfo.sSiteDetails));
    // The texts as shown are kept for StoreEdited to compare against when storing.
    m_shownSiteName = m_siteName->text();
    m_shownDetails = m_details->toPlainText();
}

void CDateTimePage::Store() {
    tagRemSettings& r = EditorRecord();
    // The sync option follows the boxes, and only the "by hand" choice writes the date and time.
    if (m_pcTime->isChecked()) {
        r.SiteInfo.eTimeSyncOption = TIME_SYNC_OPTION_PC;
    } else if (m_manualTime->isChecked()) {
        r.SiteInfo.eTimeSyncOption = TIME_SYNC_OPTION_MANUAL;
        const QDate d = m_calendar->selectedDate();
        const QTime t = m_time->time();
        SYSTEMTIME& s = r.SiteInfo.tSysTime;
        s.wYear = WORD(d.year());
        s.wMonth = WORD(d.month());
        // Qt counts Monday 1 to Sunday 7, so % 7 turns Sunday into 0 and leaves Monday as 1.
        s.wDayOfWeek = WORD(d.dayOfWeek() % 7);
        s.wDay = WORD(d.day());
        s.wHour = WORD(t.hour());
        s.wMinute = WORD(t.minute());
        s.wSecond = WORD(t.second());
        s.wMilliseconds = WORD(t.msec());
    } else {
        r.SiteInfo.eTimeSyncOption = TIME_SYNC_OPTION_NONE;
    }
    StoreEdited(r.SiteInfo.szSiteName, m_siteName->text(), m_shownSiteName, 29);
    StoreEdited(r.SiteInfo.sSiteDetails, m_details->toPlainText(), m_shownDetails, 255);
}

// ---- dial on alarm ----

CDialOnAlarmPage::CDialOnAlarmPage() : CSettingsPage(kDialogId) {
    auto* grid = new QGridLayout(this);
    for (std::size_t i = 0; i < 4; ++i) {
        m_phones[i] = edit(this, kPhoneIds[i], 255);
        m_tries[i] = edit(this, kTriesIds[i], 2);
        m_tries[i]->setText(QStringLiteral("1"));
        grid->addWidget(new QLabel(QStringLiteral("Number %1").arg(i + 1), this), int(i), 0);
        grid->addWidget(m_phones[i], int(i), 1);
        grid->addWidget(m_tries[i], int(i), 2);
        // Each edit of a number redoes which later numbers and tries fields are open.
        connect(m_phones[i], &QLineEdit::textChanged, this, [this] { chain(); });
        // Leaving a tries field clips it to 255.
        connect(m_tries[i], &QLineEdit::editingFinished, this, [this, i] {
            if (DecimalOf(m_tries[i]->text()) > 255) m_tries[i]->setText(QStringLiteral("255"));
        });
    }
    m_exitDelay = edit(this, kExitDelayId, 3);
    m_dialToSuccess = edit(this, kDialToSuccessId, 3);
    m_unattended = edit(this, kUnattendedId, 3);
    grid->addWidget(new QLabel(QStringLiteral("Exit delay"), this), 4, 0);
    grid->addWidget(m_exitDelay, 4, 1);
    grid->addWidget(new QLabel(QStringLiteral("Dial to success"), this), 5, 0);
    grid->addWidget(m_dialToSuccess, 5, 1);
    grid->addWidget(new QLabel(QStringLiteral("Unattended time-out"), this), 6, 0);
    grid->addWidget(m_unattended, 6, 1);
    // A centred bold note spanning all three columns, its text taken from the resource library.
    auto* note = new QLabel(EditorText(137), this);
    QFont bold = note->font();
    bold.setWeight(QFont::Bold);
    note->setFont(bold);
    note->setAlignment(Qt::AlignCenter);
    grid->addWidget(note, 7, 0, 1, 3);
}

// A number can be typed only while every number before it is filled, and its tries only when it is
// filled too. For example, with only the first filled, number 2 is open, while its tries and
// numbers 3 and 4 are closed. m_enabled, which Store reads, changes only while the first number is
// filled.
void CDialOnAlarmPage::chain() {
    const bool first = !m_phones[0]->text().isEmpty();
    m_tries[0]->setEnabled(first);
    bool open = first;  // whether the number at hand may be typed
    for (std::size_t i = 1; i < 4; ++i) {
        m_phones[i]->setEnabled(open);
        if (first) m_enabled[i] = open;
        const bool filled = open && !m_phones[i]->text().isEmpty();
        m_tries[i]->setEnabled(filled);
        open = filled;
    }
}

void CDialOnAlarmPage::Reload() {
    const tagRemSetRecDialOnAlarm& doa = EditorRecord().Adapter[0].RecDialOnAlarm;
    for (std::size_t i = 0; i < 4; ++i) {
        // Blocked so each setText does not call chain with a half-loaded list. chain runs once,
        // after all four are set.
        const QSignalBlocker quiet(m_phones[i]);
        m_phones[i]->setText(FieldLetters(doa.szPhoneList[i]));
        m_shownPhones[i] = m_phones[i]->text();
        m_tries[i]->setText(number(doa.bTriesForThisNum[i]));
    }
    m_exitDelay->setText(number(doa.dwExitDelay));
    m_dialToSuccess->setText(number(doa.dwDialToSuccess));
    m_unattended->setText(number(doa.UnattendedTimeOut));
    chain();
}

void CDialOnAlarmPage::Store() {
    tagRemSetRecDialOnAlarm& doa = EditorRecord().Adapter[0].RecDialOnAlarm;
    // The entry delay is always written as 1.
    doa.dwEntrytDelay = 1;
    doa.dwExitDelay = DWORD(DecimalOf(m_exitDelay->text()));
    doa.UnattendedTimeOut = DWORD(DecimalOf(m_unattended->text()));
    doa.dwDialToSuccess = DWORD(DecimalOf(m_dialToSuccess->text()));
    // Tries are capped at 255 before the cast, so "300" stores 255.
    for (std::size_t i = 0; i < 4; ++i) doa.bTriesForThisNum[i] = BYTE(std::min<unsigned long>(DecimalOf(m_tries[i]->text()), 255));
    StoreEdited(doa.szPhoneList[0], m_phones[0]->text(), m_shownPhones[0]);
    for (std::size_t i = 1; i < 4; ++i) {
        // A number closed by chain is stored empty, with 1 try.
        if (m_enabled[i]) {
            StoreEdited(doa.szPhoneList[i], m_phones[i]->text(), m_shownPhones[i]);
        } else {
            SetField(doa.szPhoneList[i], "");
            doa.bTriesForThisNum[i] = 1;
        }
    }
}

// ---- recording ----

CRecordingPage::CRecordingPage() : CSettingsPage(kDialogId) {
    m_quality = edit(this, kQualityId, 3);
    m_slider = UiSetControlId(new QSlider(Qt::Horizontal, this), kQualitySliderId);
    m_slider->setRange(kQualityMin, kQualityMax);
    // The typed quality keeps to the slider's range, so both show one value.
    UiHoldToRange(m_quality, kQualityMin, kQualityMax);
    m_framesDelay = edit(this, kFramesDelayId, 4);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Quality"), this), 0, 0);
    grid->addWidget(m_slider, 0, 1);
    grid->addWidget(m_quality, 0, 2);
    const char* names[] = {"Low", "Medium", "High"};
    for (std::size_t i = 0; i < 3; ++i) {
        m_resolution[i] = UiSetControlId(new QRadioButton(QString::fromLatin1(names[i]), this), kResolutionIds[i]);
        grid->addWidget(m_resolution[i], 1, int(i));
        // Each button writes its resolution, 1 to 3, into the record at once.
        connect(m_resolution[i], &QRadioButton::clicked, this,
                [i] { EditorRecord().Adapter[0].StillsFormat.wRecordingResolution = WORD(i + 1); });
    }
    grid->addWidget(UiSetControlId(new QLabel(QStringLiteral("Frames delay"), this), kFrameDelayGroupIds[0]), 2, 0);
    grid->addWidget(m_framesDelay, 2, 1);
    grid->addWidget(UiSetControlId(new QLabel(QStringLiteral("ms"), this), kFrameDelayGroupIds[1]), 2, 2);
    grid->addWidget(UiSetControlId(new QLabel(QStringLiteral("between recorded frames"), this), kFrameDelayGroupIds[2]),
                    3, 1);
    // textEdited fires only for typing. The slider's signals are blocked so it does not rewrite
    // the text being typed. setText from the slider does not raise textEdited, so the two controls
    // never loop.
    connect(m_quality, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(int(DecimalOf(text)));
    });
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) { m_quality->setText(QString::number(value)); });
}

void CRecordingPage::OnSetActive() {
    // Editor options decide whether the frames-delay group and the third resolution are shown. The
    // compression type is forced to 1 on each entry.
    const EditorOptions& o = Options();
    m_framesDelay->setVisible(o.frameDelayGroup);
    for (int id : kFrameDelayGroupIds) {
        if (QWidget* item = UiControl<QWidget>(this, id)) item->setVisible(o.frameDelayGroup);
    }
    m_resolution[2]->setVisible(o.thirdResolution);
    tagRemSettings& r = EditorRecord();
    r.Adapter[0].StillsFormat.wCompressionType = 1;
    Reload();
}

void CRecordingPage::Reload() {
    const tagRemSetAdapter& a = EditorRecord().Adapter[0];
    m_quality->setText(number(a.StillsFormat.wCompressionQuality));
    {
        const QSignalBlocker quiet(m_slider);
        m_slider->setValue(a.StillsFormat.wCompressionQuality);
    }
    const WORD resolution = a.StillsFormat.wRecordingResolution;
    // A resolution outside 1..3 checks the first button, so 0 shows "Low".
    m_resolution[resolution >= 1 && resolution <= 3 ? resolution - 1 : 0]->setChecked(true);
    m_framesDelay->setText(number(a.RecCameras.dwFramesDelay));
}

void CRecordingPage::Store() {
    tagRemSetAdapter& a = EditorRecord().Adapter[0];
    a.StillsFormat.wCompressionType = 1;
    a.StillsFormat.wCompressionQuality = WORD(UiHeldValue(m_quality));
    // The slider is moved to the stored value with its signal blocked, so the text is not
    // rewritten.
    const QSignalBlocker quiet(m_slider);
    m_slider->setValue(a.StillsFormat.wCompressionQuality);
    a.RecCameras.dwFramesDelay = DWORD(DecimalOf(m_framesDelay->text()));
}

// ---- remote control ----

CRemoteControlPage::CRemoteControlPage() : CSettingsPage(kDialogId) {
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Disarm code"), this), 0, 0);
    for (std::size_t i = 0; i < 4; ++i) {
        m_digits[i] = UiSetControlId(new QSpinBox(this), kDigitIds[i]);
        // Each digit of the disarm code runs from 1 to 4.
        m_digits[i]->setRange(1, 4);
        m_digits[i]->setReadOnly(false);
        m_digits[i]->findChild<QLineEdit*>()->setReadOnly(true);  // changed by its arrows only
        grid->addWidget(m_digits[i], 0, int(i) + 1);
    }
    m_feature2 = UiSetControlId(new QCheckBox(QStringLiteral("Feature 2"), this), kFeature2Id);
    m_feature8 = UiSetControlId(new QCheckBox(QStringLiteral("Feature 4"), this), kFeature8Id);
    m_panel = UiSetControlId(new QCheckBox(QStringLiteral("Control panel"), this), kPanelId);
    m_polarity = UiSetControlId(new QComboBox(this), kPolarityId);
    m_polarity->addItems({EditorText(195), EditorText(194)});
    grid->addWidget(m_feature2, 1, 0, 1, 2);
    grid->addWidget(m_feature8, 1, 2, 1, 3);
    grid->addWidget(m_panel, 2, 0, 1, 2);
    grid->addWidget(m_polarity, 2, 2, 1, 3);
    // Polarity can be chosen only while the panel box is checked.
    connect(m_panel, &QCheckBox::toggled, m_polarity, &QComboBox::setEnabled);
}

void CRemoteControlPage::OnSetActive() {
    const bool locked = Options().codesLocked;
    // When codes are locked, the code digits and both feature boxes are shown but cannot be
    // changed.
    for (QSpinBox* digit : m_digits) digit->setEnabled(!locked);
    m_feature2->setEnabled(!locked);
    m_feature8->setEnabled(!locked);
    Reload();
}

void CRemoteControlPage::Reload() {
    const tagRemSettings& r = EditorRecord();
    for (std::size_t i = 0; i < 4; ++i) {
        const BYTE digit = r.RemoteControl.bRcDisArmCode[i];
        // A stored digit of 0 or above 4 shows as 1.
        m_digits[i]->setValue(digit == 0 || digit > 4 ? 1 : digit);
    }
    m_feature2->setChecked((r.RemoteControl.dwFeatures & 2) != 0);
    m_feature8->setChecked((r.RemoteControl.dwFeatures & 8) != 0);
    m_panel->setChecked(r.ControlPanel.bEnable != 0);
    m_polarity->setCurrentIndex(r.ControlPanel.bPolarityNO != 0 ? 1 : 0);
    m_polarity->setEnabled(m_panel->isChecked());
}

void CRemoteControlPage::Store() {
    tagRemSettings& r = EditorRecord();
    for (std::size_t i = 0; i < 4; ++i) r.RemoteControl.bRcDisArmCode[i] = BYTE(m_digits[i]->value());
    // Only bits 2 and 8 are replaced, and the rest are kept. For example, 0x0F with the first box
    // off and the second on becomes 0x0D.
    DWORD features = r.RemoteControl.dwFeatures & ~DWORD(2 | 8);
    if (m_feature2->isChecked()) features |= 2;
    if (m_feature8->isChecked()) features |= 8;
    r.RemoteControl.dwFeatures = features;
    r.ControlPanel.bEnable = m_panel->isChecked() ? 1 : 0;
    // A blank choice (-1) is stored as 0.
    r.ControlPanel.bPolarityNO = BYTE(std::max(0, m_polarity->currentIndex()));
}

}  // namespace ferrant
