#pragma once
// CExpStatusBar: the event explorer's status bar. Its first part holds a
// "Cancel" button (901) and its second a progress bar (900), both hidden until
// used. Progress comes as four private messages to MessageHandle(), which any
// thread may post (the explorer's thread does, while it loads lists); Cancel
// sets the cancel flag the explorer handed over.
//
// Threads: the user-interface thread; posting to MessageHandle() from any.

#include "platform/message_window.h"
#include "platform/types.h"
#include "tavicore/ui/tavicore_ui_api.h"
#include "tavicore/ui/ui_button.h"
#include "tavicore/ui/ui_window.h"

#include <QStatusBar>
#include <atomic>
#include <memory>

class QProgressBar;

inline constexpr UINT WM_STATUS_PROGRESS_RANGE = 0x8001;   // wParam low end, lParam high end
inline constexpr UINT WM_STATUS_PROGRESS_STEP = 0x8002;    // wParam step size
inline constexpr UINT WM_STATUS_PROGRESS_POS = 0x8003;     // wParam position
inline constexpr UINT WM_STATUS_PROGRESS_STEPIT = 0x8004;

class TAVICORE_UI_API CExpStatusBar : public QStatusBar {
public:
    static constexpr int kProgressId = 900;
    static constexpr int kCancelId = 901;
    static constexpr UINT kFontFaceString = 311;
    static constexpr UINT kFontHeightString = 321;

    // `cancel` stays the caller's and may be null.
    explicit CExpStatusBar(std::atomic<bool>* cancel, QWidget* parent = nullptr);
    ~CExpStatusBar() override;

    void HideProgress();
    void ShowCancel();
    void HideCancel();

    platform::HWND MessageHandle() const { return m_target->hwnd(); }
    QProgressBar* Progress() const { return m_progress; }
    CMxNfsBtn* CancelButton() const { return m_cancel; }

private:
    LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnCancel();

    CMxNfsBtn* m_cancel = nullptr;
    QProgressBar* m_progress = nullptr;
    std::atomic<bool>* m_cancelEvent;
    int m_step = 1;
    std::unique_ptr<UiMessageTarget> m_target;
};
