#pragma once
// The picture control the playback server's engines paint into: its message
// window takes each WM_REPLO_PAINT (a 24-bit DIB the message owns) and the
// control shows the picture scaled to fit, keeping its shape, on black.
//
// Threads: the user-interface thread; engines post to Target() from theirs.

#include "platform/types.h"
#include "tavicore/ui/ui_window.h"

#include <QImage>
#include <QWidget>
#include <memory>
#include <vector>

// The picture of a 24-bit DIB (bottom-up or top-down, rows padded to four
// bytes); a null image when the bytes are not such a DIB.
QImage ReploDibImage(const std::vector<BYTE>& dib);

class CReploPicture : public QWidget {
public:
    explicit CReploPicture(int controlId, QWidget* parent = nullptr);
    ~CReploPicture() override;

    // The window handle engines paint into.
    platform::HWND Target() const { return m_target->hwnd(); }
    // The picture shown last, and how many were painted.
    const QImage& Image() const { return m_image; }
    int PicturesPainted() const { return m_painted; }
    void Clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    std::unique_ptr<UiMessageTarget> m_target;
    QImage m_image;
    int m_painted = 0;
};
