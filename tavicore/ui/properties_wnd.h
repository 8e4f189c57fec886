#pragma once
// CPropertiesWnd: the small window of one recorded event's properties: station
// and camera, start and end date and time, frame size, frame count and event
// size, and in an optional lower section the time of the current snapshot. A
// player keeps one beside itself and feeds it each frame; the explorer opens
// one for the selected event and keeps its place in its settings record.
//
// The window deletes itself once closed (DestroyWindow) and tells its owner's
// message window WM_PROPERTIES_CLOSED; the owner must then forget it.
//
// Threads: the user-interface thread only.

#include "platform/message_window.h"
#include "platform/types.h"
#include "tavicore/event_file.h"
#include "tavicore/explorer_tree.h"
#include "tavicore/settings_records.h"
#include "tavicore/ui/tavicore_ui_api.h"
#include "tavicore/ui/ui_window.h"

#include <QDialog>
#include <string>

class CDBLumo;
class QLabel;

class TAVICORE_UI_API CPropertiesWnd : public QDialog {
public:
    static constexpr UINT kDialogId = 241;
    static constexpr int kSectionFrameId = 1145;

    // `header` must not be null. `db` may be null (the place is then neither
    // read nor kept). `owner` hears WM_PROPERTIES_CLOSED.
    CPropertiesWnd(int showSnapshot, const std::string& stationText, const std::string& cameraText,
                   const tagEventHeader* header, WORD eventSize, CDBLumo* db, platform::HWND owner);
    ~CPropertiesWnd() override;

    // Creates the window: places it, shows or hides the snapshot section and
    // fills the texts. TRUE.
    BOOL Create();
    void SetEventInfo(const tagEventHeader* header, const std::string& stationText, const std::string& cameraText,
                      WORD eventSize);
    void SetSnapshotInfo(const tagEventSnapshot* snapshot);
    // Destroys the window; the object deletes itself soon after.
    void DestroyWindow();

    bool SnapshotShown() const { return m_showSnapshot != 0; }
    // The text of a control, as the window shows it.
    QString ControlText(int controlId) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnInitDialog();
    void refreshEventTexts();
    void refreshSnapshotTexts();
    void showSection(bool show);
    void storePlace();
    QLabel* label(int id);

    tagEventHeader m_header{};
    tagEventSnapshot m_snapshot{};
    int m_showSnapshot;
    platform::HWND m_owner;
    WORD m_eventSize;
    tagDebriefSettings m_settings{};
    CDBLumo* m_db;
    std::string m_station, m_camera;
    bool m_sizeHidden = false;
    bool m_destroyed = false;
};
