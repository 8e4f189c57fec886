/*
 * Runs a dialog that follows a business-card exchange over the packet link. The constructor builds
 * the copy clip, two percentage bars and a stop button, then starts a timer that calls Update on
 * each tick. Update reads the send side only for card-picture files, and the receive side only
 * while a file receive is running. It moves the bars, hands kCardExchangeFinished to the command
 * callback when a side reaches its end state, and closes the dialog once neither side runs or the
 * link is down. reject stops both sides first, and finish makes every later Update return false.
 */
#include "trennick/panels/card_exchange_dlg.h"

#include "common/lumo_deb.h"
#include "tavicore/ui/ui_help.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/image/animate_ctrl.h"
#include "trennick/link/file_transfer.h"
#include "trennick/link/packet_connection.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <filesystem>

namespace trennick {

// The dialog has no parent; owner is read only to place it.
CBCard::CBCard(QWidget* owner, CPacketConnection& link, std::function<void(WPARAM)> command,
               const std::string& clipFolder)
    : QDialog(nullptr), m_link(link), m_command(std::move(command)) {
    setWindowTitle("Business card");
    UiGiveHelp(this, help_topic::kAddressBook);
    // Every close, including the one in Update, deletes the dialog once control is back in the
    // event loop.
    setAttribute(Qt::WA_DeleteOnClose);
    // A window of its own: a dialog modal to the owner (the address book
    // filing the card that came with this exchange) leaves it usable, and
    // its end never ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    m_animation = UiSetControlId(new CAnimateCtrl(this), kCardAnimation);
    m_animation->setText("Exchanging business cards");
    std::string why = "no folder for it";
    // When the folder is empty, Open is never called and the trace reports "no folder for it";
    // otherwise Open may fill in its own reason.
    if (!clipFolder.empty() &&
        m_animation->Open((std::filesystem::path(clipFolder) / kCardCopyClipFile).string(), &why)) {
        m_animation->Play(0, -1, -1);
    } else {
        LUMO_TRACE(3, "CBCard: the copy clip is not played (%s)", why.c_str());
    }
    m_outgoing = UiSetControlId(new QProgressBar(this), kCardOutgoingBar);
    m_incoming = UiSetControlId(new QProgressBar(this), kCardIncomingBar);
    // Both bars count percent, 0 to 100.
    for (QProgressBar* bar : {m_outgoing, m_incoming}) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }
    m_stop = UiSetControlId(new QPushButton(this), kCardStopButton);
    m_stop->setIcon(QApplication::style()->standardIcon(QStyle::SP_BrowserStop));
    m_stop->setToolTip("Stop sending");
    // The button is enabled only while the outgoing picture is actually moving (send state 3).
    m_stop->setEnabled(false);
    connect(m_stop, &QPushButton::clicked, this, [this] { OnStop(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_animation);
    layout->addWidget(new QLabel("Sending the card:", this));
    layout->addWidget(m_outgoing);
    layout->addWidget(new QLabel("Receiving the card:", this));
    layout->addWidget(m_incoming);
    layout->addWidget(m_stop);
    // Places the dialog at the owner's left edge, half way down the owner.
    if (owner != nullptr) move(owner->x(), owner->y() + owner->height() / 2);
    // Update runs every kCardUpdateMs (100 ms) until finish stops the timer.
    m_timer.setInterval(kCardUpdateMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Update(); });
    m_timer.start();
    show();
}

// Stopping a side and making it ready again always succeed: their results
// (always 1) are not read here.
void CBCard::OnStop() {
    (void)m_link.SetSendStatus(0, 0, nullptr);
    (void)m_link.SetSendStatus(-1, 0, nullptr);
    setFocus();
    m_stop->setEnabled(false);
}

void CBCard::reject() {
    (void)m_link.SetSendStatus(0, 0, nullptr);
    (void)m_link.SetReceiveStatus(0, nullptr);
    (void)m_link.SetSendStatus(-1, 0, nullptr);
    // Sending and receiving are stopped and sending is made ready again before the clip closes and
    // the dialog ends.
    m_animation->Close();
    // Stops the timer before the dialog closes, so no tick can run Update on a dialog being
    // deleted.
    finish();
    QDialog::reject();
}

void CBCard::finish() {
    m_ended = true;
    m_timer.stop();
}

bool CBCard::Update() {
    if (m_ended) return false;
    // A dropped link cancels the whole exchange as Cancel does.
    if (!m_link.IsLinkUp()) {
        reject();
        return false;
    }
    bool outgoingRuns = false;
    ULONGLONG total = 0, done = 0;
    LONG kind = 0;
    const LONG sent = m_link.GetSendStatus(&total, &done, &kind, nullptr, nullptr);
    // A send of any other kind leaves outgoingRuns false, so the dialog ends unless the incoming
    // side still runs.
    if (kind == kFileKindCardPicture) {
        switch (sent) {
        case 1:
            m_outgoing->setValue(0);
            outgoingRuns = true;
            break;
        case 3:
            // For example, done 512 of total 2048 gives 25; a total of 0 gives 0, and the result
            // is capped at 100.
            m_outgoing->setValue(static_cast<int>(total == 0 ? 0 : std::min<ULONGLONG>(done * 100 / total, 100)));
            m_stop->setEnabled(true);
            outgoingRuns = true;
            break;
        // These states end the outgoing side: sending is made ready again, the bar is reset and
        // the stop button is disabled.
        case 4: case 6: case 7: case 8:
            (void)m_link.SetSendStatus(-1, 0, nullptr);
            m_outgoing->setValue(0);
            m_stop->setEnabled(false);
            break;
        case 9:
            // The callback runs before sending is made ready again.
            m_command(kCardExchangeFinished);
            (void)m_link.SetSendStatus(-1, 0, nullptr);
            m_stop->setEnabled(false);
            break;
        default:
            break;
        }
    }

    bool incomingRuns = false;
    total = 0;
    done = 0;
    kind = 0;
    // Only a card's own transfer is read here: reading an ended transfer of
    // another kind would take its end away from the transfer window.
    const LONG state = m_link.GetFileReceiveStatus();
    if (state == REC_RECEIVING || state == REC_USER_DISCONNECTING) {
        const LONG received = m_link.GetReceiveStatus(&total, &done, &kind, nullptr, nullptr);
        if (kind < 0 || kind == 1 || kind == 2) {
            if (received == REC_RECEIVING) {
                m_incoming->setValue(static_cast<int>(total == 0 ? 0 : std::min<ULONGLONG>(done * 100 / total, 100)));
                incomingRuns = true;
            } else if (received == REC_USER_DISCONNECTING) {
                // The incoming side counts as ended here: incomingRuns stays false.
                m_command(kCardExchangeFinished);
            }
        }
    } else {
        m_incoming->setValue(0);
    }

    // Neither side runs, so the dialog stops its timer and closes itself, which deletes it.
    if (!outgoingRuns && !incomingRuns) {
        finish();
        close();
        return false;
    }
    return true;
}

// These report the controls' present state without changing it.
int CBCard::OutgoingPos() const { return m_outgoing->value(); }
int CBCard::IncomingPos() const { return m_incoming->value(); }
bool CBCard::StopEnabled() const { return m_stop->isEnabled(); }

}  // namespace trennick
