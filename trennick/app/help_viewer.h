#pragma once
// CHelpViewer: the program's own window for its help document, for a desktop
// that has no opener of documents (no xdg-open): the shipped HTML shown in a
// text browser, scrolled to the topic's anchor. One window, reused for every
// topic; its links move within the document. Asked for while a modal window
// runs, it is a window of that window (the modality would block any other);
// Escape closes it, as its close box does.
//
// Threads: the user-interface thread. Failures: Show answers false when the
// address is not a local document that can be read; nothing throws.

#include <QTextBrowser>
#include <QUrl>

class CHelpViewer : public QTextBrowser {
public:
    // Shows the document of a file URL (its fragment the topic) in the one
    // viewer, made when first needed, and brings the viewer up.
    static bool Show(const QUrl& document);
    // The viewer; null until the help was first shown in it.
    static CHelpViewer* Instance();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    CHelpViewer();
};
