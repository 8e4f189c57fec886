#include "tavicore/ui/ui_help.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

namespace {
UiHelpHandler& handler() {
    static UiHelpHandler theHandler;
    return theHandler;
}
}  // namespace

void UiSetHelpHandler(UiHelpHandler handler) { ::handler() = std::move(handler); }

bool UiOpenHelp(std::string_view topic) {
    if (!handler()) return false;
    handler()(topic);
    return true;
}

void UiGiveHelp(QWidget* window, const char* topic) {
    // An action of the window, not a shortcut of the application, so that F1
    // in a dialog opens that dialog's topic and not its owner's.
    auto* help = new QAction(window);
    help->setObjectName(QStringLiteral("help"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    help->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(help, &QAction::triggered, window, [topic] { UiOpenHelp(topic); });
    window->addAction(help);
}
