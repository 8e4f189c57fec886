/*
 * Runs one station-to-station link. Outgoing messages are framed into buckets and written through
 * the owned LinkTransport. Bytes the transport reads are decoded back into buckets in
 * FilterPollBuff and dispatched by kind to file transfer, chat, audio, video, serial output or
 * token handling, with the hello exchange gating everything else. Almost every method takes
 * m_bucketLock, and the methods it calls take it again on the same thread, so the read pass, the
 * timed checks and the owner's calls see one state. resetState clears per-call state before a
 * call; ResetLinkState also starts the setup timer that CheckTimeOuts enforces; the destructor
 * finishes the file side before the transport goes.
 */
#include "trennick/link/packet_connection.h"

#include "trennick/link/hello_login.h"

#include "common/fixed_text.h"
#include "common/kc_reg.h"
#include "tavicore/product_key.h"
#include "trennick/link/link_trace.h"

#include <chrono>
#include <cstring>
#include <filesystem>

namespace trennick {

namespace {

// SendLineSync sends at most one sync per this period: only when strictly more than this much time
// has passed since the last one sent.
constexpr DWORD kLineSyncPeriodMs = 20000;
// CheckSync reports the line lost once strictly more than this much time has passed since the last
// sync received.
constexpr DWORD kLineLostAfterMs = 60000;
// ProcessSending sends our card again after this long while it stays unconfirmed.
constexpr DWORD kCardResendMs = 6000;

// Allocates the nominal size, retrying with three quarters of the previous
// size until an allocation succeeds.
platform::ZeroedBuffer allocateBuffer(DWORD& length) {
    // length is in/out: on return it holds the size actually allocated. Dividing before
    // multiplying keeps the shrink from overflowing a DWORD. Example: 1000 fails, then 750 is
    // tried (1000/4*3), then 561 (750/4 = 187, times 3). Once the size drops below 64 it gives up
    // with length 0 and an empty buffer.
    while (length >= 64) {
        // Success is judged only by the buffer being non-empty.
        if (platform::ZeroedBuffer buffer(length); !buffer.empty()) return buffer;
        length = length / 4 * 3;
    }
    length = 0;
    return {};
}

// Reads the user name from its fixed-size field at kUserNameOffset, bounded by
// kUserTextFieldBytes, so an unterminated field cannot be read past.
std::string userName(const UserRecord& record) {
    const char* text = reinterpret_cast<const char*>(record.data() + kUserNameOffset);
    return fixed_text::Read(text, kUserTextFieldBytes);
}

}  // namespace

// The millisecond count is truncated to a DWORD, so it wraps after about 49.7 days. The link
// compares times by unsigned subtraction (t - start), which stays correct across the wrap for
// intervals shorter than that.
DWORD systemTimerMs() {
    using namespace std::chrono;
    return static_cast<DWORD>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Each flag is true for any nonzero stored value. The same CKcReg object is re-pointed at each
// section and value name in turn, so every read must set all three (section, name, default) before
// reading.
LinkSettings readLinkSettings() {
    CKcReg reg = ProductKey("Comms");
    // Each value is read with its default and written back at once, so that
    // after a first run every value exists.
    auto readFlag = [&reg](const char* section, const char* name, DWORD fallback) {
        reg.SetSection(section);
        reg.SetValueName(name);
        reg.SetDefault(fallback);
        const DWORD value = reg.ReadDword();
        reg.Write(value);
        return value != 0;
    };
    LinkSettings settings;
    settings.useOnlyQcif = readFlag("Video", "Use Only QCIF Mode", 0);
    settings.syncsVerification = readFlag("Comms", "Syncs Verification", 1);
    settings.sendSyncs = readFlag("Comms", "IsSendSyncs", 1);
    // NetOut and NetOutPort share the "Video\\Network" section; the constructor uses them together
    // to decide whether network video output is created.
    settings.netOut = readFlag("Video\\Network", "NetOut", 0);
    reg.SetSection("Video\\Network");
    reg.SetValueName("NetOutPort");
    reg.SetDefault("4598");
    // The port is kept and written back as text, read the same way as the flags: default first,
    // then stored back so the value exists afterwards.
    settings.netOutPort = reg.ReadString();
    reg.Write(settings.netOutPort);
    return settings;
}

// The link as its file transfer sees it.
class CPacketConnection::FileLink : public FileTransferLink {
public:
    // Holds only a reference. The link owns this adapter through m_fileLink, so it never outlives
    // the link it forwards to.
    explicit FileLink(CPacketConnection& link) : m_link(link) {}
    bool sendToken(WORD tokenId) override { return m_link.sendToken(tokenId); }
    LONG sendBucket(WORD bucketType, const BYTE* payload, DWORD length, WORD bucketNo,
                    const char* checkHeader) override {
        return m_link.SendBucketWithCheck(bucketType, payload, length, bucketNo, checkHeader);
    }
    DWORD nowMs() override { return m_link.now(); }
    LONG peerProtocolNumber() override { return m_link.m_peerProtocolNumber; }
    // The newer layout is protocol version 2, which GetProtocolVersion reports only when the peer
    // announced kCapNewLayout.
    bool peerNewLayout() override { return m_link.GetProtocolVersion() == 2; }
    DWORD maxChunk() override { return m_link.GetMaxChunk(); }
    void notice(UINT stringId, const std::string& argument) override { m_link.notice(stringId, argument); }
    void post(UINT message, WPARAM wParam, LPARAM lParam) override { m_link.post(message, wParam, lParam); }
    bool remoteSiteInfo(SiteInfoBlock& site) override { return m_link.m_host->remoteSiteInfo(site); }
    void errorLamp() override { m_link.errorLamp(); }
    void cardPictureSent() override { m_link.m_myCardStatus |= kCardPictureSent; }
    void transferEnded(const LinkTransferResult& ended) override {
        if (m_link.m_window != nullptr) {
            // The result is copied into an owned object for the owner window; with no window the
            // report is dropped.
            m_link.m_window->postOwned(kMsgTransferEnded, 0, std::make_unique<LinkTransferResult>(ended));
        }
    }
    // The transfer's last write ends an exchange, so the transport is told to stop watching for a
    // reply and give the loop back (see LinkTransport::ReturnToLoop).
    void exchangeEnded() override { m_link.m_transport->ReturnToLoop(); }
    void cardPictureReceived(const std::string& path) override {
        m_link.m_peerCardStatus |= kCardPictureReceived;
        // The path is copied into the fixed-size picture field, bounded by its size.
        fixed_text::Write(m_link.m_peerCard.picture, sizeof m_link.m_peerCard.picture, path);
    }

private:
    CPacketConnection& m_link;
};

// services.clock and services.settings are optional. A missing clock falls back to systemTimerMs.
// Missing settings are read from the registry, which also writes the defaults back.
CPacketConnection::CPacketConnection(const LinkServices& services, std::unique_ptr<LinkTransport> transport)
    : m_transport(std::move(transport)),
      m_window(services.window),
      m_host(services.host),
      m_identity(services.identity),
      m_clock(services.clock ? services.clock : LinkClock(systemTimerMs)),
      m_settings(services.settings ? *services.settings : readLinkSettings()),
      m_decoder(1),
      m_fileLink(std::make_unique<FileLink>(*this)),
      m_files(*m_fileLink) {
    // attach stamps the transport's first activity through now(), which reads m_clock, so the
    // clock must already be set. Every member initializer has run by the time the body starts.
    m_transport->attach(*this);
    // From here on m_host is never null, so the rest of the link calls it without checks.
    if (m_host == nullptr) {
        m_host = &m_defaultHost;
    }
    // Each buffer may shrink on its own. The bucket length is the smaller of the two, so a bucket
    // built into the send buffer also fits the receive side. Example: the send buffer gets 1000
    // and the receive buffer shrinks to 750, so buckets are limited to 750. If either allocation
    // fails entirely, the bucket length is 0.
    DWORD sendLength = services.nominalBuffLen;
    m_sendBuffer = allocateBuffer(sendLength);
    DWORD receiveLength = services.nominalBuffLen;
    m_receiveBuffer = allocateBuffer(receiveLength);
    m_bucketBuffLen = std::min(sendLength, receiveLength);
    m_decoder.setBucketBuffLen(m_bucketBuffLen);
    // Until a hello arrives, the decoder works with peer protocol 0; GetHello sets the real
    // number.
    m_decoder.setPeerProtocolNumber(0);
    const DWORD t = now();
    m_statsIntervalStartMs = t;
    // Network video output is made only when the NetOut setting is on and a factory was supplied.
    // The link keeps the returned object in m_netOut and hands the video receiver only its
    // pointer.
    if (m_settings.netOut && services.networkVideoOutput) {
        m_netOut = services.networkVideoOutput(m_settings.netOutPort);
        m_videoRx.setNetworkOutput(m_netOut.get());
    }
}

CPacketConnection::~CPacketConnection() {
    // Finishing first lets the file side end its work while the transport can still carry it.
    FinishLink();
    // The transport goes while the link it may still report to is whole.
    m_transport.reset();
}

// Runs once per call. m_finished makes repeat calls return at once; resetState clears it so the
// next call can finish again.
void CPacketConnection::FinishLink() {
    std::lock_guard lock(m_bucketLock);
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_files.Finish();
}

// Without an owner window the notice is dropped silently.
void CPacketConnection::post(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_window != nullptr) {
        m_window->postMessage(message, wParam, lParam);
    }
}

// Besides lighting the long lamp, this marks the current bucket as failed. FilterPollBuff clears
// the mark before each bucket and reads it afterwards to skip the brief activity lamp.
void CPacketConnection::errorLamp() {
    m_host->showDataLamp(1, kErrorLampMs);
    m_bucketFailedCheck = true;
}

// Throttles one lamp notice. The first call always passes; later calls pass only once
// kLampNoticeMs has gone by since the last call that passed. Unsigned subtraction keeps this right
// across a clock wrap.
bool CPacketConnection::lampDue(LampNotice& notice) {
    const DWORD t = now();
    if (notice.posted && static_cast<DWORD>(t - notice.lastMs) < kLampNoticeMs) return false;
    notice.posted = true;
    notice.lastMs = t;
    return true;
}

// Only the first "%s" is replaced: with "%s to %s" the second stays literal. The text is always
// traced, but it is posted only when there is an owner window and m_nEnableMessage is set.
void CPacketConnection::notice(UINT stringId, const std::string& argument) {
    // The resource's "%s" takes the argument; nothing else of it is a format.
    std::string text = loadString(stringId);
    if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, argument);
    linkTrace(3, "CPacketConnection: notice %u: %s", stringId, text.c_str());
    if (m_window != nullptr && m_nEnableMessage) {
        m_window->postOwned(kMsgUserNotice, stringId, std::make_unique<std::string>(std::move(text)));
    }
}

// ---- slots 1-3 ----

void CPacketConnection::ResetHelloState() {
    // Clears the sync times and the acceptance but leaves m_helloReceived as it is, so
    // FilterPollBuff keeps admitting every bucket kind.
    std::lock_guard lock(m_bucketLock);
    m_lastSyncReceivedMs = 0;
    m_lastSyncSentMs = 0;
    m_helloAccepted = 0;
}

// Returns 1 only when a sync was written. Example: with the hello accepted, peer protocol at least
// 4 and syncs enabled, a sync last sent at 10000 is not repeated at 30000 (exactly 20000 elapsed)
// but is sent at 30001.
LONG CPacketConnection::SendLineSync() {
    std::lock_guard lock(m_bucketLock);
    const DWORD t = now();
    if (m_helloAccepted == 0 || m_peerProtocolNumber < 4 || !m_settings.sendSyncs ||
        t - m_lastSyncSentMs <= kLineSyncPeriodMs) {
        return 0;
    }
    sendToken(ID_DSVD_LINE_SYNC);
    m_lastSyncSentMs = t;
    return 1;
}

// Returns 1 (line alive) whenever verification does not apply: hello not accepted, peer protocol 3
// or below, the setting off, or the read queue disabled. Example: last sync received at 100000;
// the result is still 1 at 160000 and becomes 0 at 160001.
LONG CPacketConnection::CheckSync() {
    std::lock_guard lock(m_bucketLock);
    if (m_helloAccepted == 0 || m_peerProtocolNumber <= 3 || !m_settings.syncsVerification ||
        !IsReadQueueEnabled()) {
        return 1;
    }
    return now() - m_lastSyncReceivedMs > kLineLostAfterMs ? 0 : 1;
}

// ---- what a transport asks of its link ----

void LinkTransport::attach(CPacketConnection& link) {
    // The link is stored first because now() reads the link's clock through it. attached() runs
    // last so a transport's own setup already sees its link.
    m_link = &link;
    m_lastActivityMs = now();
    attached();
}

// All transport time comes from the link's clock, so a test clock given to the link also drives
// the transport.
DWORD LinkTransport::now() const { return m_link->now(); }

void LinkTransport::post(UINT message, WPARAM wParam, LPARAM lParam) const { m_link->post(message, wParam, lParam); }

// Sent rather than posted, so the caller gets the owner window's reply; the result is 0 when there
// is no window.
LRESULT LinkTransport::sendOwnerMessage(WPARAM code, LPARAM parameter) const {
    return m_link->m_window != nullptr ? m_link->m_window->sendMessage(kMsgCommMessage, code, parameter) : 0;
}

// ---- slots 71-75 ----

void CPacketConnection::SetDisconnectStatus() {
    // Marks every opened video side closed and tells the file transfer that the line dropped.
    std::lock_guard lock(m_bucketLock);
    linkTrace(5, "%s, %s, LINE %d",
              "CPacketConnection::SetDisconnectStatus() FileSendStatus=SEND_USER_DISCONNECTING\n",
              "pakconn", __LINE__);
    closeVideoStates();
    m_files.OnLineDropped();
}

DWORD CPacketConnection::GetDisconnectTime() {
    std::lock_guard lock(m_bucketLock);
    return m_disconnectTimeMs;
}

void CPacketConnection::ClearDisconnectTime() {
    std::lock_guard lock(m_bucketLock);
    m_disconnectTimeMs = 0;
}

// On a bad length or a failed checksum it drops the connection state, lights the error lamp and
// returns 0. Only a block that checks out is handed to the host, and then the result is 1.
LONG CPacketConnection::ReceiveSiteInfo(const BYTE* body, DWORD length) {
    std::lock_guard lock(m_bucketLock);
    const char* token = tokenText(ID_DSVD_SITEINFO).data();
    linkTrace(3, "CPacketConnection::ReceiveSiteInfo() %s Recieved...", token);
    const SiteInfoParse parse = parseSiteInfoBody(body, length);
    if (parse.result != SiteInfoResult::Ok) {
        if (parse.result == SiteInfoResult::BadLength) {
            linkTrace(1, "%s Receive ERROR: Invalid SITE_INFO_GUID length", token);
        } else {
            linkTrace(1, "%s ERROR: Invalid CRC, read: %ld, calc: %ld", token,
                      static_cast<long>(parse.readChecksum), static_cast<long>(parse.calcChecksum));
        }
        SetNotConnected();
        errorLamp();
        return 0;
    }
    m_host->recordRemoteSite(parse.block);
    linkTrace(3, "CPacketConnection::ReceiveSiteInfo(): chGUID=%s, chSiteName=%s chSitePhone=%s\n",
              parse.block.guid, parse.block.siteName, parse.block.sitePhone);
    return 1;
}

// Returns 0 without writing when there is no identity or it cannot supply this station's block.
// Otherwise it returns SendBucket's result. The block's texts are terminated before being built
// into the payload.
LONG CPacketConnection::SendSiteInfo() {
    std::lock_guard lock(m_bucketLock);
    SiteInfoBlock site{};
    if (m_identity == nullptr || !m_identity->thisSiteInfo(site)) {
        linkTrace(1, "CPacketConnection::SendSiteInfo() this station's identity cannot be read");
        return 0;
    }
    terminateTexts(site);
    const std::string_view token = tokenText(ID_DSVD_SITEINFO);
    const std::vector<BYTE> payload = buildSiteInfoPayload(token, site);
    const LONG written = SendBucket(kTokenBucket, payload.data(), static_cast<DWORD>(payload.size()));
    linkTrace(3, "\t%s Sent...", token.data());
    return written;
}

// ---- buckets ----

bool CPacketConnection::GetBucket(BYTE* buffer, DWORD capacity, ParseCursor& cursor) {
    // Decodes from a caller's buffer under the same lock as the read pass, so the decoder's state
    // is never shared by two decodes at once.
    std::lock_guard lock(m_bucketLock);
    return m_decoder.getBucket(buffer, capacity, cursor);
}

// Clamps the span's size to what a DWORD can hold and uses it as the kept capacity.
LONG CPacketConnection::FilterPollBuff(std::span<BYTE> buffer, DWORD& length) {
    return FilterPollBuff(buffer, length, static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 0xFFFFFFFFu)));
}

// length is in/out. On entry it counts every byte in the buffer, including the tail the last pass
// left. On return it is the unconsumed tail, which the transport keeps ahead of its next read.
// Returns 1 after a complete pass, or -1 when a user disconnect stops it.
LONG CPacketConnection::FilterPollBuff(std::span<BYTE> buffer, DWORD& length, DWORD keptCapacity) {
    std::lock_guard lock(m_bucketLock);
    // The transport appends what it read behind what the last pass left.
    const DWORD arrived = length >= m_bytesAlreadyCounted ? length - m_bytesAlreadyCounted : length;
    m_stats.bytesReceived += arrived;
    m_lineBytes += arrived;
    m_bytesAlreadyCounted = 0;
    ParseCursor cursor;
    // Never past the bytes the buffer holds, whatever the kept capacity.
    cursor.dataLength = static_cast<DWORD>(std::min<std::size_t>(length, buffer.size()));
    // The decoder is given the kept capacity, which may be smaller than the span; the data length
    // above is bounded by the span itself.
    const DWORD capacity = keptCapacity;
    for (;;) {
        // The loop ends only when no complete bucket remains. The leftover is remembered as
        // already counted, and the figures sink is offered a report.
        if (!m_decoder.getBucket(buffer.data(), capacity, cursor)) {
            length = cursor.remaining;
            m_bytesAlreadyCounted = length;
            reportFigures();
            return 1;
        }
        ++m_stats.bucketsReceived;
        m_bucketFailedCheck = false;
        const DecodedBucket& bucket = m_decoder.current();
        // A bucket ignored here also skips the activity lamp, because continue jumps past it.
        if (m_helloReceived == 0) {
            // Until the peer's own hello has arrived and checked out, only
            // the hello exchange is acted on.
            DWORD skip = 0;
            // Only token buckets can belong to the hello exchange; every other kind, and any token
            // not found, is ignored until the peer's hello has been taken. skip is filled by
            // findRoute but not used.
            const TokenRoute* route =
                bucket.kind() == kTokenBucket ? findRoute(bucket.Payload, bucket.BucketLen, skip) : nullptr;
            if (route == nullptr || !partOfHelloExchange(route->id)) {
                linkTrace(3, "CPacketConnection::FilterPollBuff() %s before the peer's hello: ignored",
                          route != nullptr ? tokenName(route->id) : "a bucket");
                continue;
            }
        }
        switch (bucket.kind()) {
        case kTokenBucket:
            // After a token is handled, a transfer that entered a user-disconnecting state ends
            // the pass. length 0 discards the unread bytes, and -1 tells the transport to stop.
            CheckAcknowledgment(bucket.Payload, bucket.BucketLen);
            if (m_files.SendStatus() == SEND_USER_DISCONNECTING) {
                linkTrace(5, "CPacketConnection::FilterPollBuff()\n\tFileSendStatus == SEND_USER_DISCONNECTING");
                length = 0;
                return -1;
            }
            if (m_files.ReceiveStatus() == REC_USER_DISCONNECTING) {
                linkTrace(5, "CPacketConnection::FilterPollBuff()\n\tFileSendStatus == REC_USER_DISCONNECTING\n");
                length = 0;
                return -1;
            }
            break;
        case kFileBlockBucket:
            ReceiveData(bucket);
            break;
        case kChatBucket:
            ReceiveChatText(bucket);
            break;
        case kAudioBucket:
            StoreAudioFrame(bucket);
            break;
        case kSerialOutBucket:
            ReceiveSerialOutCommand(bucket);
            break;
        // Every kind not named above is counted as a video frame and handed to the video receiver.
        default:  // 4, 6, 10, 11
            ++m_stats.videoFramesReceived;
            StoreNewFrame(bucket);
            break;
        }
        // The brief lamp of a bucket, unless its check failed and lit the
        // longer one.
        if (!m_bucketFailedCheck && lampDue(m_receiveLamp)) m_host->showDataLamp(1, kActivityLampMs);
    }
}

// A plain bucket carries no check header; both paths go through SendBucketWithCheck.
LONG CPacketConnection::SendBucket(WORD bucketType, const BYTE* payload, DWORD length, WORD bucketNo) {
    return SendBucketWithCheck(bucketType, payload, length, bucketNo, nullptr);
}

// The bucket is built in m_sendBuffer under m_bucketLock, and the write also holds m_writeLock. A
// result of 0 means it did not fit m_bucketBuffLen or nothing was written. Any nonzero result may
// post the send lamp notice, but only a positive count is added to the statistics.
LONG CPacketConnection::SendBucketWithCheck(WORD bucketType, const BYTE* payload, DWORD length, WORD bucketNo,
                                            const char* checkHeader) {
    std::lock_guard lock(m_bucketLock);
    const DWORD bytes = buildBucketWithCheck(m_sendBuffer, bucketType, payload, length, m_peerProtocolNumber,
                                             bucketNo, m_bucketBuffLen, checkHeader);
    if (bytes == 0) {
        linkTrace(1, "CPacketConnection::SendBucket() type %u: payload of %lu bytes does not fit a bucket",
                  static_cast<unsigned>(bucketType), static_cast<unsigned long>(length));
        return 0;
    }
    LONG written;
    {
        std::lock_guard writeLock(m_writeLock);
        // Always written with mode 0 to the bucket write queue.
        written = ConnectWrite(m_sendBuffer.data(), bytes, 0, kBucketWriteQueue);
    }
    if (written != 0) {
        if (lampDue(m_sendLamp)) post(kMsgBytesWritten, 0, 1);
        if (written > 0) {
            m_stats.bytesSent += static_cast<ULONGLONG>(written);
            m_lineBytes += static_cast<ULONGLONG>(written);
            ++m_stats.bucketsSent;
        }
    }
    return written;
}

// An unknown token id (empty text) writes nothing and gives false. Any nonzero write result,
// negative included, gives true.
bool CPacketConnection::sendToken(WORD tokenId) {
    const std::string_view text = tokenText(tokenId);
    if (text.empty()) {
        return false;
    }
    return SendBucket(kTokenBucket, reinterpret_cast<const BYTE*>(text.data()),
                      static_cast<DWORD>(text.size())) != 0;
}

// ---- tokens ----

LONG CPacketConnection::SendAcknowledgment(WORD tokenId, BOOL) {
    // The BOOL argument is ignored. Unlike sendToken, the write result itself is returned and an
    // unknown id is traced.
    std::lock_guard lock(m_bucketLock);
    const std::string_view text = tokenText(tokenId);
    if (text.empty()) {
        linkTrace(1, "CPacketConnection::SendAcknowledgment unknown token id %u", static_cast<unsigned>(tokenId));
        return 0;
    }
    linkTrace(5, "CPacketConnection::SendAcknowledgment %s", text.data());
    return SendBucket(kTokenBucket, reinterpret_cast<const BYTE*>(text.data()),
                      static_cast<DWORD>(text.size()));
}

LONG CPacketConnection::SendDisconnect() { return SendAcknowledgment(ID_DSVD_DISCONNECT); }
LONG CPacketConnection::SendGetMonkey() { return SendAcknowledgment(ID_DSVD_GETMONKEY); }
// The request is counted in the same hold of the lock that sends it: the
// answer, dispatched under that lock, never comes before its request is known.
LONG CPacketConnection::SendGetSettings() {
    std::lock_guard lock(m_bucketLock);
    return askedFor(kFileKindRemoteSettings, SendAcknowledgment(ID_DSVD_GETSETTINGS));
}
LONG CPacketConnection::SendGetSysSettings() {
    std::lock_guard lock(m_bucketLock);
    return askedFor(kFileKindSystemSettings, SendAcknowledgment(ID_DSVD_GETSYSSETTINGS));
}

// The ask is recorded only when the token was written (nonzero), so a failed send does not leave a
// request waiting for an answer; the send result is passed through unchanged.
LONG CPacketConnection::askedFor(int kind, LONG sent) {
    if (sent != 0) m_askedFiles.Ask(kind);
    return sent;
}
LONG CPacketConnection::SendFreeEventsForRec() { return SendAcknowledgment(ID_DSVD_FREEEVENTSFORREC); }

// Modes 1 and 2 choose one of two tokens; any other mode sends nothing and returns 0.
LONG CPacketConnection::SendSetRecordMode(int mode) {
    if (mode == 1) return SendAcknowledgment(ID_DSVD_SETRECMODECYC);
    if (mode == 2) return SendAcknowledgment(ID_DSVD_SETRECMODEFIX);
    return 0;
}

// The text goes out without a terminator; ReceiveChatText bounds the text by the bucket length.
// The write result is reduced to 1 or 0.
LONG CPacketConnection::SendChatString(std::string_view text) {
    std::lock_guard lock(m_bucketLock);
    if (text.size() + 6 >= 1023999) {
        linkTrace(1, "CPacketConnection::SendChatString() %zu bytes do not fit a bucket", text.size());
        return 0;
    }
    return SendBucket(kChatBucket, reinterpret_cast<const BYTE*>(text.data()),
                      static_cast<DWORD>(text.size())) != 0 ? 1 : 0;
}

void CPacketConnection::StoreNewFrame(const DecodedBucket& bucket) {
    std::lock_guard lock(m_bucketLock);
    m_videoRx.StoreNewFrame(bucket);
}

void CPacketConnection::StoreAudioFrame(const DecodedBucket& bucket) {
    std::lock_guard lock(m_bucketLock);
    m_audioRx.StoreAudioFrame(bucket);
}

// ---- live audio and video ----

RemoteVideoWindow* CPacketConnection::videoWindow() {
    // Null until a window is set; SetVideoWindow hands this same pointer to the video receiver.
    return m_videoWindow.window() != nullptr ? &m_videoWindow : nullptr;
}

// Only sides that were opened become VIDEO_CLOSED. Example: local open and remote VIDEO_NONE give
// (VIDEO_CLOSED, VIDEO_NONE).
void CPacketConnection::closeVideoStates() {
    const WORD local = m_videoStates.local();
    const WORD remote = m_videoStates.remote();
    m_videoStates.reset(local != VIDEO_NONE ? VIDEO_CLOSED : local, remote != VIDEO_NONE ? VIDEO_CLOSED : remote);
}

// Audio is sent only while the hello exchange left audio enabled; that flag is passed to the free
// function together with the frame.
bool CPacketConnection::SendAudioFrame(const BYTE* payload, DWORD length) {
    std::lock_guard lock(m_bucketLock);
    return trennick::SendAudioFrame(m_av, m_audioEnabled != 0, payload, length);
}

LONG CPacketConnection::SendFrame(WORD bucketType, const BYTE* frame, DWORD length) {
    std::lock_guard lock(m_bucketLock);
    if (!m_videoStates.framesAllowed()) {
        return 0;  // the peer paused or closed our video
    }
    return m_videoTx.SendFrame(m_av, bucketType, frame, length);
}

void CPacketConnection::SetVideoStatus(BYTE kind, WORD status) {
    std::lock_guard lock(m_bucketLock);
    m_videoStates.SetVideoStatus(m_av, kind, status);
}

WORD CPacketConnection::GetVideoSettings(int selector, VideoSettingsRecord& out) {
    std::lock_guard lock(m_bucketLock);
    return m_videoSettings.GetVideoSettings(selector, out, m_videoStates);
}

LONG CPacketConnection::SendVideoSettings(int selector, const BYTE* shortForm, const VideoSettingsRecord& record) {
    std::lock_guard lock(m_bucketLock);
    return m_videoSettings.SendVideoSettings(m_av, selector, shortForm, record);
}

// The checks run in order: empty, oversized, checksum, then no sink. Only a checksum failure
// lights the error lamp, which makes FilterPollBuff skip the brief lamp; the other refusals are
// only traced.
void CPacketConnection::ReceiveSerialOutCommand(const DecodedBucket& bucket) {
    std::lock_guard lock(m_bucketLock);
    if (bucket.BucketLen == 0) {
        linkTrace(5, "CPacketConnection::ReceiveSerialOutCommand() CurrBucket.BucketLen =0");
        return;
    }
    if (bucket.BucketLen > kMaxBucketBytes) {
        linkTrace(1, "CPacketConnection::ReceiveSerialOutCommand() Error Bucket ;en %d", static_cast<int>(bucket.BucketLen));
        return;
    }
    if (!bucket.checksumMatches()) {
        errorLamp();
        linkTrace(1, "CPacketConnection::ReceiveSerialOutCommand() Failed!!! CRC Error!!!!");
        return;
    }
    if (m_serialOutSink == nullptr) {
        linkTrace(1, "CPacketConnection::ReceiveSerialOutCommand() Failed !!! pNightTessIntegration Error");
        return;
    }
    m_serialOutSink->serialOutMessage(bucket.Payload, bucket.BucketLen);
}

// The text ends at the first NUL or at the bucket's length, whichever comes first.
void CPacketConnection::ReceiveChatText(const DecodedBucket& bucket) {
    std::lock_guard lock(m_bucketLock);
    const char* text = reinterpret_cast<const char*>(bucket.Payload);
    const std::string_view line(text, strnlen(text, bucket.BucketLen));
    if (m_chatWindow != nullptr) {
        m_chatWindow->chatText(line);
        return;
    }
    if (m_window == nullptr) {
        return;
    }
    // The main frame opens the chat window and hands it to the link; the
    // text waits for it (a bounded amount: a window that never comes must
    // not let a peer grow the queue without end).
    if (m_pendingChat.empty()) {
        // The open request goes out only for the first waiting line, so a batch of lines asks
        // once. SetChatWindow empties the queue, so later text without a window asks again.
        post(kMsgCommand, kCmdOpenChat, kOpenChatForPeerText);
    }
    // A line that would push the total past the bound is dropped whole; a later, shorter line may
    // still fit.
    if (m_pendingChatBytes + line.size() <= kMaxPendingChatBytes) {
        m_pendingChat.emplace_back(line);
        m_pendingChatBytes += line.size();
    } else {
        linkTrace(1, "CPacketConnection::ReceiveChatText() no chat window yet: %zu bytes dropped", line.size());
    }
}

// ---- hello ----

bool CPacketConnection::peerVersionHoldsAny(std::initializer_list<const char*> versions) {
    // The version field is bounded by its size, so an unterminated text is not read past. The
    // result is true as soon as FindStringNoCase finds any listed text in it.
    const std::string_view text(m_peerInfo.versionText, strnlen(m_peerInfo.versionText, sizeof m_peerInfo.versionText));
    for (const char* v : versions) {
        if (FindStringNoCase(v, text) >= 0) {
            return true;
        }
    }
    return false;
}

// Used on both sides of the hello: SendHello leaves out the audio bit and GetHello disables audio.
// It needs an audio client whose audio flag is set and a peer version text holding one of the
// listed versions.
bool CPacketConnection::audioRefusedByOldPeer() {
    return m_audioClient != nullptr && m_audioClient->audioFlag() &&
           peerVersionHoldsAny({"2.5", "2.6", "2.7", "2.8", "2.81"});
}

// Before the peer's hello arrives, the payload layout follows the preset from resetState:
// ResetLinkState presets the new layout and InitializePakconnState the old. Once the peer's hello
// arrives, the layout it announced is used.
LONG CPacketConnection::SendHello() {
    std::lock_guard lock(m_bucketLock);
    StationInfoBlock block{};
    block.length = kStationInfoBytes;
    const std::string title = loadString(kStrProgramTitle);
    fixed_text::Write(block.title, sizeof block.title, title);
    fixed_text::Write(block.versionText, sizeof block.versionText, title + " " + loadString(kStrProgramVersion));
    block.protocolNumber = kOwnProtocolNumber;
    block.versionNumber = kOwnVersionNumber;

    // The login record is scrambled through the identity; without an identity the callback returns
    // an empty string.
    UserRecord user = m_host->loggedInUserRecord();
    ScrambleHelloLogin(user, [this](std::string_view plain) {
        return m_identity != nullptr ? m_identity->encrypt(plain) : std::string();
    });
    std::memcpy(block.userRecord, user.data(), sizeof block.userRecord);
    m_host->localStationData(block.stationData, block.stationByte);

    // Of the host's flags, only the main-frame and refuses-station-calls bits pass; the new-layout
    // bit comes from the host's own layout.
    WORD capabilities = (m_host->localNewLayout() ? kCapNewLayout : 0) | (m_host->localCapabilityFlags() & (kCapMainFrameFlag | kCapRefusesStationCalls));
    if (m_audioClient != nullptr && !audioRefusedByOldPeer()) {
        capabilities |= kCapAudio;
    }
    block.capabilities = capabilities;

    const bool newLayout = (m_peerCapabilities & kCapNewLayout) != 0;
    const std::vector<BYTE> payload = buildHelloPayload(tokenText(ID_DSVD_HELLO_V1_2), block, newLayout);
    const LONG written = SendBucket(kTokenBucket, payload.data(), static_cast<DWORD>(payload.size()));
    // The time and the attempt count are recorded even when the write failed, so CheckTimeOuts
    // retries one period later and the failed attempt counts toward the limit.
    m_helloStartMs = now();
    ++m_helloAttempts;
    linkTrace(3, "CPacketConnection::SendHello() Hello Sent");
    return written;
}

// A block that fails to parse drops the connection state and changes nothing else, so
// m_helloReceived stays 0 and FilterPollBuff still admits only the hello exchange.
void CPacketConnection::GetHello(const BYTE* body, DWORD length) {
    static constexpr const char* kWho = "CPacketConnection::GetHello()";
    const HelloParse parse = parseHelloBody(body, length);
    if (parse.form == HelloForm::Invalid) {
        linkTrace(1, "%s ERROR: Invalid CRC, read: %ld, calc: %ld", kWho,
                  static_cast<long>(parse.readChecksum), static_cast<long>(parse.calcChecksum));
        linkTrace(1, "%s Receive ERROR: Invalid info length", kWho);
        SetNotConnected();
        return;
    }
    if (parse.form == HelloForm::OldLayout) {
        // Every first hello comes in the older block (its sender does not
        // know our layout yet): its check failed only for the newer layout.
        linkTrace(5, "%s the block came in the older 1612-byte layout", kWho);
        // The older block is kept whole for GetRemoteInfo; a new-layout hello clears any older one
        // left from before.
        m_peerInfoOld = parse.oldBlock;
    } else {
        m_peerInfoOld.reset();
    }
    m_peerInfo = parse.block;
    m_peerProtocolNumber = m_peerInfo.protocolNumber;
    m_peerVersionNumber = m_peerInfo.versionNumber;
    m_peerCapabilities = m_peerInfo.capabilities;
    // The decoder is told the peer's protocol at once, so the buckets after the hello are decoded
    // for it.
    m_decoder.setPeerProtocolNumber(m_peerProtocolNumber);
    m_host->setRemoteStationData(m_peerInfo.stationData, m_peerInfo.stationByte,
                                 (m_peerCapabilities & kCapMainFrameFlag) != 0);

    // The call's direction decides both the login check and whether a station-call refusal
    // applies.
    const bool outgoing = IsOutgoingCall() != FALSE;
    linkTrace(3, "CPacketConnection::GetHello(): %s, %s, P:%d, V:%d, %s, %s, %s, 0x%x", m_peerInfo.title,
              m_peerInfo.versionText, static_cast<int>(m_peerProtocolNumber),
              static_cast<int>(m_peerVersionNumber),
              parse.form == HelloForm::NewLayout ? "1609" : "1612",
              (m_peerCapabilities & kCapAudio) ? "audio" : "no audio", outgoing ? "outgoing" : "incoming",
              static_cast<unsigned>(m_peerCapabilities));
    linkTrace(3, outgoing ? "CPacketConnection::GetHello() WE MADE THE CALL"
                          : "CPacketConnection::GetHello() THEY MADE THE CALL");
    checkCallerLogin(parse, outgoing);
    // This return comes before OKHELLO and before m_helloReceived is set, so the refused caller's
    // later buckets stay ignored and audio is left as it was.
    if (!outgoing && m_peerProtocolNumber > 3 && (m_peerCapabilities & kCapRefusesStationCalls)) {
        linkTrace(3, "Sending IDS_DSVD_REMOTEREJECTREMOTE");
        sendToken(ID_DSVD_REMREJREM);
        return;
    }
    if (m_peerCapabilities & kCapAudio) {
        linkTrace(3, "CPacketConnection::GetHello() Audio is supported by other side...");
        m_audioEnabled = 1;
        if (audioRefusedByOldPeer()) {
            m_audioEnabled = 0;
            linkTrace(3, "CPacketConnection::GetHello() Audio is disabled due to Velmoor audio flag(Old Versions support)");
        }
    } else {
        m_audioEnabled = 0;
        linkTrace(3, "CPacketConnection::GetHello() Audio is not supported by other side...");
    }
    if (m_remoteView != nullptr) {
        m_remoteView->protocolVersionKnown(GetProtocolVersion());
    }
    linkTrace(3, "CPacketConnection::GetHello() Got Hello Bucket O.K Send IDS_DSVD_OKHELLO");
    // Setting m_helloReceived opens FilterPollBuff to every bucket kind; from then on
    // CheckTimeOuts retries our hello until it is accepted.
    sendToken(ID_DSVD_OKHELLO);
    m_helloReceived = 1;
}

// The hello goes on either way; only m_callerUnproved records the refusal. The user record is
// copied from whichever layout the hello came in, and any nonzero token id from the host counts as
// a refusal.
void CPacketConnection::checkCallerLogin(const HelloParse& parse, bool outgoing) {
    // The station called is the one its user chose; a caller proves itself
    // by the login its hello carries.
    if (outgoing) {
        m_callerUnproved = false;
        return;
    }
    UserRecord user{};
    const BYTE* record = parse.form == HelloForm::OldLayout ? parse.oldBlock.userRecord : parse.block.userRecord;
    std::memcpy(user.data(), record, user.size());
    const WORD refusal = m_host->callerLoginRefusal(user);
    m_callerUnproved = refusal != 0;
    if (m_callerUnproved) {
        linkTrace(1, "CPacketConnection::GetHello() the caller's login is refused (%s): its requests will be refused",
                  tokenName(refusal));
    }
}

// Returns -2 when the call should be dropped and 1 otherwise. The setup timeout reports only once,
// because m_setupTimed is cleared.
LONG CPacketConnection::CheckTimeOuts() {
    std::lock_guard lock(m_bucketLock);
    const DWORD t = now();
    m_files.CheckReceiveTimeOut();
    // Example: with a limit of 30000 started at 1000, a check at 31001 returns -2 unless both
    // hellos finished first.
    if (m_setupTimed && !(m_helloAccepted != 0 && m_helloReceived == 1) &&
        t - m_setupStartMs > m_setupLimitMs) {
        // A caller that connects and never finishes its hello (silent, slow or
        // sending noise) would hold the line and keep every other station out.
        linkTrace(1, "CPacketConnection::CheckTimeOuts() the hello exchange did not finish within %u ms",
                  static_cast<unsigned>(m_setupLimitMs));
        m_setupTimed = false;
        return -2;
    }
    // Example: period 5000 and limit 3, with our first hello at 0 (attempt 1). A check at 5001
    // sends attempt 2 and one at 10002 sends attempt 3. The first overdue check after that returns
    // -2. Retries stop when a login has failed.
    if (m_helloReceived != 0 && m_failedLogins == 0 && m_helloAccepted == 0 &&
        t - m_helloStartMs > m_helloRetryPeriodMs) {
        if (m_helloAttempts >= m_helloRetryLimit) {
            linkTrace(1, "CPacketConnection::CheckTimeOuts() Hello time out");
            return -2;
        }
        // What the line did not take goes again at the next retry.
        const bool hello = SendHello() != 0;
        const bool site = SendSiteInfo() != 0;
        if (!hello || !site) {
            linkTrace(3, "CPacketConnection::CheckTimeOuts() the hello's retry was not written");
        }
    }
    return 1;
}

// True until both hellos are done, and afterwards while the file transfer is busy.
bool CPacketConnection::HasTimedWork() {
    std::lock_guard lock(m_bucketLock);
    return !(m_helloAccepted != 0 && m_helloReceived == 1) || m_files.Busy();
}

bool CPacketConnection::IsTransferBusy() const {
    std::lock_guard lock(m_bucketLock);
    return m_files.Busy();
}

BOOL CPacketConnection::IsConnected() {
    std::lock_guard lock(m_bucketLock);
    return m_helloAccepted != 0 && m_helloReceived == 1;
}

// Only our own hold sends a token. Bit 1 is our side and bit 2 the other. Example: ours on, then
// theirs on gives 3; ours off then leaves 2. The result is always 1.
LONG CPacketConnection::SetHoldCall(int side, bool on) {
    std::lock_guard lock(m_bucketLock);
    if (side == kHoldLocal) {
        sendToken(on ? ID_DSVD_HOLDCALL : ID_DSVD_CANCELHOLDCALL);
    }
    const BYTE bit = side == kHoldLocal ? 1 : 2;
    if (on) {
        m_holdBits |= bit;
    } else {
        m_holdBits &= static_cast<BYTE>(~bit);
    }
    if (m_remoteView != nullptr) {
        m_remoteView->holdChanged(side, on);
    }
    return 1;
}

// Before any hello this reflects the layout preset by resetState.
int CPacketConnection::GetProtocolVersion() {
    std::lock_guard lock(m_bucketLock);
    return (m_peerCapabilities & kCapNewLayout) ? 2 : 1;
}

LONG CPacketConnection::GetPeerProtocolNumber() {
    std::lock_guard lock(m_bucketLock);
    return m_peerProtocolNumber;
}

// ---- resets ----

void CPacketConnection::resetState(bool capabilityProtocol2) {
    // Clears every per-call state. capabilityProtocol2 presets the new layout for our first hello.
    // The setup timer is left to the callers. m_lineBytes is not cleared, so it counts over the
    // link's whole life.
    std::lock_guard lock(m_bucketLock);
    m_files.ResetStates();
    m_videoStates.reset(1, VIDEO_NONE);
    m_videoRx.reset();
    m_videoTx.reset();
    m_holdBits = 0;
    m_peerInfo = StationInfoBlock{};
    m_peerInfoOld.reset();
    m_peerProtocolNumber = 0;
    m_peerVersionNumber = 0;
    m_peerCapabilities = capabilityProtocol2 ? kCapNewLayout : 0;
    m_decoder.setPeerProtocolNumber(0);
    // A new call starts its hello exchange afresh.
    m_helloReceived = 0;
    m_helloAccepted = 0;
    m_helloAttempts = 0;
    m_helloStartMs = 0;
    m_failedLogins = 0;
    m_callerUnproved = false;
    m_audioEnabled = 0;
    m_inputsAsked.clear();
    TouchActivity();
    if (m_chatWindow != nullptr) {
        m_chatWindow->UpdateTitle("");
    }
    m_pendingChat.clear();
    m_pendingChatBytes = 0;
    m_statsIntervalStartMs = now();
    m_stats = LinkStatistics{};
    m_figuresStartMs = m_statsIntervalStartMs;
    m_figuresBase = LinkStatistics{};
    m_bytesAlreadyCounted = 0;
    m_disconnectTimeMs = 0;
    m_lastSyncReceivedMs = 0;
    m_lastSyncSentMs = 0;
    m_finished = false;
    // resetServices takes no lock itself; it relies on the caller holding m_bucketLock, as
    // resetState does.
    resetServices();
}

void CPacketConnection::resetServices() {
    m_files.ResetFiles();
    m_askedEvents.Clear();
    m_askedFiles.Clear();
    m_myCard = tagBusinessCard{};
    m_peerCard = tagBusinessCard{};
    m_myCardStatus = 0;
    m_peerCardStatus = 0;
}

// Prepares for a call with the old layout preset and no setup timer.
void CPacketConnection::InitializePakconnState() {
    linkTrace(5, "CPacketConnection::InitializePakconnState()");
    resetState(false);
    std::lock_guard lock(m_bucketLock);
    m_setupTimed = false;
}

// Prepares for a call with the new layout preset, and starts the timer that makes CheckTimeOuts
// drop an unfinished hello exchange.
void CPacketConnection::ResetLinkState() {
    resetState(true);
    // A new call: its hello exchange is timed from now.
    std::lock_guard lock(m_bucketLock);
    m_setupStartMs = now();
    m_setupTimed = true;
}

// ---- accessors ----

BYTE CPacketConnection::GetHoldStatus() {
    std::lock_guard lock(m_bucketLock);
    return m_holdBits;
}

// CheckTimeOuts reads both values on each retry check; the result is always 1.
LONG CPacketConnection::SetHelloRetry(DWORD periodMs, DWORD limit) {
    std::lock_guard lock(m_bucketLock);
    m_helloRetryPeriodMs = periodMs;
    m_helloRetryLimit = limit;
    return 1;
}

// A limit of 0 selects kSessionSetupLimitMs, so the stored limit is never 0.
void CPacketConnection::SetSessionSetupLimit(DWORD limitMs) {
    std::lock_guard lock(m_bucketLock);
    m_setupLimitMs = limitMs == 0 ? kSessionSetupLimitMs : limitMs;
}

DWORD CPacketConnection::SessionSetupLimit() {
    std::lock_guard lock(m_bucketLock);
    return m_setupLimitMs;
}

// The same client serves as the audio receiver's codec and as the source of the audio flag for the
// hello.
void CPacketConnection::SetAudComp(LinkAudioClient* client) {
    std::lock_guard lock(m_bucketLock);
    m_audioClient = client;
    m_audioRx.setCodec(client);
}

// Waiting lines are delivered in arrival order. Setting a null window discards them, and the next
// chat text asks for a window again.
void CPacketConnection::SetChatWindow(LinkChatWindow* window) {
    std::lock_guard lock(m_bucketLock);
    m_chatWindow = window;
    if (window != nullptr) {
        for (const std::string& line : m_pendingChat) window->chatText(line);
    }
    m_pendingChat.clear();
    m_pendingChatBytes = 0;
}

void CPacketConnection::SetVideoTarget(RemoteFrameList* frameList) {
    std::lock_guard lock(m_bucketLock);
    m_videoTarget = frameList;
    m_videoRx.setFrameList(frameList);
}

// The receiver is given videoWindow(), which is null when the window was cleared.
void CPacketConnection::SetVideoWindow(LinkVideoWindow* window) {
    std::lock_guard lock(m_bucketLock);
    m_videoWindow.setWindow(window);
    m_videoRx.setVideoWindow(videoWindow());
}

void CPacketConnection::SetNetworkVideoOutput(VideoOutNet* output) {
    std::lock_guard lock(m_bucketLock);
    m_videoRx.setNetworkOutput(output);
}

void CPacketConnection::SetSerialVideoPort(SerialVideoPort* port) {
    std::lock_guard lock(m_bucketLock);
    m_videoRx.setSerialPort(port);
}

void CPacketConnection::SetSelectedCamera(std::function<int()> camera) {
    std::lock_guard lock(m_bucketLock);
    m_videoRx.setSelectedCamera(std::move(camera));
}

void CPacketConnection::SetRemoteView(RemoteViewSink* view) {
    std::lock_guard lock(m_bucketLock);
    m_remoteView = view;
}

// The report interval restarts from now, so the first report covers only the time since the sink
// was set.
void CPacketConnection::SetFiguresSink(LinkFiguresSink* sink) {
    std::lock_guard lock(m_bucketLock);
    m_figuresSink = sink;
    m_figuresStartMs = now();
    m_figuresBase = m_stats;
}

// Called at the end of each read pass, inside its lock. There is no report without a sink or
// before 1000 ms have passed. Example: 5000 bytes over 2000 ms give 2500 chars per second; 30
// frames give 30*100000/2000 = 1500 hundredths, i.e. 15.00 frames per second.
void CPacketConnection::reportFigures() {
    constexpr DWORD kFiguresPeriodMs = 1000;
    const DWORD t = now();
    const DWORD elapsed = t - m_figuresStartMs;
    if (m_figuresSink == nullptr || elapsed < kFiguresPeriodMs) return;
    const auto perSecond = [elapsed](ULONGLONG count, ULONGLONG scale) {
        // elapsed is at least 1000 here, so the division cannot be by zero; the result is clamped
        // to the DWORD range.
        return DWORD(std::min<ULONGLONG>(count * scale / elapsed, 0xFFFFFFFFu));
    };
    const ULONGLONG bytes = m_stats.bytesSent + m_stats.bytesReceived;
    const ULONGLONG baseBytes = m_figuresBase.bytesSent + m_figuresBase.bytesReceived;
    LinkFigures figures;
    figures.charsPerSecond = perSecond(bytes - std::min(bytes, baseBytes), 1000);
    figures.framesPerSecondHundredths =
        perSecond(m_stats.videoFramesReceived - std::min(m_stats.videoFramesReceived, m_figuresBase.videoFramesReceived),
                  100000);
    figures.bucketsReceived = m_stats.bucketsReceived - std::min(m_stats.bucketsReceived, m_figuresBase.bucketsReceived);
    // bucketsSent is the running total, while bucketsReceived counts only since the last report.
    figures.bucketsSent = m_stats.bucketsSent;
    m_files.GetErrorCounts(figures.sendRetries, figures.receiveErrors);
    m_figuresSink->linkFigures(figures);
    m_figuresStartMs = t;
    m_figuresBase = m_stats;
}

void CPacketConnection::UpdateVideoWindow() {
    std::lock_guard lock(m_bucketLock);
    if (m_videoWindow.window() != nullptr) {
        m_videoWindow.UpdateVideoMgr();
    }
}

void CPacketConnection::SetReceiveFolders(const char* receiveFolder, const char* specialFolder) {
    std::lock_guard lock(m_bucketLock);
    m_files.SetReceiveFolders(receiveFolder, specialFolder);
}

StationInfoBlock CPacketConnection::GetRemoteStationInfo() {
    std::lock_guard lock(m_bucketLock);
    return m_peerInfo;
}

// Empty when the peer uses the new layout. Otherwise it gives the older block as received, or the
// current block converted to the older layout.
std::optional<OldStationInfoBlock> CPacketConnection::GetRemoteInfo() {
    std::lock_guard lock(m_bucketLock);
    if (GetProtocolVersion() == 2) {
        return std::nullopt;
    }
    return m_peerInfoOld ? *m_peerInfoOld : toOldLayout(m_peerInfo);
}

// Only on calls we made. Our logged-in user name must be five characters long and give position 0
// in FindStringNoCase against "ADMIN".
bool CPacketConnection::IsAdminConnected() {
    if (!IsOutgoingCall()) {
        return false;
    }
    const std::string name = userName(m_host->loggedInUserRecord());
    return name.size() == 5 && FindStringNoCase("ADMIN", name) == 0;
}

// When not connected it returns false and leaves enabled untouched.
bool CPacketConnection::IsAudioEnabled(BOOL& enabled) {
    std::lock_guard lock(m_bucketLock);
    if (!IsConnected()) {
        return false;
    }
    enabled = m_audioEnabled;
    return true;
}

// Any filesystem error counts as the file not existing.
bool CPacketConnection::FileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// ---- file transfer ----

LONG CPacketConnection::CheckReceiveCompletion() {
    std::lock_guard lock(m_bucketLock);
    return m_files.CheckReceiveCompletion();
}

// Our card goes again while kCardSent stays set. Example: sent at 10000, it is sent again at the
// first call after 16000. The file send status is returned.
LONG CPacketConnection::ProcessSending() {
    std::lock_guard lock(m_bucketLock);
    m_files.ProcessSending();
    // Our card is sent again until the peer confirms it.
    if ((m_myCardStatus & kCardSent) && now() - m_myCardSentMs > kCardResendMs) {
        SendMyCard(nullptr);
    }
    return m_files.SendStatus();
}

LONG CPacketConnection::SetSendStatus(LONG command, LONG value, const char* text) {
    std::lock_guard lock(m_bucketLock);
    return m_files.SetSendStatus(command, value, text);
}

LONG CPacketConnection::SetReceiveStatus(LONG command, const char* text) {
    std::lock_guard lock(m_bucketLock);
    return m_files.SetReceiveStatus(command, text);
}

LONG CPacketConnection::CancelSending() {
    std::lock_guard lock(m_bucketLock);
    return m_files.CancelSending();
}

LONG CPacketConnection::GetSendStatus(ULONGLONG* totalBytes, ULONGLONG* sentBytes, LONG* kind, LONG* rate,
                                      std::string* name) const {
    std::lock_guard lock(m_bucketLock);
    return m_files.GetSendStatus(totalBytes, sentBytes, kind, rate, name);
}

LONG CPacketConnection::GetReceiveStatus(ULONGLONG* totalBytes, ULONGLONG* receivedBytes, LONG* kind, LONG* rate,
                                         std::string* name) const {
    std::lock_guard lock(m_bucketLock);
    return m_files.GetReceiveStatus(totalBytes, receivedBytes, kind, rate, name);
}

void CPacketConnection::GetTransferSizes(ULONGLONG& sentSize, ULONGLONG& receivedSize) {
    std::lock_guard lock(m_bucketLock);
    m_files.GetTransferSizes(sentSize, receivedSize);
}

void CPacketConnection::GetTransferProgress(int which, ULONGLONG& bytes, DWORD& elapsedMs) {
    std::lock_guard lock(m_bucketLock);
    m_files.GetTransferProgress(which, bytes, elapsedMs);
}

void CPacketConnection::GetErrorCounts(DWORD& sendRetries, DWORD& receiveErrors) {
    std::lock_guard lock(m_bucketLock);
    m_files.GetErrorCounts(sendRetries, receiveErrors);
}

bool CPacketConnection::GetReceivedFileName(std::string& path) {
    std::lock_guard lock(m_bucketLock);
    return m_files.GetReceivedFileName(path);
}

bool CPacketConnection::GetReceivedFile(ReceivedFile& file) {
    std::lock_guard lock(m_bucketLock);
    return m_files.GetReceivedFile(file);
}

void CPacketConnection::ReceiveData(const DecodedBucket& bucket) {
    std::lock_guard lock(m_bucketLock);
    m_files.ReceiveData(bucket);
}

LONG CPacketConnection::GetFileSendStatus() const {
    std::lock_guard l(m_bucketLock);
    return m_files.SendStatus();
}
LONG CPacketConnection::GetFileReceiveStatus() const {
    std::lock_guard l(m_bucketLock);
    return m_files.ReceiveStatus();
}
WORD CPacketConnection::GetLocalVideoStatus() { std::lock_guard l(m_bucketLock); return m_videoStates.local(); }
WORD CPacketConnection::GetRemoteVideoStatus() { std::lock_guard l(m_bucketLock); return m_videoStates.remote(); }
BYTE CPacketConnection::GetHelloReceived() { std::lock_guard l(m_bucketLock); return m_helloReceived; }
BYTE CPacketConnection::GetHelloAccepted() { std::lock_guard l(m_bucketLock); return m_helloAccepted; }
DWORD CPacketConnection::GetFailedLogins() { std::lock_guard l(m_bucketLock); return m_failedLogins; }
// Counts both directions, and resetState never clears it.
ULONGLONG CPacketConnection::GetLineBytes() {
    std::lock_guard lock(m_bucketLock);
    return m_lineBytes;
}

// The elapsed time runs from the interval start that resetState sets, so it matches the counters
// cleared there.
void CPacketConnection::GetLinkStatistics(LinkStatistics& out) {
    std::lock_guard lock(m_bucketLock);
    out = m_stats;
    out.elapsedMs = now() - m_statsIntervalStartMs;
}

}  // namespace trennick
