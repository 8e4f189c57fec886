#pragma once
// The scheduler editor control's windows: CKalvoDlg, the main dialog filling
// the control (a list per day of the week under a coloured day caption, and
// the buttons Add, Remove and Remove All), and CScheduleEventDlg, the
// "Schedule Event" dialog in which the user picks an action, a time and the
// days it runs on. They show and change the control's lists only through the
// control (kalvo/kalvo_ctrl.h).
//
// GUI thread only.

#include <QDialog>
#include <QLabel>
#include <QWidget>
#include <array>
#include <vector>

class CKalvoCtrl;
class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QTimeEdit;

namespace kalvo {

// A day's caption: its whole area painted in a pale yellow, its text on one
// line, centred, red for Sunday and Saturday and dark blue for the others.
class CDayCaption : public QLabel {
public:
    CDayCaption(const QString& text, bool weekend, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_weekend;
};

// "Schedule Event": OK is taken only with an action and at least one day.
class CScheduleEventDlg : public QDialog {
public:
    static constexpr int kActionId = 1020;
    static constexpr int kTimeId = 1021;
    static constexpr int kFirstDayId = 1030;  // 1030 Sunday to 1036 Saturday

    struct Choice {
        long operationId = 0;
        int hour = 0, minute = 0;
        std::array<bool, 7> days{};
    };

    CScheduleEventDlg(const CKalvoCtrl& control, QWidget* parent);
    // IDOK with the user's choice, or IDCANCEL.
    int DoModal();
    const Choice& Chosen() const { return m_choice; }
    void OnOK();

private:
    QComboBox* m_action;
    QTimeEdit* m_time;
    std::array<QCheckBox*, 7> m_days{};
    Choice m_choice;
};

class CKalvoDlg : public QWidget {
public:
    static constexpr int kFirstListId = 1000;     // 1000 Sunday to 1006 Saturday
    static constexpr int kFirstCaptionId = 1040;  // the day captions
    static constexpr int kAddId = 1010;
    static constexpr int kRemoveId = 1011;
    static constexpr int kRemoveAllId = 1012;

    explicit CKalvoDlg(CKalvoCtrl& control);
    // The control whose window this is.
    CKalvoCtrl& Control() const { return m_control; }

    // Shows the control's lists again and updates the buttons.
    void ShowWeek();
    void OnAdd();
    void OnRemove();
    void OnRemoveAll();

private:
    void updateButtons();

    CKalvoCtrl& m_control;
    std::array<QListWidget*, 7> m_lists{};
    QPushButton* m_remove;
    QPushButton* m_removeAll;
    int m_lastClicked = -1;
};

}  // namespace kalvo
