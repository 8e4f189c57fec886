#pragma once
// The owner window of a link as a platform message window: posted notices are
// queued on the window's thread; sent ones wait for its answer.

#include "platform/message_window.h"
#include "trennick/link/link_host.h"

#include <functional>
#include <thread>

namespace trennick {

// Any thread. A handle that is no longer a window makes posts and sends fail
// silently (the link relies on no result).
class MessageWindowLink : public LinkWindow {
public:
    explicit MessageWindowLink(platform::HWND window) : m_window(window) {}
    void postMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        platform::PostMessage(m_window, message, wParam, lParam);
    }
    LRESULT sendMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        return platform::SendMessage(m_window, message, wParam, lParam);
    }
    void postData(UINT message, WPARAM wParam, std::unique_ptr<platform::PostedData> data) override {
        platform::PostMessageData(m_window, message, wParam, std::move(data));
    }
    // The owner's own handling of kMsgLinkDataReady, run in place of the sent
    // message when the notice comes on the thread that set it (the window's):
    // a read notice then costs no look-up in the table of windows. Set it
    // before the link starts; it must do what the window does with the
    // message.
    void setDataReadyHandler(std::function<void()> handler) {
        m_dataReady = std::move(handler);
        m_handlerThread = std::this_thread::get_id();
    }
    void dataReady() override {
        if (m_dataReady && std::this_thread::get_id() == m_handlerThread) {
            m_dataReady();
            return;
        }
        sendMessage(kMsgLinkDataReady, 0, 0);
    }

private:
    platform::HWND m_window;
    std::function<void()> m_dataReady;
    std::thread::id m_handlerThread;
};

}  // namespace trennick
