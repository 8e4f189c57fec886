/*
 * Shows the live figures of a packet link in a form of labelled values, each label found again by
 * its control id. The free helpers turn byte counts, frame counts and elapsed milliseconds into
 * rates, a two-decimal frame rate and a capped percentage of line use. SetSite and
 * SetVideoStatistics only store their figures; Fill reads the link and those stored figures and
 * writes every label, cutting each text to its field's letter count.
 */
#include "trennick/panels/statistics_dlg.h"

#include "common/ansi_text.h"
#include "tavicore/ui/ui_help.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/link/packet_connection.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <cstdio>

namespace trennick {

// Bytes per second. It gives 0 for under a second or for no bytes; 5000 bytes over 2500 ms gives
// 2000.
ULONGLONG StatisticsRate(ULONGLONG bytes, DWORD elapsedMs) {
    if (elapsedMs < 1000 || bytes == 0) return 0;
    return bytes * 1000 / elapsedMs;
}

DWORD FrameRateHundredths(DWORD frames, DWORD elapsedMs) {
    if (frames == 0 || elapsedMs == 0) return 0;
    // Frames per second times 100, computed in 64 bits so that frames × 100000 cannot overflow;
    // 101 frames in 20000 ms give 505, that is 5.05.
    return static_cast<DWORD>(static_cast<ULONGLONG>(frames) * 100000 / elapsedMs);
}

std::string FrameRateText(DWORD hundredths) {
    // Two decimals always: 5.05 frames per second must not read "5.5".
    char text[32];
    std::snprintf(text, sizeof text, "%u.%02u", hundredths / 100, hundredths % 100);
    return text;
}

DWORD LineUsePercent(DWORD averageBytes, DWORD rateHundredths, DWORD lineBitsPerSecond) {
    if (lineBitsPerSecond == 0) return 0;
    // Bits per second is average bytes × frames per second × 8. With 1000 bytes and 505 hundredths
    // that is 1000 × 505 × 8 / 100 = 40400.
    const ULONGLONG bits = static_cast<ULONGLONG>(averageBytes) * rateHundredths * 8 / 100;
    // Share of the line, capped at 100; 40400 on a 57600 bps line gives 70. A line speed of zero
    // gives 0.
    return static_cast<DWORD>(std::min<ULONGLONG>(bits * 100 / lineBitsPerSecond, 100));
}

CStatistics::CStatistics(QWidget* parent, CPacketConnection& link) : QDialog(parent), m_link(link) {
    setWindowTitle("Link statistics");
    UiGiveHelp(this, help_topic::kLinkStatistics);
    auto* form = new QFormLayout(this);
    struct Row {
        int id;
        const char* label;
        const char* initial;
    };
    constexpr Row kRows[] = {
        {kStatSiteName, "Site", ""},
        {kStatSitePhone, "Phone", ""},
        {kStatLineSpeed, "Line speed", "0 bps"},
        {kStatSendSize, "Sending file size", "0"},
        {kStatReceiveSize, "Receiving file size", "0"},
        {kStatSendRate, "Send rate (bytes/s)", "0"},
        {kStatReceiveRate, "Receive rate (bytes/s)", "0"},
        {kStatSendFrameRate, "Sent frames per second", "0"},
        {kStatSendFrameSize, "Average sent frame", "0"},
        {kStatReceiveFrameRate, "Received frames per second", "0"},
        {kStatReceiveFrameSize, "Average received frame", "0"},
        {kStatSendLineUse, "Send line use (%)", "0"},
        {kStatReceiveLineUse, "Receive line use (%)", "0"},
    };
    // Every value label gets its row's id, which set() and Text() use to find it.
    for (const Row& row : kRows) form->addRow(row.label, UiSetControlId(new QLabel(row.initial, this), row.id));
    auto* ok = UiSetControlId(new QPushButton("OK", this), IDOK);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    form->addRow(ok);
}

// Stored only; the labels change at the next Fill.
void CStatistics::SetSite(const std::string& name, const std::string& phone) {
    m_siteName = name;
    m_sitePhone = phone;
}

void CStatistics::SetVideoStatistics(DWORD elapsedMs, DWORD frames, DWORD bytes) {
    m_videoMs = elapsedMs;
    m_videoFrames = frames;
    m_videoBytes = bytes;
}

// A limit of zero or less shows the whole text; an id with no label is ignored.
void CStatistics::set(int control, const std::string& text, int limit) {
    if (auto* label = UiControl<QLabel>(this, control)) {
        // Cut between letters: a name's UTF-8 letter is never split.
        const std::string_view shown = limit > 0 ? ansi_text::FirstLetters(text, static_cast<std::size_t>(limit)) : text;
        label->setText(QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())));
    }
}

std::string CStatistics::Text(int control) const {
    const auto* label = UiControl<QLabel>(this, control);
    // Gives an empty string for an id that has no label.
    return label != nullptr ? label->text().toStdString() : std::string();
}

void CStatistics::Fill() {
    // While the link is down nothing is written, so the labels keep their last values.
    if (!m_link.IsLinkUp()) return;
    set(kStatLineSpeed, std::to_string(m_lineSpeed) + " bps", 20);
    set(kStatSiteName, m_siteName, 60);
    set(kStatSitePhone, m_sitePhone, 28);
    ULONGLONG sentSize = 0, receivedSize = 0;
    m_link.GetTransferSizes(sentSize, receivedSize);
    set(kStatSendSize, std::to_string(sentSize), 10);
    set(kStatReceiveSize, std::to_string(receivedSize), 0);
    // Side 0 is sending and side 1 is receiving; the receive rate is shown uncut.
    for (int side = 0; side < 2; ++side) {
        ULONGLONG bytes = 0;
        DWORD elapsedMs = 0;
        m_link.GetTransferProgress(side, bytes, elapsedMs);
        set(side == 0 ? kStatSendRate : kStatReceiveRate, std::to_string(StatisticsRate(bytes, elapsedMs)),
            side == 0 ? 10 : 0);
    }
    // The send side has no frame count: its figures stay 0.
    const DWORD average = m_videoFrames != 0 && m_videoMs != 0 ? m_videoBytes / m_videoFrames : 0;
    const DWORD rate = FrameRateHundredths(m_videoFrames, m_videoMs);
    set(kStatReceiveFrameRate, FrameRateText(rate), 10);
    set(kStatReceiveFrameSize, std::to_string(average), 10);
    set(kStatReceiveLineUse, std::to_string(LineUsePercent(average, rate, m_lineSpeed)), 10);
}

}  // namespace trennick
