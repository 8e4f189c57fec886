#pragma once
// The station pages of the main settings sheet that edit station-wide
// members of the editor's record: communication, date and time, dial on
// alarm and recording (both of the first adapter), and remote control.
//
// GUI thread only.

#include "ferrant/settings_page.h"

#include <QString>
#include <array>

class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTimeEdit;

namespace ferrant {

class CCommunicationPage : public CSettingsPage {
public:
    static constexpr int kDialogId = 239;
    static constexpr int kDeviceId = 245, kTypeId = 244, kRingsId = 279;
    static constexpr int kShownDevices = 30;
    CCommunicationPage();
    void Reload() override;
    void Store() override;

private:
    // The record's device behind each combo entry (empty names are skipped).
    std::vector<int> m_devices;
    QComboBox* m_device;
    QComboBox* m_type;
    QLineEdit* m_rings;
};

class CDateTimePage : public CSettingsPage {
public:
    static constexpr int kDialogId = 242;
    static constexpr int kSiteNameId = 260, kDetailsId = 303, kCalendarId = 257, kTimeId = 104;
    static constexpr int kPcTimeId = 290, kManualTimeId = 291;
    CDateTimePage();
    // The first time in each opening of the sheet: nothing chosen, and the
    // record's option becomes none.
    void OnSetActive() override;
    void OnSheetOpened() override { m_opened = false; }
    void Reload() override;
    void Store() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void enableManual(bool on);

    bool m_opened = false;
    QLineEdit* m_siteName;
    QPlainTextEdit* m_details;
    // The texts the edits showed when the record was loaded.
    QString m_shownSiteName;
    QString m_shownDetails;
    QCalendarWidget* m_calendar;
    QTimeEdit* m_time;
    QCheckBox* m_pcTime;
    QCheckBox* m_manualTime;
};

class CDialOnAlarmPage : public CSettingsPage {
public:
    static constexpr int kDialogId = 202;
    static constexpr std::array<int, 4> kPhoneIds = {1494, 1495, 1496, 1497};
    static constexpr std::array<int, 4> kTriesIds = {1035, 1036, 1037, 1038};
    static constexpr int kExitDelayId = 1265, kDialToSuccessId = 295, kUnattendedId = 1513;
    CDialOnAlarmPage();
    void Reload() override;
    void Store() override;

private:
    void chain();

    std::array<QLineEdit*, 4> m_phones{};
    std::array<QString, 4> m_shownPhones;  // as loaded from the record
    std::array<QLineEdit*, 4> m_tries{};
    // Whether numbers 2 to 4 were enabled, as last seen while number 1 was set.
    std::array<bool, 4> m_enabled{true, false, false, false};
    QLineEdit* m_exitDelay;
    QLineEdit* m_dialToSuccess;
    QLineEdit* m_unattended;
};

class CRecordingPage : public CSettingsPage {
public:
    static constexpr int kDialogId = 237;
    static constexpr int kQualityId = 1493, kQualitySliderId = 1489, kFramesDelayId = 258;
    static constexpr std::array<int, 3> kResolutionIds = {1485, 1486, 1487};
    static constexpr std::array<int, 3> kFrameDelayGroupIds = {1494, 1495, 293};
    // The recording quality's range, the slider's and the typed value's.
    static constexpr int kQualityMin = 1, kQualityMax = 100;
    CRecordingPage();
    void OnSetActive() override;
    void Reload() override;
    void Store() override;

private:
    QLineEdit* m_quality;
    QSlider* m_slider;
    std::array<QRadioButton*, 3> m_resolution{};
    QLineEdit* m_framesDelay;
};

class CRemoteControlPage : public CSettingsPage {
public:
    static constexpr int kDialogId = 249;
    static constexpr std::array<int, 4> kDigitIds = {266, 268, 270, 272};
    static constexpr std::array<int, 4> kSpinIds = {267, 269, 271, 273};
    static constexpr int kFeature2Id = 274, kFeature8Id = 275, kPanelId = 284, kPolarityId = 285;
    CRemoteControlPage();
    void OnSetActive() override;
    void Reload() override;
    void Store() override;

private:
    std::array<QSpinBox*, 4> m_digits{};
    QCheckBox* m_feature2;
    QCheckBox* m_feature8;
    QCheckBox* m_panel;
    QComboBox* m_polarity;
};

// A decimal typed by the user: a negative or missing value is 0.
unsigned long DecimalOf(const QString& text);

}  // namespace ferrant
