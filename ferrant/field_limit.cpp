#include "ferrant/field_limit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <algorithm>

namespace ferrant {

QValidator::State FieldBytesValidator::validate(QString& input, int& position) const {
    if (input.toUtf8().size() <= m_bytes) {
        m_last = input;
        return Acceptable;
    }
    // What was typed or pasted ends at the cursor: its last letters go until
    // the text fits. The text before the change fitted, so no letter of it
    // goes. A letter of two UTF-16 units goes whole.
    QString cut = input;
    int at = std::clamp(position, 0, int(cut.size()));
    while (at > 0 && cut.toUtf8().size() > m_bytes) {
        const int letter = at >= 2 && cut.at(at - 1).isLowSurrogate() && cut.at(at - 2).isHighSurrogate() ? 2 : 1;
        at -= letter;
        cut.remove(at, letter);
    }
    // Nothing of the change fits (a key typed into a full edit): refused, so
    // the edit keeps its text and its undo steps.
    if (cut.toUtf8().size() > m_bytes || cut == m_last) return Invalid;
    input = cut;
    position = at;
    m_last = cut;
    return Acceptable;
}

void HoldToFieldBytes(QLineEdit* edit, int bytes) {
    edit->setMaxLength(bytes);
    edit->setValidator(new FieldBytesValidator(bytes, edit->text(), edit));
}

namespace {

// The first letters of `text` that take at most `bytes` bytes of UTF-8; a
// letter of two UTF-16 units goes whole.
QString lettersThatFit(const QString& text, int bytes) {
    int used = 0;
    int at = 0;
    while (at < text.size()) {
        const int letter = text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate() ? 2 : 1;
        const int size = int(text.mid(at, letter).toUtf8().size());
        if (used + size > bytes) break;
        used += size;
        at += letter;
    }
    return text.left(at);
}

}  // namespace

int FieldBytesTextEdit::room() const {
    // The selection's own text, with its line breaks as stored (its
    // selectedText() would give each as a three-byte separator).
    const QString selected = textCursor().selection().toPlainText();
    return m_bytes - int(toPlainText().toUtf8().size()) + int(selected.toUtf8().size());
}

void FieldBytesTextEdit::keyPressEvent(QKeyEvent* event) {
    int added = 0;
    if (event->matches(QKeySequence::InsertParagraphSeparator) || event->matches(QKeySequence::InsertLineSeparator)) {
        added = 1;
    } else if (!event->text().isEmpty() && (event->text().at(0).isPrint() || event->text().at(0) == QLatin1Char('\t'))) {
        added = int(event->text().toUtf8().size());
    }
    if (added > room()) {
        event->accept();  // refused: the text stays as it is
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void FieldBytesTextEdit::inputMethodEvent(QInputMethodEvent* event) {
    const QString commit = event->commitString();
    const QString fits = lettersThatFit(commit, room());
    if (fits.size() == commit.size()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent cut(event->preeditString(), event->attributes());
    cut.setCommitString(fits, event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&cut);
    event->accept();
}

void FieldBytesTextEdit::insertFromMimeData(const QMimeData* source) {
    if (source == nullptr || !source->hasText()) return;
    const QString fits = lettersThatFit(source->text(), room());
    if (!fits.isEmpty()) insertPlainText(fits);
}

}  // namespace ferrant
