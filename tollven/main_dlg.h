#pragma once
// CMainDlg: the site book's dialog inside the control's window. It lists the
// groups of the address database and the stations of the selected group,
// shows the selected station's name, number and group in three fields, and
// saves, deletes and dials stations. On first use (a database without groups)
// it imports the older address book and the default stations of
// "StationBook.ini". The station last called is kept in "StationBook.ini" and
// selected again at the next start.
//
// The texts are UTF-8, as the address database keeps them; the older book
// and StationBook.ini are read as 8-bit (Windows-1252) text where they are
// not UTF-8. Saving writes only the fields whose text changed.
//
// Saving starts from the selected station's record, so the selected station
// is updated; a station saved with none selected, and every imported one,
// starts from a blank record with a fresh UUID, so it never replaces another
// station. Dial with no number to call says so and fires nothing. The
// address database's failures end the step quietly (the lists stay as filled
// so far) but for the two start-up messages. Its message boxes do not wait:
// they are shown without a modal loop and traced, so a host without anybody
// to answer never hangs on them.
//
// GUI thread only. Dial and Close reach the control through the hooks it
// gives, each on a later pass of the event loop (as a posted message would).

#include "nordel/nordel_lib.h"
#include "platform/com/com_ptr.h"

#include <QWidget>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QFrame;

namespace tollven {

struct MainDlgHooks {
    std::function<void(const std::string& number)> dial;  // fire DoConnect
    std::function<void()> close;                          // fire DoExit
};

class CMainDlg : public QWidget {
public:
    CMainDlg(QWidget* parent, MainDlgHooks hooks);
    ~CMainDlg() override;

    // The dialog's start: the address database, the first-use import, the
    // lists, the station last called.
    void OnInitDialog();

    // The selected station's record; none when no station is selected.
    std::optional<STATION_SHORT_INFO> SelectedStation() const;
    void ShowStationInfo(bool show);
    void ShowDialButton(bool show);

    // The buttons.
    void OnDial();
    void OnNew();
    void OnSave();
    void DelStation();

private:
    enum class Messages { Show, None };
    struct Station {
        std::string group, name, number;
    };

    void buildWindow();
    void message(int stringId, bool error);
    bool loadGroups();
    void selectGroup(const std::string& name);
    void fillStations();
    void selectStation(int row);
    void showStation();
    // Saves one station from the selected record (or a fresh one); false when
    // it was refused or failed. The lists are not refilled.
    bool saveStation(const Station& station, bool fromSelection, Messages messages);
    void refill(const std::string& group);
    void importOldBook();
    void importDefaultStations();
    void readLastStationCalled();
    void writeLastStationCalled();
    std::string iniPath() const;

    MainDlgHooks m_hooks;
    platform::com::ComPtr<Izo_AddressMgr> m_pAdrsMgr;
    // One per item of the station list. A group's count is not known before
    // its rows are read, so the records are kept where they are written: a
    // growing list moves none of them (5,000 records of 1,276 bytes).
    std::deque<STATION_SHORT_INFO> m_stations;
    int m_selected = -1;  // the selected station's row, or -1
    std::string m_lastGroup, m_lastName;  // the station last called
    std::string m_savedId;                 // the station the last save wrote
    std::vector<std::string> m_knownGroups;  // the groups the database has

    QListWidget* m_groupList = nullptr;
    QListWidget* m_stationList = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_numberEdit = nullptr;
    QLineEdit* m_groupEdit = nullptr;
    QFrame* m_infoArea = nullptr;
    QPushButton* m_infoSwitch = nullptr;
    QPushButton* m_dialButton = nullptr;
    bool m_filling = false;  // the lists are being refilled: selections are not the user's
};

}  // namespace tollven
