#include "trennick/app/font_warm_up.h"

#include "tavicore/ui/ui_resources.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QThread>

namespace trennick {

FontWarmUp::FontWarmUp() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->start();
}

FontWarmUp::~FontWarmUp() {
    if (m_thread == nullptr) return;
    {
        // Ended before any were handed over: there are none to draw.
        std::lock_guard lock(m_mutex);
        if (!m_pictures) m_pictures.emplace();
    }
    m_handed.notify_one();
    m_thread->wait();
}

void FontWarmUp::DrawPictures(std::vector<UINT> pictures) {
    {
        std::lock_guard lock(m_mutex);
        if (m_pictures) return;
        m_pictures = std::move(pictures);
    }
    m_handed.notify_one();
}

void FontWarmUp::run() {
    // The application's font, plain and bold, measured once: the font
    // configuration is read, the font list built and both faces matched.
    QFont font = QGuiApplication::font();
    (void)QFontMetrics(font).height();
    font.setBold(true);
    (void)QFontMetrics(font).height();
    std::vector<UINT> pictures;
    {
        std::unique_lock lock(m_mutex);
        m_handed.wait(lock, [this] { return m_pictures.has_value(); });
        pictures = *m_pictures;
    }
    // Only the library's drawing: pixmaps belong to the user-interface thread.
    for (UINT id : pictures) (void)UiPrepareBitmap(id);
}

}  // namespace trennick
