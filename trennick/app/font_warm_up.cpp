#include "trennick/app/font_warm_up.h"

#include "tavicore/ui/ui_resources.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QThread>

namespace trennick {

FontWarmUp::FontWarmUp(std::vector<UINT> pictures) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
    m_thread.reset(QThread::create([pictures = std::move(pictures)] {
        // The pictures first: drawing their labels reads the font
        // configuration and builds the font list as well.
        for (UINT id : pictures) (void)UiPrepareBitmap(id);
        // The application's font, plain and bold, measured once: both faces matched.
        QFont font = QGuiApplication::font();
        (void)QFontMetrics(font).height();
        font.setBold(true);
        (void)QFontMetrics(font).height();
    }));
    m_thread->start();
}

FontWarmUp::~FontWarmUp() { Wait(); }

void FontWarmUp::Wait() {
    if (m_thread != nullptr) m_thread->wait();
}

}  // namespace trennick
