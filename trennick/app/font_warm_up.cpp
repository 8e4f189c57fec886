#include "trennick/app/font_warm_up.h"

#include "platform/library.h"
#include "tavicore/ui/ui_resources.h"
#include "trennick/app/start_up_task.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>

namespace trennick {

namespace {

// The read of the font configuration started ahead, once per process; ended
// (joined) when the process ends at the latest.
struct ConfigurationRead {
    std::mutex mutex;
    std::unique_ptr<StartUpTask> task;
};

ConfigurationRead& configurationRead() {
    static ConfigurationRead read;
    return read;
}

// The font configuration library's own start: it reads the system's
// configuration files and its font cache and keeps them for the process, where
// the application's font list finds them.
void readConfiguration() {
    HMODULE library = platform::loadLibrary("libfontconfig.so.1");
    if (library == nullptr) return;
    using InitFn = int (*)();
    if (auto init = reinterpret_cast<InitFn>(platform::librarySymbol(library, "FcInit"))) (void)init();
    // Kept loaded: the application's font list uses the same library.
}

void waitConfigurationRead() {
    ConfigurationRead& read = configurationRead();
    std::lock_guard lock(read.mutex);
    if (read.task != nullptr) read.task->Wait();
}

}  // namespace

void FontWarmUp::ReadConfigurationAhead() {
    ConfigurationRead& read = configurationRead();
    std::lock_guard lock(read.mutex);
    if (read.task == nullptr) read.task = std::make_unique<StartUpTask>(readConfiguration);
}

FontWarmUp::FontWarmUp() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
    m_task = std::make_unique<StartUpTask>([this] { run(); });
}

FontWarmUp::~FontWarmUp() {
    if (m_task == nullptr) return;
    {
        // Ended before any were handed over: there are none to draw.
        std::lock_guard lock(m_mutex);
        if (!m_pictures) m_pictures.emplace();
    }
    m_handed.notify_one();
    m_task->Wait();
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
    // A read of the configuration started ahead is finished first: the font
    // list would otherwise read it a second time beside it.
    waitConfigurationRead();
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
