#include "trennick/app/font_warm_up.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QThread>

namespace trennick {

FontWarmUp::FontWarmUp() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
    m_thread.reset(QThread::create([] {
        // The application's font, plain and bold, measured once: the font
        // configuration is read, the font list built and both faces matched.
        QFont font = QGuiApplication::font();
        (void)QFontMetrics(font).height();
        font.setBold(true);
        (void)QFontMetrics(font).height();
    }));
    m_thread->start();
}

FontWarmUp::~FontWarmUp() {
    if (m_thread != nullptr) m_thread->wait();
}

}  // namespace trennick
