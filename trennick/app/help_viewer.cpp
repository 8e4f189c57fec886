#include "trennick/app/help_viewer.h"

#include "tavicore/ui/ui_window.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>

namespace {

QPointer<CHelpViewer>& viewer() {
    static QPointer<CHelpViewer> one;
    return one;
}

}  // namespace

CHelpViewer::CHelpViewer() : QTextBrowser(nullptr) {
    setObjectName("CHelpViewer");
    setAttribute(Qt::WA_DeleteOnClose);
    setOpenExternalLinks(false);
    resize(640, 720);
}

void CHelpViewer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QTextBrowser::keyPressEvent(event);
}

CHelpViewer* CHelpViewer::Instance() { return viewer().data(); }

bool CHelpViewer::Show(const QUrl& document) {
    if (!document.isLocalFile() || !QFileInfo(document.toLocalFile()).isReadable()) return false;
    if (viewer() == nullptr) viewer() = new CHelpViewer;
    CHelpViewer* shown = viewer().data();
    // A modal window blocks every window but its own: the viewer asked for
    // while one runs becomes a window of it, so that it can be read and closed
    // beside it (and goes with it); otherwise it is a window of its own.
    QWidget* owner = QApplication::activeModalWidget();
    if (shown->parentWidget() != owner) shown->setParent(owner, Qt::Window);
    shown->setSource(document);
    shown->setWindowTitle(shown->documentTitle());
    shown->show();
    UiKeepOnScreen(shown);
    shown->raise();
    shown->activateWindow();
    return true;
}
