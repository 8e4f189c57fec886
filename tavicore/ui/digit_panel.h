#pragma once
// CDigitPanel: the LED digit panel that shows a time of day as hh:mm:ss in
// lit seven-segment digits, drawn with Qt. The player window keeps one in its
// toolbar for the time of the frame shown.
//
// Threads: the user-interface thread only.

#include "platform/types.h"
#include "tavicore/ui/tavicore_ui_api.h"

#include <QWidget>

class TAVICORE_UI_API CDigitPanel : public QWidget {
public:
    CDigitPanel();
    ~CDigitPanel() override;

    // Makes the panel a child of `parent` under control id `id`. `groups` is
    // the number of digit pairs after the hours (2: minutes and seconds) and
    // `style` 1 draws lit segments on a dark face. TRUE.
    BOOL Create(QWidget* parent, UINT id, int groups, int style);
    void SetTime(WORD hour, WORD minute, WORD second);
    // The two layout steps before the panel is moved: the digits' size from
    // the panel's height, then the panel's size from the digits.
    void RecalcLayout();
    void SizeToContent();
    // Hides the panel and takes it out of its parent.
    void DestroyPanel();

    // The text shown, "hh:mm:ss".
    QString Text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawDigit(class QPainter& p, int x, int digit) const;

    WORD m_hour = 0, m_minute = 0, m_second = 0;
    int m_groups = 2;
    int m_style = 1;
    int m_digitWidth = 9;
    int m_digitHeight = 16;
};
