// The token dispatch of the link: one table from token to handler, checked at
// compile time to hold each token once, and the search that picks a token
// bucket's row.

#include "trennick/link/link_trace.h"
#include "trennick/link/login_refusal.h"
#include "trennick/link/packet_connection.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace trennick {

namespace {

// The first place `id`'s text starts at in payload[0, length); -1 when none.
// `upper` is shared by the many tokens looked for in one payload.
LONG findToken(WORD id, const BYTE* payload, DWORD length, CCommon::UpperCase& upper) {
    // The table's text for the id is the needle; the comparison goes through the shared `upper`.
    const std::string_view text = tokenText(id);
    return CCommon::FindDataNoCase(reinterpret_cast<const BYTE*>(text.data()), payload,
                                   static_cast<DWORD>(text.size()), length, upper);
}

// True when no token has two rows: a second row would never be reached, and
// which of two handlers runs would depend on the order of the rows.
template <std::size_t N, typename Route>
constexpr bool eachTokenOnce(const Route (&table)[N]) {
    // Every pair is compared once, so a duplicate anywhere in the table makes the static_assert in
    // tokenTable fail at compile time.
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i + 1; j < N; ++j) {
            if (table[i].id == table[j].id) return false;
        }
    }
    return true;
}

}  // namespace

// True only for the listed hello, login-answer and hang-up tokens; every other id gives false.
bool CPacketConnection::partOfHelloExchange(WORD tokenId) {
    switch (tokenId) {
    case ID_DSVD_HELLO_V1_2:
    case ID_DSVD_OKHELLO:
    case ID_DSVD_SITEINFO:
    // The peer's answers to our hello, and its hanging up.
    case ID_DSVD_WRONGUSER:
    case ID_DSVD_WRONGPWD:
    case ID_DSVD_REMREJREM:
    case ID_DSVD_LOCREJLOC:
    case ID_DSVD_DISCONNECT:
        return true;
    default:
        return false;
    }
}

// Returns true when the token was answered with a refusal and must not reach its handler. A caller
// that is not marked unproved is never refused. Refusals default to DO_NOT_SEND.
bool CPacketConnection::refusedToUnprovedCaller(WORD tokenId) {
    if (!m_callerUnproved) return false;
    WORD refusal = ID_DSVD_DO_NOT_SEND;
    switch (tokenId) {
    // A file of the caller's choosing, or a card's picture: never asked for.
    case ID_DSVD_SEND_NF:
    case ID_DSVD_SEND_CB:
    case ID_DSVD_SEND_CF:
        break;
    // An event (or a snapshot), an event list, a settings list or the
    // system settings: taken only as the answer to this station's request,
    // one file a request.
    case ID_DSVD_SNDEVNT:
    case ID_DSVD_SEND_EV:
    case ID_DSVD_SNDEVLT:
    case ID_DSVD_SEND_RS:
    case ID_DSVD_SENDRSS:
        // When Take reports a request of this file kind, the token goes on to its handler.
        // Otherwise it falls through to the DO_NOT_SEND refusal.
        if (m_askedFiles.Take(announcedFileKind(tokenId))) return false;
        break;
    // This station's own recordings.
    case ID_DSVD_REFRESHDEBRIEF:
    case ID_DSVD_GETEVNTFILE:
        // Requests for this station's recordings get a transfer refusal instead of DO_NOT_SEND.
        refusal = ID_DSVD_CANTTRANSFERFILEACK;
        break;
    default:
        // Tokens not listed pass to their handlers even for an unproved caller.
        return false;
    }
    linkTrace(1, "CPacketConnection::CheckAcknowledgment() %s of a caller whose login was refused: answered %s",
              tokenName(tokenId), tokenName(refusal));
    // The refusal goes out before returning true, so CheckAcknowledgment drops the token without
    // running its handler.
    sendToken(refusal);
    return true;
}

namespace {
using L = CPacketConnection;
}  // namespace

// Each row holds the token id, whether peer data follows the token (findRoute prefers such rows
// when the payload starts with them), whether OnServiceToken runs before the handler (ByService),
// and the handler. The handler gets the bytes behind the token. Row order decides which token wins
// when several appear in one payload.
constexpr CPacketConnection::TokenRoute CPacketConnection::kTokenTable[] = {
    {ID_DSVD_LINE_SYNC, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) {
         // The line sync time is recorded for every peer. A line sync goes back only when
         // peerVersionHoldsAny matches one of the listed versions.
         l.m_lastSyncReceivedMs = l.now();
         if (l.peerVersionHoldsAny({"4.8.4", "4.6.2", "4.1.9"})) l.SendLineSync();
     }},
    {ID_DSVD_STOP_SENDING, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.m_files.OnStopSending(); }},
    {ID_DSVD_DO_NOT_SEND, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.m_files.OnDoNotSend(); }},
    {ID_DSVD_OK_FOR_SEND, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.m_files.OnOkForSend(); }},
    {ID_DSVD_CRCOK, false, Served::ByLink, [](L& l, WORD id, const BYTE* body, DWORD length) {
         // This row is ByLink, so OnServiceToken runs here only when a file send waits for an
         // answer. Otherwise the token is traced and ignored.
         if (l.m_files.WaitsForAnswer()) {
             l.OnServiceToken(id);
             l.m_files.OnBlockConfirmed(body, length);  // the next file block
         } else {
             linkTrace(3, "CPacketConnection::CheckAcknowledgment() FileSendStatus = %ld",
                       static_cast<long>(l.m_files.SendStatus()));
         }
     }},
    {ID_DSVD_CRCNOTOK, false, Served::ByLink, [](L& l, WORD id, const BYTE* body, DWORD length) {
         // A refused block is acted on only while a send waits; at any other time the token is
         // dropped without a trace.
         if (l.m_files.WaitsForAnswer()) {
             l.OnServiceToken(id);
             l.m_files.OnBlockRefused(body, length);  // resend from the last confirmed block
         }
     }},
    {ID_DSVD_FCRC, false, Served::ByService, [](L& l, WORD, const BYTE* body, DWORD length) { l.m_files.ConfirmOnCRC(body, length); }},
    {ID_DSVD_SEND_NF, true, Served::ByService, [](L& l, WORD id, const BYTE* body, DWORD length) { l.m_files.ConfirmOnSending(id, body, length); }},
    {ID_DSVD_SEND_CF, true, Served::ByService, [](L& l, WORD id, const BYTE* body, DWORD length) { l.m_files.ConfirmOnSending(id, body, length); }},
    {ID_DSVD_SEND_CB, true, Served::ByService, [](L& l, WORD id, const BYTE* body, DWORD length) { l.m_files.ConfirmOnSending(id, body, length); }},
    {ID_DSVD_SNDEVNT, true, Served::ByService, [](L& l, WORD id, const BYTE* body, DWORD length) { l.m_files.ConfirmOnSending(id, body, length); }},
    {ID_DSVD_SEND_EV, true, Served::ByService, [](L& l, WORD id, const BYTE* body, DWORD length) { l.m_files.ConfirmOnSending(id, body, length); }},
    {ID_DSVD_SNDEVLT, true, Served::ByService, [](L& l, WORD id, const BYTE* body, DWORD length) { l.m_files.ConfirmOnSending(id, body, length); }},
    {ID_DSVD_SEND_RS, true, Served::ByService, [](L& l, WORD id, const BYTE* body, DWORD length) { l.m_files.ConfirmOnSending(id, body, length); }},
    {ID_DSVD_SENDRSS, true, Served::ByService, [](L& l, WORD id, const BYTE* body, DWORD length) { l.m_files.ConfirmOnSending(id, body, length); }},
    {ID_DSVD_FINISHUPGRADE, true, Served::ByService, [](L& l, WORD, const BYTE*, DWORD) { l.OnFinishUpgrade(); }},
    {ID_DSVD_GETEVNTFILE, true, Served::ByService, [](L& l, WORD, const BYTE* body, DWORD length) { l.DispatchEventRequest(body, length); }},
    {ID_DSVD_MY_CARD, true, Served::ByService, [](L& l, WORD, const BYTE* body, DWORD length) { l.ReceiveMyCard(body, length); }},
    {ID_DSVD_NOTIFYRPC, true, Served::ByService, [](L& l, WORD, const BYTE* body, DWORD length) { l.ReceiveNotificationRPC(body, length); }},
    {ID_DSVD_LUMORARPC, true, Served::ByService, [](L& l, WORD, const BYTE* body, DWORD length) { l.ReceiveLumoraRPC(body, length); }},
    {ID_DSVD_REFRESHDEBRIEF, true, Served::ByService, [](L& l, WORD, const BYTE* body, DWORD length) {
         l.DispatchEventDirListCameraRequest(body, length);
     }},
    {ID_DSVD_CANTTRANSFERFILEACK, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenRefused, id, 0); }},
    {ID_DSVD_NOEVENTSREC, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenRefused, id, 0); }},
    {ID_DSVD_EVTNOTFOUND, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenRefused, id, 0); }},
    {ID_DSVD_UPGRADEVER, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgFileRequest, id, 0); }},
    {ID_DSVD_GETLOGFILES, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgFileRequest, id, 0); }},
    {ID_DSVD_DISCONNECT, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) {
         // The disconnect time is recorded first; video states and file transfer are then closed
         // before the window is told the token is done.
         l.m_disconnectTimeMs = l.now();
         l.closeVideoStates();
         l.m_files.OnPeerDisconnect();
         l.post(kMsgTokenDone, ID_DSVD_DISCONNECT, 0);
     }},
    {ID_DSVD_VIDEOOPEN, false, Served::ByService, [](L& l, WORD, const BYTE*, DWORD) {
         VideoSettingsRecord record{};
         int frameRate = 0;
         WORD quality = 0;
         // record, frameRate and quality are filled as out parameters from the host before the
         // video is opened with them.
         l.m_host->mainVideoSettings(record, frameRate, quality);
         // IsOutgoingCall's result is compared with FALSE to pass a bool.
         BeforeVideoOpen(l.m_av, l.m_videoSettings, l.IsOutgoingCall() != FALSE, l.m_videoTarget, l.videoWindow(),
                         frameRate, record, quality);
         l.m_videoStates.OnVideoOpen(l.m_av);
     }},
    {ID_DSVD_NOVIDEOOPEN, false, Served::ByService, [](L& l, WORD, const BYTE*, DWORD) { l.m_videoStates.OnNoVideoOpen(); }},
    {ID_DSVD_CLOSEYOURVIDEO, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) {
         // Our video state is updated before the window is asked to act on the peer's request.
         l.m_videoStates.OnPeerClosesOurVideo();
         l.post(kMsgPeerVideoRequest, id, 0);
     }},
    {ID_DSVD_CLOSEMYVIDEO, false, Served::ByService, [](L& l, WORD, const BYTE*, DWORD) { l.m_videoStates.OnCloseMyVideo(); }},
    {ID_DSVD_MYVIDEOSETTINGS, true, Served::ByService, [](L& l, WORD, const BYTE* body, DWORD length) {
         l.m_videoSettings.NewVideoSettings(l.m_av, 0, body, length, l.m_videoStates, l.videoWindow());
     }},
    {ID_DSVD_YOURVIDEOSETTINGS, true, Served::ByService, [](L& l, WORD, const BYTE* body, DWORD length) {
         l.m_videoSettings.NewVideoSettings(l.m_av, 1, body, length, l.m_videoStates, l.videoWindow());
     }},
    {ID_DSVD_VIDEOPALETTE, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgPeerVideoRequest, id, 0); }},
    {ID_DSVD_VIDEORPAUSE, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) {
         l.m_videoStates.OnPeerPausesOurVideo();
         l.post(kMsgPeerVideoRequest, id, 0);
     }},
    {ID_DSVD_VIDEORRESUME, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) {
         l.m_videoStates.OnPeerResumesOurVideo();
         l.post(kMsgPeerVideoRequest, id, 0);
     }},
    {ID_DSVD_HOLDCALL, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.SetHoldCall(kHoldRemote, true); }},
    {ID_DSVD_CANCELHOLDCALL, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.SetHoldCall(kHoldRemote, false); }},
    {ID_DSVD_HELLO_V1_2, true, Served::ByLink, [](L& l, WORD, const BYTE* body, DWORD length) { l.GetHello(body, length); }},
    {ID_DSVD_YOURBCRECEIVED, false, Served::ByService, [](L& l, WORD, const BYTE*, DWORD) {
         // Both card bits are cleared and the confirmed bit is set again, so the sent bit ends
         // clear and the confirmed bit ends set.
         l.m_myCardStatus = static_cast<WORD>((l.m_myCardStatus & ~(kCardConfirmed | kCardSent)) | kCardConfirmed);
     }},
    {ID_DSVD_GETMONKEY, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.post(kMsgCommand, kCmdGetMonkey, 0); }},
    {ID_DSVD_OKHELLO, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) {
         // An accepted hello also counts as a line sync.
         l.m_lastSyncReceivedMs = l.now();
         l.m_helloAccepted = 1;
     }},
    {ID_DSVD_HWPROFILE_V1_2, true, Served::ByService, [](L& l, WORD, const BYTE* body, DWORD length) {
         l.ReceiveLumoraHWProfile(body, length);
     }},
    {ID_DSVD_WRONGUSER, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) {
         // Every refused login is counted, whichever field the site refused.
         ++l.m_failedLogins;
         // The user is told which of the two the site refused.
         l.post(kMsgLoginRefused, 0, kWrongUserStringId);
     }},
    {ID_DSVD_WRONGPWD, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) {
         ++l.m_failedLogins;
         l.post(kMsgLoginRefused, 0, kWrongPasswordStringId);
     }},
    {ID_DSVD_ATTEND_TIMEOUT, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) {
         // The window asks its user (for up to 30 s) on its own time; its
         // answer to the peer goes out from there, with no lock of ours held.
         l.post(kMsgAttendTimeout, 0, 0);
         // The acknowledgment goes out at once, under the bucket lock, while the window's question
         // runs separately.
         l.sendToken(ID_DSVD_ATTENDTIMEOUTACK);
         l.m_host->logAttendTimeout();
     }},
    {ID_DSVD_ATTEND_TIMEOUT_REJECT, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) {
         // Both the window and, when present, the remote view are told of the rejection.
         l.post(kMsgAttendTimeoutReject, 0, 0);
         if (l.m_remoteView != nullptr) l.m_remoteView->postMessage(kMsgAttendTimeoutReject, 0, 0);
     }},
    {ID_DSVD_SITEINFO, true, Served::ByLink, [](L& l, WORD, const BYTE* body, DWORD length) {
         // A refused site info ends the call itself (traced there).
         (void)l.ReceiveSiteInfo(body, length);
     }},
    {ID_DSVD_UNLOCKSERVERREJECT, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenRefused, id, 0); }},
    {ID_DSVD_LOCKSERVERREJECT, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenRefused, id, 0); }},
    {ID_DSVD_LOCKSERVERACK, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenDone, id, 0); }},
    {ID_DSVD_UNLOCKSERVERACK, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenDone, id, 0); }},
    {ID_DSVD_RECORDEVENT, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.post(kMsgCommand, kCmdRecordEvent, 0); }},
    {ID_DSVD_RECORDEVENTACK, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenDone, id, 0); }},
    {ID_DSVD_RECORDFINISH, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.post(kMsgCommand, kCmdRecordFinish, 0); }},
    {ID_DSVD_RECORDFINISHACK, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenDone, id, 0); }},
    {ID_DSVD_AUDIOOUTMUTEACK, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenDone, id, 0); }},
    {ID_DSVD_AUDIOOUTUNMUTEACK, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenDone, id, 0); }},
    {ID_DSVD_ENABLEPOLLTRIGGERS, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenDone, id, 0); }},
    {ID_DSVD_DISABLEPOLLTRIGGERS, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenDone, id, 0); }},
    {ID_DSVD_ENABLEDISABLEALARMREJECT, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenRefused, id, 0); }},
    {ID_DSVD_GETSETTINGS, false, Served::ByLink, [](L&, WORD, const BYTE*, DWORD) {}},  // traced only
    {ID_DSVD_SETTINGS_ERROR, true, Served::ByService, [](L& l, WORD, const BYTE* body, DWORD length) {
         l.ReceiveSettingsError(body, length);
     }},
    {ID_DSVD_SETTINGSERROR2, true, Served::ByService, [](L& l, WORD, const BYTE* body, DWORD length) {
         l.ReceiveSettingsError2(body, length);
     }},
    {ID_DSVD_CPISENABLED, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.post(kMsgCpEnabled, 0, 0); }},
    {ID_DSVD_CPISDISABLED, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.post(kMsgCpDisabled, 0, 0); }},
    {ID_DSVD_CPISARMED, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.post(kMsgCpArmed, 0, 0); }},
    {ID_DSVD_CPISDISARMED, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.post(kMsgCpDisarmed, 0, 0); }},
    // The site's answers to a disarm request: ignored or accepted.
    {ID_DSVD_RPCDISARMISIGNORED, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenDone, id, 0); }},
    {ID_DSVD_RPCDISARMISACCEPT, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgTokenDone, id, 0); }},
    {ID_DSVD_SETRECMODECYC, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgRecModeCyclic, id, 0); }},
    {ID_DSVD_SETRECMODEFIX, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgRecordModeFixed, id, 0); }},
    {ID_DSVD_MEMORYFULL, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgMemoryFull, id, 0); }},
    {ID_DSVD_MEMORYFREE, false, Served::ByLink, [](L& l, WORD id, const BYTE*, DWORD) { l.post(kMsgMemoryFree, id, 0); }},
    {ID_DSVD_REMREJREM, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.post(kMsgCommand, kCmdCallRefused, 0); }},
    {ID_DSVD_LOCREJLOC, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.post(kMsgCommand, kCmdCallRefused, 0); }},
    {ID_DSVD_TRIGGERNOTIFICATION, true, Served::ByService, [](L& l, WORD, const BYTE* body, DWORD length) {
         l.ReceiveTriggerNotification(body, length);
     }},
    {ID_DSVD_FINISHSENDING, false, Served::ByLink, [](L& l, WORD, const BYTE*, DWORD) { l.m_files.OnFinishSending(); }},
};

std::span<const CPacketConnection::TokenRoute> CPacketConnection::tokenTable() {
    // The check sits where the table is handed out, so any build that dispatches tokens also
    // proves each id appears once.
    static_assert(eachTokenOnce(kTokenTable), "a token has more than one row in the token table");
    return kTokenTable;
}

namespace {

// The texts of the token table's rows, in its order, looked up once; and
// the byte every text starts with, when they all start with the same one
// (0 when not), so a search need only try the places that hold it.
struct RouteTexts {
    // One entry per table row, at the row's index; findRoute indexes texts and rows together.
    std::vector<std::string_view> texts;
    // Stored as an int so that 0 can mean "no shared first byte".
    int first = 0;
};

template <class Route>
RouteTexts makeRouteTexts(std::span<const Route> table) {
    RouteTexts r;
    for (const Route& route : table) r.texts.push_back(tokenText(route.id));
    // Starts from the first text's first byte, or 0 when the table or that text is empty.
    r.first = r.texts.empty() || r.texts.front().empty() ? 0 : static_cast<BYTE>(r.texts.front().front());
    for (std::string_view text : r.texts) {
        // Any empty text, or one starting with another byte, drops first to 0. For example, if
        // every text but one shares a byte, first ends at 0.
        if (text.empty() || static_cast<BYTE>(text.front()) != r.first) r.first = 0;
    }
    return r;
}

}  // namespace

const CPacketConnection::TokenRoute* CPacketConnection::findRoute(const BYTE* payload, DWORD length, DWORD& skip) {
    const std::span<const TokenRoute> table = tokenTable();
    // Built once, on the first call; static local initialisation runs only once even across
    // threads.
    static const RouteTexts shared = makeRouteTexts(table);
    skip = 0;
    // A null payload finds nothing and leaves skip at 0.
    if (payload == nullptr) return nullptr;
    CCommon::UpperCase upper;
    if (shared.first == 0) return findRouteAnywhere(table, payload, length, skip, upper);
    // Every token starts with the same byte: a token can only be found where
    // the payload holds that byte (as the search compares: raised to upper
    // case). Those places, in order.
    const int first = upper(static_cast<BYTE>(shared.first));
    // At most 64 candidate places are kept. A payload with more falls back to findRouteAnywhere,
    // which runs the same two passes without the place list.
    std::array<DWORD, 64> places;
    std::size_t count = 0;
    for (DWORD at = 0; at < length; ++at) {
        if (upper(payload[at]) != first) continue;
        if (count == places.size()) return findRouteAnywhere(table, payload, length, skip, upper);
        places[count++] = at;
    }
    // No byte matching the shared first byte means no token can be present.
    if (count == 0) return nullptr;
    auto foundAt = [&](std::string_view text, DWORD at) {
        // The text must fit between at and the end; at < length here, so length - at cannot wrap.
        if (text.size() > length - at) return false;
        // The comparison starts at k = 1 because byte 0 already matched when the place was
        // collected, and every text starts with that byte.
        for (std::size_t k = 1; k < text.size(); ++k) {
            if (upper(payload[at + k]) != upper(static_cast<BYTE>(text[k]))) return false;
        }
        return true;
    };
    // A token followed by the peer's data decides when the payload starts
    // with it, so that text inside the data can never pass for a token.
    if (places[0] == 0) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            // Only rows that carry peer data are tried here, in table order; the first that fits
            // wins.
            if (table[i].body && foundAt(shared.texts[i], 0)) {
                // The handler's body starts right behind the token.
                skip = static_cast<DWORD>(shared.texts[i].size());
                return &table[i];
            }
        }
    }
    // Else the first row whose token is anywhere, taken from its first place.
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Every collected place is tried for this row before moving to the next row.
        for (std::size_t p = 0; p < count; ++p) {
            if (foundAt(shared.texts[i], places[p])) {
                skip = places[p] + static_cast<DWORD>(shared.texts[i].size());
                return &table[i];
            }
        }
    }
    // No row's text fits at any place.
    return nullptr;
}

// Applies the same two passes as findRoute, searching each token across the whole payload instead
// of at collected places.
const CPacketConnection::TokenRoute* CPacketConnection::findRouteAnywhere(std::span<const TokenRoute> table,
                                                                         const BYTE* payload, DWORD length,
                                                                         DWORD& skip, CCommon::UpperCase& upper) {
    const TokenRoute* route = nullptr;
    skip = 0;
    for (const TokenRoute& r : table) {
        const DWORD size = static_cast<DWORD>(tokenText(r.id).size());
        // Searching only the first min(length, size) bytes makes position 0 the only possible
        // match, so this pass finds tokens that start the payload.
        if (r.body && findToken(r.id, payload, std::min(length, size), upper) == 0) {
            route = &r;
            skip = size;
            break;
        }
    }
    // Runs only when the first pass found nothing; the loop ends at the first row found anywhere.
    for (std::size_t i = 0; route == nullptr && i < table.size(); ++i) {
        const LONG at = findToken(table[i].id, payload, length, upper);
        if (at >= 0) {
            route = &table[i];
            // skip covers everything up to and including the token, so the handler sees only what
            // follows it.
            skip = static_cast<DWORD>(at) + static_cast<DWORD>(tokenText(route->id).size());
        }
    }
    return route;
}

void CPacketConnection::CheckAcknowledgment(const BYTE* payload, DWORD length) {
    // The lock is held through routing, the refusal answer and the handler, so handlers run inside
    // it.
    std::lock_guard lock(m_bucketLock);
    // Every payload is reported, including those with no known token.
    OnTokenBucket(payload, length);
    DWORD skip = 0;
    const TokenRoute* route = findRoute(payload, length, skip);
    if (route == nullptr) {
        return;  // no token of the table: ignored
    }
    linkTrace(3, "CPacketConnection::CheckAcknowledgment() %s received", tokenName(route->id));
    // The refusal check comes before OnServiceToken, so a refused token is not reported as served.
    if (refusedToUnprovedCaller(route->id)) return;
    // ByService rows are reported here. ByLink rows such as the block confirmations report
    // themselves only when they act.
    if (route->served == Served::ByService) OnServiceToken(route->id);
    // skip never exceeds length on the collected-place path, because foundAt requires the token
    // text to fit inside the payload.
    route->handle(*this, route->id, payload + skip, length - skip);
}

}  // namespace trennick
