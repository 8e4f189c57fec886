#pragma once
// CBCard: the dialog that shows the exchange of the station's business card
// with the connected station while the card's picture travels as a file: the
// copy clip (vi_copy.avi of the station's folder) playing, one bar for the
// outgoing and one for the incoming transfer, a stop button for the outgoing
// one. It follows the link on its own timer and ends itself when both sides
// have ended, when the link drops, or on Cancel.
// User-interface thread only.

#include "platform/types.h"

#include <QDialog>
#include <QTimer>
#include <functional>
#include <string>

class CAnimateCtrl;
class QProgressBar;
class QPushButton;

namespace trennick {

class CPacketConnection;

inline constexpr int kCardStopButton = 1105;
inline constexpr int kCardIncomingBar = 1251;
inline constexpr int kCardOutgoingBar = 1250;
inline constexpr int kCardAnimation = 1252;
inline constexpr WPARAM kCardExchangeFinished = 0x8021;
inline constexpr int kCardUpdateMs = 100;
inline constexpr const char* kCardCopyClipFile = "vi_copy.avi";

class CBCard : public QDialog {
public:
    // owner: the main window, below whose top half the dialog shows; the
    // dialog is a window of its own, which no dialog modal to the owner
    // blocks (its owner deletes it when still open at the end). command:
    // posts a command to the main window; clipFolder: where the copy clip
    // lies (without it, or without the clip, a plain notice shows).
    CBCard(QWidget* owner, CPacketConnection& link, std::function<void(WPARAM)> command,
           const std::string& clipFolder);

    // One update (as on each timer tick); returns false once the dialog ended.
    bool Update();
    void OnStop();
    void reject() override;
    int OutgoingPos() const;
    int IncomingPos() const;
    bool StopEnabled() const;
    const CAnimateCtrl* Animation() const { return m_animation; }

private:
    void finish();

    CPacketConnection& m_link;
    std::function<void(WPARAM)> m_command;
    QProgressBar* m_outgoing = nullptr;
    QProgressBar* m_incoming = nullptr;
    QPushButton* m_stop = nullptr;
    CAnimateCtrl* m_animation = nullptr;
    QTimer m_timer;
    bool m_ended = false;
};

}  // namespace trennick
