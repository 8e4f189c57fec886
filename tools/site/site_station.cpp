#include "tools/site/site_station.h"

#include "common/fixed_text.h"
#include "trennick/remset/remote_set_list.h"

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/folders.h"
#include "platform/replace_file.h"
#include "tavicore/event_file.h"
#include "tavicore/stills_devices.h"
#include "tavicore/users_manager.h"
#include "tools/site/block_encoder.h"
#include "tools/site/h263_coder.h"
#include "tools/site/login_gate.h"
#include "trennick/link/hello_login.h"
#include "platform/test_pattern.h"
#include "platform/time_convert.h"
#include "tools/site/serial_out_device.h"
#include "tools/site/site_pictures.h"
#include "tools/site/site_profile.h"
#include "trennick/link/bucket.h"
#include "trennick/link/common_base.h"
#include "trennick/link/link_states.h"
#include "trennick/link/cards.h"
#include "trennick/link/event_requests.h"
#include "trennick/link/file_transfer.h"
#include "trennick/link/hw_profile_list.h"
#include "trennick/link/link_payloads.h"
#include "trennick/link/prot_list.h"
#include "trennick/link/trigger_list.h"
#include "tools/site/site_audio.h"
#include "tools/site/site_event_file.h"
#include "trennick/net/inet_connection.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <QObject>
#include <QTimer>

namespace site {

using namespace trennick;

namespace {

DWORD nowMs() {
    return DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count());
}

bool startsWithNoCase(const BYTE* payload, DWORD length, std::string_view text) {
    if (length < text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(payload[i]) != std::tolower(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// Tokens the site answers, as the operator sends them.
constexpr WORD kWatchedTokens[] = {ID_DSVD_OKVIDEOOPEN,  ID_DSVD_NOVIDEOOPEN,    ID_DSVD_VIDEORPAUSE,
                                   ID_DSVD_VIDEORRESUME, ID_DSVD_CLOSEYOURVIDEO, ID_DSVD_ERRORKVFRAME,
                                   ID_DSVD_CIFF,         ID_DSVD_QCIF,           ID_DSVD_YOURVIDEOSETTINGS,
                                   ID_DSVD_LUMORARPC,    ID_DSVD_GETSETTINGS,    ID_DSVD_GETSNAP,
                                   ID_DSVD_HOLDCALL,     ID_DSVD_CANCELHOLDCALL};

struct SeenToken {
    WORD id;
    std::vector<BYTE> body;
};

// The TCP link of the site: notes the tokens that the link leaves to its
// application, for the site's loop to act on.
class SiteLink : public CInetConnection, public LinkSerialOutSink {
public:
    using CInetConnection::CInetConnection;
    ~SiteLink() override = default;
    // The user record of the peer's last hello, as it came (the link keeps
    // the record of a hello in the older layout zeroed).
    std::optional<std::array<BYTE, kUserRecordBytes>> userRecord() {
        std::lock_guard lock(m_seenLock);
        return m_userRecord;
    }
    std::vector<SeenToken> takeTokens() {
        std::lock_guard lock(m_seenLock);
        return std::exchange(m_seen, {});
    }
    // A call ends or begins: nothing its caller said is kept.
    void forgetCaller() {
        std::lock_guard lock(m_seenLock);
        m_seen.clear();
        m_serialOut.clear();
        m_userRecord.reset();
    }
    // The serial-out messages the operator sent since the last call.
    std::vector<std::vector<BYTE>> takeSerialOut() {
        std::lock_guard lock(m_seenLock);
        return std::exchange(m_serialOut, {});
    }
    void serialOutMessage(const BYTE* message, DWORD length) override {
        std::lock_guard lock(m_seenLock);
        if (m_serialOut.size() < 256) m_serialOut.emplace_back(message, message + length);
    }

protected:
    void OnTokenBucket(const BYTE* payload, DWORD length) override {
        const std::string_view hello = tokenText(ID_DSVD_HELLO_V1_2);
        if (startsWithNoCase(payload, length, hello)) {
            const HelloParse parse = parseHelloBody(payload + hello.size(), length - DWORD(hello.size()));
            std::array<BYTE, kUserRecordBytes> record{};
            if (parse.form == HelloForm::NewLayout) std::memcpy(record.data(), parse.block.userRecord, record.size());
            if (parse.form == HelloForm::OldLayout) std::memcpy(record.data(), parse.oldBlock.userRecord, record.size());
            std::lock_guard lock(m_seenLock);
            if (parse.form != HelloForm::Invalid) m_userRecord = record;
            return;
        }
        for (WORD id : kWatchedTokens) {
            const std::string_view text = tokenText(id);
            if (startsWithNoCase(payload, length, text)) {
                std::lock_guard lock(m_seenLock);
                if (m_seen.size() < 256) {
                    m_seen.push_back({id, std::vector<BYTE>(payload + text.size(), payload + length)});
                }
                return;
            }
        }
    }

private:
    std::mutex m_seenLock;
    std::vector<SeenToken> m_seen;
    std::vector<std::vector<BYTE>> m_serialOut;
    std::optional<std::array<BYTE, kUserRecordBytes>> m_userRecord;
};

struct Posted {
    UINT message;
    WPARAM wParam;
    std::unique_ptr<platform::PostedData> data;
};

// The site's owner window: keeps what the link posts for the loop, and
// tells of arriving bytes at once, so the site answers (and sends the next
// file block) without waiting for its next pass.
class SiteWindow : public LinkWindow {
public:
    void setDataNotice(std::function<void()> notice) { m_dataNotice = std::move(notice); }
    void postMessage(UINT message, WPARAM wParam, LPARAM) override {
        if (message == kMsgLinkDataReady) return dataReady();
        push({message, wParam, nullptr});
    }
    LRESULT sendMessage(UINT message, WPARAM wParam, LPARAM) override {
        if (message == kMsgLinkDataReady) {
            dataReady();
            return 0;
        }
        push({message, wParam, nullptr});
        return 0;
    }
    void postData(UINT message, WPARAM wParam, std::unique_ptr<platform::PostedData> data) override {
        push({message, wParam, std::move(data)});
    }
    std::deque<Posted> take() {
        std::lock_guard lock(m_lock);
        return std::exchange(m_posted, {});
    }

    void dataReady() override {
        if (m_dataNotice) m_dataNotice();
    }

private:
    void push(Posted p) {
        std::lock_guard lock(m_lock);
        if (m_posted.size() < 1024) m_posted.push_back(std::move(p));
    }
    std::function<void()> m_dataNotice;
    std::mutex m_lock;
    std::deque<Posted> m_posted;
};

// What the site's hello says of it.
constexpr const char* kSiteTitle = "Velmoor stand-in site";
constexpr const char* kSiteVersion = "Version 1.0";

// A refused caller's line still up this long after the refusal went is dropped.
constexpr DWORD kRefusedLineMs = 2000;

}  // namespace

class SiteStation::Impl : public LinkHost, public LinkIdentity {
public:
    Impl(SiteOptions options, std::function<void(const std::string&)> log)
        : m_options(std::move(options)), m_log(std::move(log)) {
        m_options.cameras = std::clamp(m_options.cameras, 1, int(kCamerasPerAdapter));
        m_options.frameRate = std::clamp(m_options.frameRate, 1, 30);
        m_options.siteName = SiteWireText(m_options.siteName);
        m_options.sitePhone = SiteWireText(m_options.sitePhone);
        buildProfile();
        LinkServices services;
        services.window = &m_window;
        services.host = this;
        services.identity = this;
        services.settings = LinkSettings{};
        services.clock = m_options.clock;
        // The hello carries the site's title and version (the link reads them
        // as string resources, which this program has no others of).
        CCommon::setStringLoader([](UINT id) {
            if (id == kStrProgramTitle) return std::string(kSiteTitle);
            return std::string(id == kStrProgramVersion ? kSiteVersion : "");
        });
        // Arriving bytes run a pass at once (queued: the link tells of them
        // in the middle of its own work).
        m_window.setDataNotice([this] {
            if (m_passQueued) return;
            m_passQueued = true;
            QTimer::singleShot(0, &m_context, [this] {
                m_passQueued = false;
                pass();
            });
        });
        InetOptions line{std::to_string(m_options.port), "", nullptr};
        line.anyListenPort = m_options.port == 0;
        m_link = std::make_unique<SiteLink>(services, line);
        m_link->SetSerialOutSink(m_link.get());
        m_comms.ListenAfterDisconnect = 1;
        m_link->SetCommsSettings(&m_comms);
        if (m_options.audio) {
            // The hello tells the operator that this site has audio only when it can send it.
            m_audio = std::make_unique<SiteAudio>();
            if (m_audio->Open()) {
                m_link->SetAudComp(m_audio.get());
            } else {
                say("audio: the speech codec cannot be opened; no audio is sent");
                m_audio.reset();
            }
        }
        if (m_options.eventsFolder.empty()) m_options.eventsFolder = (platform::homeFolder() / "site-events").string();
        makeFolder(m_options.eventsFolder);
        // Files the operator sends land here; without a folder the link refuses them all.
        if (m_options.receiveFolder.empty()) m_options.receiveFolder = (platform::homeFolder() / "site-received").string();
        makeFolder(m_options.receiveFolder);
        m_link->SetReceiveFolders(m_options.receiveFolder.c_str(), m_options.receiveFolder.c_str());
        if (m_options.settingsList.empty()) {
            const std::filesystem::path folder = platform::homeFolder() / "site-settings";
            makeFolder(folder);
            m_options.settingsList = (folder / "SetList.Bin").string();
        }
        evSetEventsStorageRoot(m_options.eventsFolder.c_str());
        if (!m_options.serialLine.empty()) say(m_serialOutDevice.OpenLine(m_options.serialLine));
        setSize(m_options.stream == Stream::Block ? kBlockStreamWidth : 352,
                m_options.stream == Stream::Block ? kBlockStreamHeight : 288);
    }
    ~Impl() override {
        m_link->SetAudComp(nullptr);
        m_coder.reset();
        if (m_comInitialised) CoUninitialize();
    }

    // ---- LinkHost ----
    // The H.263 site speaks the second protocol: its hello says so, and the
    // operator takes the times of the events and lists it gets from it in
    // whole seconds. The block-stream site speaks the first, in full times.
    bool localNewLayout() override { return secondProtocol(); }
    bool secondProtocol() const { return m_options.stream == Stream::H263; }
    bool editLocalHWProfile(const std::function<bool(tagHWProfile&)>& edit) override {
        // The link asks at once, maybe before this pass gave the verdict of
        // a login that is not held: such a login is taken as it will be.
        WORD refusal = 0;
        const bool accepted = m_session.login == Login::Accepted ||
                              (m_session.login == Login::Awaiting && connected() &&
                               m_gate.HoldFor(m_session.caller) == 0 && loginAccepted(refusal));
        if (!accepted) {
            ++m_counters.requestsDiscarded;
            say("request of a caller not logged in discarded");
            return false;
        }
        tagHWProfile copy = m_profile;
        if (edit(copy)) {
            for (int r = 0; r < 16; ++r) {
                if (copy.adapters[0].relays[r].status != m_profile.adapters[0].relays[r].status) {
                    say("relay " + std::to_string(r) + " set to " + std::to_string(copy.adapters[0].relays[r].status));
                }
            }
            // A page selected is the quad input (its page counted from 1);
            // otherwise one camera.
            const tagAdapterDeviceData data = readDeviceData(copy.adapters[0]);
            const bool quad = data.pageSelected != 0;
            const int page = quad ? data.selectedPage + 1 : 0;
            const int camera = std::min<int>(copy.adapters[0].selectedInput, m_options.cameras - 1);
            if (quad != m_quad || page != m_page || (!quad && camera != m_camera)) {
                say(quad ? "quad input selected (page " + std::to_string(page) + ")"
                         : "camera " + std::to_string(copy.adapters[0].selectedInput) + " selected");
                m_keyNext = true;
            }
            m_quad = quad;
            m_page = page;
            m_camera = camera;
            m_profile = copy;
        }
        return true;
    }

    // ---- LinkIdentity ----
    std::string encrypt(std::string_view text) override { return CUsersManager::Encrypt(text); }
    bool thisSiteInfo(SiteInfoBlock& site) override {
        site = SiteInfoBlock{};
        fixed_text::Write(site.guid, sizeof site.guid, m_options.siteId);
        fixed_text::Write(site.siteName, sizeof site.siteName, m_options.siteName);
        fixed_text::Write(site.sitePhone, sizeof site.sitePhone, m_options.sitePhone);
        return true;
    }

    bool open() {
        const bool listening = m_openError.empty() && m_link->ConnectToLan() && m_link->SetListenOn(0) == 1;
        if (!listening && m_openError.empty()) m_openError = "cannot listen on port " + std::to_string(m_options.port);
        if (!listening) return false;
        say("listening on port " + std::to_string(m_link->GetBoundListenPort()));
        return true;
    }
    WORD listenPort() const { return m_link->GetBoundListenPort(); }

    void pass() {
        const LONG r = m_link->TimeToRead();
        if (r == -3) {
            ++m_counters.calls;
            forgetCaller();
            m_session = Session{};
            m_session.caller = m_link->GetPeerAddress();
            sent(m_link->SendHello(), "SendHello");
        } else if (r == -4 || r == -5 || r == -2) {
            endCall("the line went down");
        }
        if (m_link->IsLinkDown() && m_link->SetListenOn(0) == 1) {
            say("listening on port " + std::to_string(m_link->GetBoundListenPort()));
        }
        if (!m_link->IsLinkUp() || !m_link->IsConnected()) return;
        if (!keepLineAlive()) return;
        if (m_session.login == Login::Awaiting || m_session.login == Login::Held) checkLogin();
        if (m_session.login == Login::Refused) {
            discardCallerRequests();
            if (nowMs() - m_session.refusedAtMs > kRefusedLineMs) endCall("login refused");
            return;
        }
        // Requests wait (unserved) while the login is held.
        if (m_session.login != Login::Accepted) return;
        handlePosted();
        handleTokens();
        handleSerialOut();
        sendFiles();
        sendVideo();
        sendAudio();
    }

    void hangUp(DWORD waitMs) {
        if (!connected()) return;
        sent(m_link->SendDisconnect(), "SendDisconnect");
        // The token leaves through the link's writer; the line is dropped
        // once nothing waits to be sent (or the wait ran out).
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (m_link->GetQueueSize(1) != 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        endCall("the site closed");
    }

    bool alarm(int camera) {
        if (!connected() || m_session.login != Login::Accepted) return false;
        camera = ((camera % m_options.cameras) + m_options.cameras) % m_options.cameras;
        ++m_counters.alarms;
        sendTrigger(camera);
        const std::string path = recordEvent(camera);
        if (!path.empty()) {
            m_files.push_back({path, kFileKindEvent});
            ++m_counters.eventFilesSent;
        }
        say("alarm on camera " + std::to_string(camera + 1) +
            (path.empty() ? " (no event file: " + m_eventFault + ")" : ": " + path));
        return true;
    }

    WORD videoState() const { return m_video; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    const tagHWProfile& profile() const { return m_profile; }
    bool connected() { return m_link->IsLinkUp() && m_link->IsConnected(); }

    SiteCounters m_counters;
    std::string m_openError;  // why the site cannot open; empty while it can

private:
    enum class Login { Awaiting, Held, Accepted, Refused };
    struct Session {
        Login login = Login::Awaiting;
        std::string caller;        // the caller's address
        DWORD checkAtMs = 0;       // a held login is checked from then on
        DWORD refusedAtMs = 0;
    };
    struct QueuedFile {
        std::string path;
        int kind;
    };

    void say(const std::string& line) {
        if (m_log) m_log(line);
    }

    // Says so when the line did not take what was sent (`written` 0).
    void sent(LONG written, const char* what) {
        if (written == 0) say(std::string(what) + ": not written to the line");
    }

    void endCall(const char* why) {
        if (m_link->IsLinkUp() || m_video != VIDEO_NONE || !m_session.caller.empty()) {
            say(std::string("call ended: ") + why);
        }
        m_link->SetNotConnected(TRUE);
        m_video = VIDEO_NONE;
        m_files.clear();
        // Nothing the caller asked outlives its call: the next caller is told
        // camera 1 in its profile, and is shown camera 1.
        forgetCaller();
        m_session = Session{};
        m_camera = m_page = 0;
        m_quad = false;
        tagAdapterDeviceData device = readDeviceData(m_profile.adapters[0]);
        m_profile.adapters[0].selectedInput = device.selectedPage = device.pageSelected = 0;
        writeDeviceData(m_profile.adapters[0], device);
    }

    void forgetCaller() {
        m_link->forgetCaller();
        m_window.take();
    }

    // Sends the line sync when due; false (and the call ended) when the
    // operator's syncs stopped.
    bool keepLineAlive() {
        if (m_link->CheckSync() == 0) {
            say("the operator's line syncs stopped");
            endCall("the line went silent");
            return false;
        }
        (void)m_link->SendLineSync();  // due once a period only: most calls send nothing
        return true;
    }

    // The serial-out device takes the operator's commands and answers them.
    void handleSerialOut() {
        for (const std::vector<BYTE>& message : m_link->takeSerialOut()) {
            const SerialOutReply reply = m_serialOutDevice.Handle(message.data(), static_cast<DWORD>(message.size()));
            if (!reply.log.empty()) say(reply.log);
            if (!reply.answer.empty()) {
                sent(m_link->SendSerialOutCommand(reply.answer.data(), static_cast<WORD>(reply.answer.size())),
                     "SendSerialOutCommand");
            }
        }
    }

    // What a caller not (or not yet) logged in asked is dropped; a file it
    // sent is deleted.
    void discardCallerRequests() {
        int dropped = int(m_link->takeTokens().size() + m_link->takeSerialOut().size());
        for (Posted& p : m_window.take()) {
            ++dropped;
            if (p.message == kMsgFileReceivedKind1 || p.message == kMsgFileReceivedKind2 ||
                p.message == kMsgFileReceivedKind3 || p.message == kMsgFileReceivedKind4) {
                std::string received;
                std::error_code error;
                if (m_link->GetReceivedFileName(received)) std::filesystem::remove(received, error);
            }
        }
        if (dropped == 0) return;
        m_counters.requestsDiscarded += dropped;
        say(std::to_string(dropped) + " request(s) of a caller not logged in discarded");
    }

    // The shape this site reports in its hardware profile: one adapter with its cameras and four relays.
    void buildProfile() {
        m_profile = tagHWProfile{};
        m_profile.adaptersNumber = 1;
        m_profile.adapters[0].camerasNumber = WORD(m_options.cameras);
        m_profile.adapters[0].relaysNumber = 4;
        m_profile.adapters[0].selectedInput = 0;
    }

    // A video-input request is counted; one it took is answered with its own
    // text: the operator learns what the site now shows.
    void countAndAnswerInput(BracketFields& fields, const std::vector<BYTE>& request) {
        ++m_counters.inputRequests;
        const char* refusal = nullptr;
        const std::optional<InputSelection> asked = readInputSelection(fields, &refusal);
        if (!asked || m_session.login != Login::Accepted || asked->adapter != 0) return;
        if (asked->page ? !m_quad || m_page != asked->value : m_quad || m_camera != asked->value) return;
        sent(m_link->AnswerLumoraRPC(reinterpret_cast<const char*>(request.data()), WORD(request.size())), "Answer");
    }

    // ---- the session's opening ----

    bool loginAccepted(WORD& refusal) {
        if (m_options.user.empty()) return true;
        const std::optional<std::array<BYTE, kUserRecordBytes>> user = m_link->userRecord();
        const KnownUser known[] = {{m_options.user, m_options.password}};
        refusal = user ? HelloLoginRefusal(user->data(), known) : WORD(ID_DSVD_WRONGUSER);
        return refusal == 0;
    }

    // The login of the caller's hello: held first when its address was
    // refused before, then accepted or refused.
    void checkLogin() {
        const DWORD now = nowMs();
        if (m_session.login == Login::Awaiting) {
            const DWORD hold = m_gate.HoldFor(m_session.caller);
            if (hold != 0) {
                ++m_counters.loginsHeld;
                m_session.login = Login::Held;
                m_session.checkAtMs = now + hold;
                say("login from " + m_session.caller + " held " + std::to_string(hold) + " ms after " +
                    std::to_string(m_gate.Refusals(m_session.caller)) + " refused login(s)");
                return;
            }
        } else if (static_cast<std::int32_t>(now - m_session.checkAtMs) < 0) {
            return;
        }
        WORD refusal = 0;
        if (!loginAccepted(refusal)) {
            ++m_counters.loginsRefused;
            m_gate.Refused(m_session.caller);
            m_session.login = Login::Refused;
            m_session.refusedAtMs = now;
            say(refusal == ID_DSVD_WRONGUSER ? "login refused: unknown user" : "login refused: wrong password");
            sent(m_link->SendAcknowledgment(refusal), "SendAcknowledgment");
            sent(m_link->SendDisconnect(), "SendDisconnect");
            return;
        }
        m_gate.Accepted(m_session.caller);
        m_session.login = Login::Accepted;
        say("operator logged in");
        tellArming();
        sent(m_link->SendSiteInfo(), "SendSiteInfo");
        sendProfile();
        if (m_options.video) openVideo();
    }

    void sendProfile() {
        const std::vector<BYTE> list = SiteProfileList(m_options, m_profile, m_camera);
        const std::vector<BYTE> payload =
            buildGuardedPayload(tokenText(ID_DSVD_HWPROFILE_V1_2), list.data(), DWORD(list.size()));
        sent(m_link->SendBucket(kTokenBucket, payload.data(), DWORD(payload.size())), "SendBucket");
        say("hardware profile sent: " + std::to_string(m_options.cameras) + " cameras, 4 relays");
    }

    // ---- video ----

    platform::RgbPicture picture(int width, int height, unsigned frame) const {
        return SitePicture(width, height, frame, m_camera, m_quad ? std::max(m_page, 1) : 0, m_options.cameras);
    }

    void setSize(int width, int height) {
        if (m_options.stream == Stream::Block) {
            width = kBlockStreamWidth;  // the block stream has one size
            height = kBlockStreamHeight;
        }
        if (width == m_width && height == m_height) return;
        m_width = width;
        m_height = height;
        m_keyNext = true;
        if (m_coder) m_coder->setFormat(m_width, m_height, m_options.frameRate);
        // The operator learns the new size before the first picture in it.
        if (m_video == 3 || m_video == kPaused) {
            VideoSettingsRecord record{};
            const DWORD values[4] = {DWORD(m_width), DWORD(m_height), DWORD(m_options.frameRate), 0};
            std::memcpy(record.data() + 12, &values[0], 4);
            std::memcpy(record.data() + 16, &values[1], 4);
            std::memcpy(record.data() + 36, &values[2], 4);
            sent(m_link->SendVideoSettings(1, reinterpret_cast<const BYTE*>(values), record), "SendVideoSettings");
            say("picture size now " + std::to_string(m_width) + "x" + std::to_string(m_height));
        }
    }

    bool ensureEncoder() {
        if (m_options.stream == Stream::Block || m_coder) return true;
        if (!m_comTried) {
            m_comTried = true;
            m_comInitialised = SUCCEEDED(CoInitialize(nullptr));
            platform::com::ensureServersRegistered();
        }
        auto coder = std::make_unique<H263Coder>();
        if (!coder->open(m_width, m_height, m_options.frameRate)) {
            say("the video encoder component is missing: no H.263 video");
            return false;
        }
        m_coder = std::move(coder);
        return true;
    }

    void openVideo() {
        ++m_counters.videoOpens;
        sent(m_link->SendAcknowledgment(ID_DSVD_VIDEOOPEN), "SendAcknowledgment");
        m_link->SetVideoStatus(0, VIDEO_OPEN);
        m_video = VIDEO_OPEN;
        m_keyNext = true;
        m_firstOfOpening = true;
        say("video offered");
    }

    void handleTokens() {
        for (SeenToken& t : m_link->takeTokens()) {
            switch (t.id) {
            case ID_DSVD_OKVIDEOOPEN:
                if (m_video == VIDEO_OPEN || m_video == VIDEO_CLOSED) {
                    m_video = 3;
                    m_link->SetVideoStatus(0, 3);
                    m_nextFrameMs = nowMs();
                    say("video accepted: " + std::to_string(m_width) + "x" + std::to_string(m_height) + ", " +
                        (m_options.stream == Stream::Block ? "block-transform" : "H.263"));
                }
                break;
            // The operator's hold of the call (the link keeps it), told as
            // each token comes, so a hold and its end in one pass are both told.
            case ID_DSVD_HOLDCALL:
                say("call held by the operator");
                break;
            case ID_DSVD_CANCELHOLDCALL:
                say("the operator's hold ended");
                break;
            case ID_DSVD_NOVIDEOOPEN:
                m_video = VIDEO_CLOSED;
                say("video refused");
                break;
            case ID_DSVD_VIDEORPAUSE:
                if (m_video == 3) {
                    m_video = kPaused;
                    say("video paused");
                }
                break;
            case ID_DSVD_VIDEORRESUME:
                if (m_video == kPaused) {
                    m_video = 3;
                    m_keyNext = true;
                    m_nextFrameMs = nowMs();
                    say("video resumed");
                }
                break;
            case ID_DSVD_CLOSEYOURVIDEO:
                if (m_video != VIDEO_NONE && m_video != VIDEO_CLOSED) {
                    m_video = VIDEO_CLOSED;
                    m_link->SetVideoStatus(0, VIDEO_CLOSED);
                    say("video closed");
                }
                break;
            case ID_DSVD_ERRORKVFRAME:
                ++m_counters.keyFrameRequests;
                m_keyNext = true;
                break;
            case ID_DSVD_CIFF:
                setSize(352, 288);
                break;
            case ID_DSVD_QCIF:
                setSize(176, 144);
                break;
            case ID_DSVD_YOURVIDEOSETTINGS: {
                // The requested width, height and frame rate: the record's
                // values at 12, 16 and 36, or the first three of the short form.
                const std::vector<BYTE>& b = t.body;
                DWORD w = 0, h = 0, rate = 0;
                if (b.size() >= 52) {
                    w = readLe32(b.data() + 12);
                    h = readLe32(b.data() + 16);
                    rate = readLe32(b.data() + 36);
                } else if (b.size() >= 12) {
                    w = readLe32(b.data());
                    h = readLe32(b.data() + 4);
                    rate = readLe32(b.data() + 8);
                }
                if (w != 0 && h != 0) setSize(w > 176 || h > 144 ? 352 : 176, w > 176 || h > 144 ? 288 : 144);
                if (rate >= 1 && rate <= 30 && int(rate) != m_options.frameRate) {
                    m_options.frameRate = int(rate);
                    if (m_coder) m_coder->setFormat(m_width, m_height, m_options.frameRate);
                    m_keyNext = true;
                }
                break;
            }
            case ID_DSVD_GETSETTINGS:
                serveSettingsList();
                break;
            case ID_DSVD_GETSNAP:
                serveSnapshot(t.body);
                break;
            case ID_DSVD_LUMORARPC: {
                BracketFields fields(t.body.data(), DWORD(t.body.size()));
                const std::optional<long> code = fields.nextNumber();
                if (code == 1) countAndAnswerInput(fields, t.body);
                if (code == 2) ++m_counters.relayRequests;
                break;
            }
            default:
                break;
            }
        }
    }

    // One coded frame of the tone every 30 ms while the operator takes audio.
    void sendAudio() {
        BOOL operatorTakesAudio = FALSE;
        if (m_audio == nullptr || !m_link->IsAudioEnabled(operatorTakesAudio) || !operatorTakesAudio) return;
        const DWORD now = nowMs();
        if (m_nextAudioMs == 0) m_nextAudioMs = now;
        if (static_cast<std::int32_t>(now - m_nextAudioMs) < 0) return;
        m_nextAudioMs += kAudioFrameMs;
        if (static_cast<std::int32_t>(now - m_nextAudioMs) > 1000) m_nextAudioMs = now;  // fell behind: no burst
        const std::vector<BYTE> frame = m_audio->NextFrame(now);
        if (frame.empty() || !m_link->SendAudioFrame(frame.data(), DWORD(frame.size()))) return;
        if (m_counters.audioFramesSent++ == 0) say("audio: sending the test tone");
    }

    void sendVideo() {
        if (m_video != 3) return;
        const DWORD now = nowMs();
        if (static_cast<std::int32_t>(now - m_nextFrameMs) < 0) return;  // not yet time
        m_nextFrameMs += DWORD(1000 / m_options.frameRate);
        if (static_cast<std::int32_t>(now - m_nextFrameMs) > 1000) m_nextFrameMs = now;  // fell behind: no burst
        if (!ensureEncoder()) return;
        const platform::RgbPicture shown = picture(m_width, m_height, m_frameNumber++);
        std::vector<BYTE> frame;
        const bool key = m_keyNext;
        if (m_options.stream == Stream::Block) {
            frame = m_block.encode(platform::toYuv420(shown), key, kMaxVideoFrameBytes);
            if (frame.empty()) return;
        } else {
            if (key) m_coder->askKeyFrame();
            frame = m_coder->code(shown);
            if (frame.empty()) return;
        }
        m_keyNext = false;
        // A block-transform key frame goes as such only at the start of an
        // opening (the receiver waits for it then); an H.263 picture goes as
        // a key frame whenever it is an intra picture, asked for or one the
        // encoder makes on its own from time to time.
        const bool sendAsKey = m_options.stream == Stream::H263
                                   ? m_link->IsKeyFrameH263(frame.data(), DWORD(frame.size()))
                                   : key && m_firstOfOpening;
        m_firstOfOpening = false;
        const WORD camera = WORD(m_camera) << 8;
        // Asked to, a page of the quad inputs goes as split-page pictures
        // (type 11), its H.263 key frames among them (the receiver knows
        // those by their picture header); a block-transform opening key frame
        // keeps its type, which the receiver waits for.
        const bool splitPage = m_quad && m_options.splitPages;
        const bool keyAsKey = sendAsKey && !(splitPage && m_options.stream == Stream::H263);
        // A picture larger than a video bucket goes in pieces, which the
        // receiver joins again at the next picture start.
        for (std::size_t at = 0; at < frame.size(); at += kMaxVideoFrameBytes) {
            const std::size_t n = std::min(kMaxVideoFrameBytes, frame.size() - at);
            const WORD kind = keyAsKey && at == 0                  ? kVideoKeyBucket
                              : splitPage || m_options.cameraless ? kVideoBucket11
                                                                 : kVideoBucket;
            if (m_link->SendFrame(WORD(camera | kind), frame.data() + at, DWORD(n)) == 0) return;
        }
        ++m_counters.framesSent;
        if (sendAsKey) ++m_counters.keyFramesSent;
    }

    // ---- events and alarms ----

    void handlePosted() {
        for (Posted& p : m_window.take()) {
            if (p.message == kMsgEventListRequest) {
                auto* block = dynamic_cast<platform::PostedBlock<EventListRequestBlock>*>(p.data.get());
                if (block != nullptr && block->value) serveEventList(*block->value);
            } else if (p.message == kMsgEventFileRequest) {
                auto* header = dynamic_cast<platform::PostedBlock<tagEventHeader>*>(p.data.get());
                if (header != nullptr && header->value) serveEventFile(*header->value);
            } else if (p.message == kMsgFileReceivedKind3) {
                takeSettingsList();
            } else if (p.message == kMsgTokenDone) {
                answerArming(WORD(p.wParam));
            } else if (auto* ended = dynamic_cast<platform::PostedBlock<LinkTransferResult>*>(p.data.get())) {
                if (ended->value && ended->value->direction == TransferDirection::Receive) tellReceived(*ended->value);
            }
        }
    }

    // "<ENABLEPOLLTRIGGERS>" arms the site's triggers and "<DISABLEPOLLTRIGGERS>"
    // disarms them; a site acknowledges each with the same token.
    void answerArming(WORD token) {
        if (token != ID_DSVD_ENABLEPOLLTRIGGERS && token != ID_DSVD_DISABLEPOLLTRIGGERS) return;
        m_armed = token == ID_DSVD_ENABLEPOLLTRIGGERS;
        say(m_armed ? "armed" : "disarmed");
        sent(m_link->SendAcknowledgment(token), "SendAcknowledgment");
    }

    // The triggers stay armed from call to call. An operator learns the armed
    // state only from this token, and starts each call taking the site as
    // disarmed: an armed site says so when the call is set up.
    void tellArming() {
        if (!m_armed) return;
        say("arming told to the operator");
        sent(m_link->SendAcknowledgment(ID_DSVD_ENABLEPOLLTRIGGERS), "SendAcknowledgment");
    }

    void tellReceived(const LinkTransferResult& ended) {
        if (ended.result == REC_COMPLETE) {
            ++m_counters.filesReceived;
            say("file received: " + ended.path);
        } else {
            say("file not received (state " + std::to_string(ended.result) + "): " + ended.path);
        }
    }

    // ---- the settings list ----

    // An uploaded list is kept when it holds settings; a damaged one is
    // answered with an error report and the kept list stays.
    void takeSettingsList() {
        std::string received;
        DWORD size = 0;
        if (!m_link->GetReceivedFileName(received) || !CRemoteSetList::GetSetListFileSize(received, size)) return;
        std::vector<BYTE> bytes(size);
        RemoteSetListHost plain;
        auto settings = std::make_unique<tagRemSettings>();
        const bool ok = size != 0 && CRemoteSetList::ReadSetFile(bytes.data(), size, received) &&
                        CRemoteSetList(plain).DispatchList(bytes.data(), size, *settings);
        if (ok && m_options.refuseSettings) {
            ++m_counters.settingsRefused;
            say("settings list of " + std::to_string(size) + " bytes refused as told");
            // Code 35 (an alarm input) for adapter 1, input 3; then code 14:
            // the list was not taken. Codes in the high word of each entry.
            const BYTE report[16] = {0, 0, 35, 0, 1, 0, 3, 0, 0, 0, 14, 0, 0, 0, 0, 0};
            sent(m_link->SendSettingsError(report, sizeof report), "SendSettingsError");
            return;
        }
        if (!ok || !keepSettingsList(bytes.data(), size)) {
            ++m_counters.settingsRefused;
            say("settings list of " + std::to_string(size) + " bytes refused");
            // Code 14 in the high word: the list could not be taken.
            const BYTE report[8] = {0, 0, 14, 0, 0, 0, 0, 0};
            sent(m_link->SendSettingsError(report, sizeof report), "SendSettingsError");
            return;
        }
        ++m_counters.settingsTaken;
        const bool answer = !m_options.settingsUnanswered;
        say("settings list of " + std::to_string(size) + " bytes taken" + (answer ? "" : ", not answered"));
        if (answer) sent(m_link->SendAcknowledgment(ID_DSVD_FINISHUPGRADE), "SendAcknowledgment");
    }

    // The kept list is replaced whole (a temporary renamed over it), so a
    // kill or a full disk leaves the old list, never a torn one.
    bool keepSettingsList(const BYTE* bytes, DWORD size) {
        const int error = platform::ReplaceFileContent(
            m_options.settingsList, std::string_view(reinterpret_cast<const char*>(bytes), size));
        if (error != 0) say("settings list not kept: " + std::string(std::strerror(error)));
        return error == 0;
    }

    void serveSettingsList() {
        std::error_code error;
        if (!std::filesystem::exists(m_options.settingsList, error)) {
            // Nothing uploaded yet: a list of the site's name and shape.
            auto settings = std::make_unique<tagRemSettings>();
            fixed_text::Write(settings->SiteInfo.szSiteName, sizeof settings->SiteInfo.szSiteName, m_options.siteName);
            settings->SiteInfo.eTimeSyncOption = TIME_SYNC_OPTION_PC;
            RemoteSetListHost plain;
            CRemoteSetList list(plain);
            const DWORD size = list.GetListSize(m_profile, *settings);
            std::vector<BYTE> bytes(size);
            const DWORD built = list.CreateList(m_profile, *settings, bytes.data(), size);
            keepSettingsList(bytes.data(), built);
        }
        say("settings list asked for");
        ++m_counters.settingsSent;
        m_files.push_back({m_options.settingsList, kFileKindRemoteSettings});
    }

    void serveEventList(const EventListRequestBlock& block) {
        const ServedEventList list = PrepareServedEventList(block.data());
        say("event list asked for kind " + std::to_string(list.kind) + ", camera " + std::to_string(list.camera + 1) +
            ": " + std::to_string(list.count) + " events");
        if (list.count == 0 || list.path.empty()) {
            sent(m_link->SendAcknowledgment(ID_DSVD_NOEVENTSREC), "SendAcknowledgment");
            return;
        }
        if (!m_options.listHead.empty()) {
            // Made again at the next request: the name stays in this one.
            const bool named = NameListHead(list.path, m_options.listHead);
            say(named ? "event list head names \"" + m_options.listHead + "\""
                      : std::string("event list not sent: its head cannot be written"));
            if (!named) return;
        }
        answerFileRequest(m_options.onListRequest, {list.path, kFileKindEventList}, m_counters.eventListsSent,
                          "event list held");
    }

    void serveEventFile(tagEventHeader header) {
        CEventFile event;
        char path[MAX_PATH] = {};
        bool found = event.evMakeFileForDispatch(&header, "", path) != 0;
        if (!found && secondProtocol()) {
            // The operator of a second-protocol site sends the start time in whole seconds:
            // the file named by the header is the one when its time, in
            // seconds, is the same.
            const DWORD seconds = header.ftStartTime.dwLowDateTime;
            tagEventHeader named = header;
            event.evEventHeaderTimeConvert(&named, 1);
            path[0] = '\0';
            event.evMakeFileForDispatch(&named, "", path);
            if (path[0] != '\0' && std::filesystem::is_regular_file(path)) {
                CEventFile stored(9, nullptr, path, "");
                tagEventHeader onDisk{};
                WORD error = 1;
                if (stored.GetLastError(&error) && error == 0 && stored.GetEventHeader(&onDisk)) {
                    event.evEventHeaderTimeConvert(&onDisk, 2);
                    found = onDisk.ftStartTime.dwLowDateTime == seconds;
                }
            }
        }
        if (!found) {
            say("event file asked for: not found");
            sent(m_link->SendAcknowledgment(ID_DSVD_EVTNOTFOUND), "SendAcknowledgment");
            return;
        }
        say(std::string("event file asked for: ") + path);
        answerFileRequest(m_options.onEventRequest, {path, kFileKindEvent}, m_counters.eventFilesSent,
                          "event file held");
    }

    // A requested file the site has is queued and counted, or the request
    // gets the answer the options chose.
    void answerFileRequest(EventRequestAnswer answer, QueuedFile file, int& sentCount, const char* heldText) {
        switch (answer) {
        case EventRequestAnswer::Send:
            m_files.push_back(std::move(file));
            ++sentCount;
            return;
        case EventRequestAnswer::HangUp: hangUp(2000); return;
        case EventRequestAnswer::Cut: endCall("the line was cut"); return;
        case EventRequestAnswer::Hold: say(heldText); return;
        }
    }

    void sendTrigger(int camera) {
        std::vector<BYTE> record;
        if (m_options.stream == Stream::H263) {
            tagTriggerListRecord r{};
            r.length = sizeof r;
            r.type = kTriggerRecordType;
            r.adapter = 0;
            r.input = WORD(camera);
            r.value = 1;
            record.resize(sizeof r);
            std::memcpy(record.data(), &r, sizeof r);
        } else {
            tagTrigger t{};
            t.entries[0][camera][0] = 1;
            t.entries[0][camera][1] = 1;
            record.resize(sizeof t);
            std::memcpy(record.data(), &t, sizeof t);
        }
        const std::vector<BYTE> payload =
            buildGuardedPayload(tokenText(ID_DSVD_TRIGGERNOTIFICATION), record.data(), DWORD(record.size()));
        sent(m_link->SendBucket(kTokenBucket, payload.data(), DWORD(payload.size())), "SendBucket");
    }

    // Records a short event of the camera: a few pictures of the pattern as
    // plain bitmaps, a second apart up to the moment of the alarm, each
    // stamped (and its clock drawn) with its own time: an operator that takes
    // the times in whole seconds still tells them apart. The file's path, or
    // empty when it could not be written.
    std::string recordEvent(int camera) {
        return writeEvent(EVENT_TYPE_AUTOMATIC, camera, 5, 176, 144, 0, Picture::OfCamera);
    }

    // The picture of the pattern as one snapshot record: a bitmap header and
    // its rows bottom-up, or, with a quality, the header of a JPEG stream and
    // the stream (a plain bitmap when the stills codec cannot be had).
    static constexpr DWORD kJpegStill = 0x4745504A;  // "JPEG"
    using Still = SiteBitmap;
    // An alarm's event holds its own camera's pictures; a snapshot shows the
    // input the operator selected (maybe a page of the quad inputs).
    enum class Picture { OfCamera, OfSelectedInput };
    Still stillOf(int width, int height, unsigned frame, int jpegQuality, int camera, Picture what,
                  std::time_t taken) {
        Still still = BitmapOf(what == Picture::OfSelectedInput
                                   ? picture(width, height, frame)
                                   : platform::drawTestPattern(width, height, frame, taken, camera));
        const BITMAPINFOHEADER& bmp = still.header;
        if (jpegQuality <= 0) return still;
        const tagSTILLCODEC kind = STILLCODEC_JPEG;
        CStillsDevices stills;
        if (stills.InitDevices(&kind, 1) != STILLS_NO_ERROR || stills[STILLCODEC_JPEG] == nullptr) {
            say("snapshot: no JPEG codec, a bitmap is sent");
            return still;
        }
        std::vector<BYTE> source(sizeof bmp + still.bits.size());
        std::memcpy(source.data(), &bmp, sizeof bmp);
        std::memcpy(source.data() + sizeof bmp, still.bits.data(), still.bits.size());
        std::vector<BYTE> target(source.size() + 4096);
        auto* out = reinterpret_cast<BITMAPINFOHEADER*>(target.data());
        out->biSizeImage = DWORD(target.size() - sizeof bmp);
        if (stills[STILLCODEC_JPEG]->Compress(reinterpret_cast<BITMAPINFOHEADER*>(source.data()), out,
                                              jpegQuality) != STILLS_NO_ERROR ||
            out->biSizeImage > target.size() - sizeof bmp) {
            say("snapshot: the picture could not be compressed, a bitmap is sent");
            return still;
        }
        still.header = *out;
        still.header.biCompression = kJpegStill;  // a JPEG stream follows the header
        still.bits.assign(target.begin() + sizeof bmp, target.begin() + sizeof bmp + out->biSizeImage);
        return still;
    }

    // Notes why an event could not be written (said with what it was for); no path.
    std::string eventFailed(WORD error) {
        m_eventFault = error == EVERR_DISK_FULL ? "the disk is full or the file size limit is reached"
                                                : "event file error " + std::to_string(error);
        return {};
    }

    std::string writeEvent(DWORD type, int camera, unsigned pictures, int width, int height, int jpegQuality,
                           Picture shown) {
        tagEventHeader header{};
        header.dwType = type;
        header.wAdapter = 0;
        header.wCamera = WORD(camera);
        CEventFile::ZoGetTime(&header.ftStartTime);
        header.ftEndTime = header.ftStartTime;  // the last picture is now
        const std::time_t now = std::time(nullptr);
        const ULONGLONG nowTicks = platform::fileTimeValue(header.ftStartTime);
        SiteEventFile file(header);
        for (unsigned n = 0; n < pictures && file.Error() == 0; ++n) {
            const unsigned secondsBefore = pictures - 1 - n;
            Still still = stillOf(width, height, m_frameNumber + n * 5, jpegQuality, camera, shown,
                                  now - std::time_t(secondsBefore));
            tagEventSnapshot snapshot{};
            snapshot.ftTime = platform::fileTimeFrom(nowTicks - secondsBefore * platform::kFileTicksPerSecond);
            snapshot.dwSize = DWORD(still.bits.size());
            file.Add(snapshot, still.header, still.bits.data());
        }
        const std::string path = file.Error() == 0 ? file.File() : std::string();
        return path.empty() ? eventFailed(file.Error()) : path;
    }

    // "<GETSNAP>": a still of the current camera in the asked resolution (0
    // QCIF, 1 CIF, 2 four times CIF), a JPEG stream when compression is asked
    // at the asked quality. It is kept as a manual event and goes to the
    // operator as an event file named "DOAEvent.TRG" ("HDEvent.TRG" for the
    // large picture).
    void serveSnapshot(const std::vector<BYTE>& body) {
        const auto request = parseSnapshotRequest(body.data(), DWORD(body.size()));
        if (!request) {
            say("snapshot request refused: not a sound 10-byte request");
            return;
        }
        const WORD resolution = request->first;
        const DWORD compression = request->second;
        const WORD quality = request->third;
        if (resolution > 2 || (compression != 0 && (quality < 1 || quality > 100))) {
            say("snapshot request refused: resolution " + std::to_string(resolution) + ", quality " +
                std::to_string(quality));
            return;
        }
        const int width = resolution == 0 ? 176 : resolution == 1 ? 352 : 704;
        const int height = resolution == 0 ? 144 : resolution == 1 ? 288 : 576;
        const std::string event =
            writeEvent(EVENT_TYPE_MANUAL, m_camera, 1, width, height, compression != 0 ? quality : 0,
                       Picture::OfSelectedInput);
        if (event.empty()) {
            say("snapshot: the event could not be written: " + m_eventFault);
            return;
        }
        const std::filesystem::path folder = std::filesystem::path(m_options.eventsFolder) / "Snapshots";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        const std::filesystem::path answer = folder / (resolution == 2 ? "HDEvent.TRG" : "DOAEvent.TRG");
        std::filesystem::copy_file(event, answer, std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            say("snapshot: " + answer.string() + ": " + error.message());
            return;
        }
        ++m_counters.snapshotsSent;
        say("snapshot of camera " + std::to_string(m_camera + 1) + " sent: " + std::to_string(width) + "x" +
            std::to_string(height) + (compression != 0 ? " JPEG quality " + std::to_string(quality) : " bitmap"));
        m_files.push_back({answer.string(), kFileKindEvent});
    }

    void sendFiles() {
        const LONG status = m_link->GetFileSendStatus();
        if (status == SEND_REFUSED || status == SEND_COMPLETE || status == SEND_FAILED || status == SEND_STOPPED) {
            say(status == SEND_COMPLETE ? "file delivered: " + m_sending
                                        : "a file was not taken by the operator (state " + std::to_string(status) + ")");
            (void)m_link->SetSendStatus(-1, 0, nullptr);  // ready for the next file (never refused), which starts at once
        } else if (status > 0) {
            return;
        }
        if (m_files.empty()) return;
        const QueuedFile next = m_files.front();
        m_files.pop_front();
        m_sending = inPeerTimes(next);
        if (m_link->SetSendStatus(1, next.kind, m_sending.c_str()) != 1) say("could not send " + m_sending);
    }

    // The operator of a second-protocol site takes the times of the events
    // and lists it gets in whole seconds (and converts them back); it decides
    // by what the site's hello said, not by its own protocol: such a file goes
    // as a copy in that form, under the same name, in a folder of its own.
    std::string inPeerTimes(const QueuedFile& file) {
        if (!secondProtocol() || (file.kind != kFileKindEvent && file.kind != kFileKindEventList)) {
            return file.path;
        }
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path folder = fs::path(m_options.eventsFolder) / "ToPeer";
        fs::create_directories(folder, error);
        const std::string copy = (folder / fs::path(file.path).filename()).string();
        CEventFile convert;
        bool converted = false;
        if (file.kind == kFileKindEvent) {
            converted = convert.evEventFileTimeConvert(file.path.c_str(), copy.c_str(), 2) != 0;
        } else {
            converted = fs::copy_file(file.path, copy, fs::copy_options::overwrite_existing, error) &&
                        convert.evEventFileHeaderListTimeConvert(copy.c_str(), 2) != 0;
        }
        if (!converted) {
            say("times of " + file.path + " not converted for the peer");
            return file.path;
        }
        return copy;
    }

    static constexpr WORD kPaused = 10;

    // A folder of the site's files; the first that cannot be made keeps the site from opening.
    void makeFolder(const std::filesystem::path& folder) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error && m_openError.empty()) m_openError = "cannot make the folder " + folder.string() + ": " + error.message();
    }

    SiteOptions m_options;
    std::function<void(const std::string&)> m_log;
    QObject m_context;  // runs the passes that arriving bytes ask for
    bool m_passQueued = false;
    SiteWindow m_window;
    LoginGate m_gate;
    SerialOutDevice m_serialOutDevice;
    CommsSettingsRecord m_comms{};
    static constexpr DWORD kAudioFrameMs = 30;
    std::unique_ptr<SiteAudio> m_audio;  // before the link, which holds it
    DWORD m_nextAudioMs = 0;
    std::unique_ptr<SiteLink> m_link;
    tagHWProfile m_profile{};
    Session m_session;
    std::deque<QueuedFile> m_files;
    std::string m_sending;  // the file on its way (in the operator's time form)

    WORD m_video = VIDEO_NONE;
    int m_width = 0;
    int m_height = 0;
    int m_camera = 0;
    bool m_armed = false;  // the site's triggers, as the operator last set them
    bool m_quad = false;  // the quad input: cameras 1 to 4 in one picture
    int m_page = 0;       // the quad input's page asked for (from 1); 0: none
    bool m_keyNext = true;
    std::string m_eventFault;  // why the last event could not be written
    bool m_firstOfOpening = true;
    unsigned m_frameNumber = 0;
    DWORD m_nextFrameMs = 0;
    BlockEncoder m_block;
    std::unique_ptr<H263Coder> m_coder;
    bool m_comTried = false;
    bool m_comInitialised = false;
};

SiteStation::SiteStation(SiteOptions options, std::function<void(const std::string&)> log)
    : m_impl(std::make_unique<Impl>(std::move(options), std::move(log))), m_counters(m_impl->m_counters) {}
SiteStation::~SiteStation() = default;
bool SiteStation::Open() { return m_impl->open(); }
const std::string& SiteStation::OpenError() const { return m_impl->m_openError; }
WORD SiteStation::ListenPort() const { return m_impl->listenPort(); }
void SiteStation::Pass() { m_impl->pass(); }
bool SiteStation::Alarm(int camera) { return m_impl->alarm(camera); }
void SiteStation::HangUp(DWORD waitMs) { m_impl->hangUp(waitMs); }
WORD SiteStation::VideoState() const { return m_impl->videoState(); }
int SiteStation::FrameWidth() const { return m_impl->width(); }
int SiteStation::FrameHeight() const { return m_impl->height(); }
const tagHWProfile& SiteStation::Profile() const { return m_impl->profile(); }
bool SiteStation::Connected() const { return m_impl->connected(); }

}  // namespace site
