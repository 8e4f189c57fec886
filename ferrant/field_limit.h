#pragma once
// A text edit held to the bytes of the record's field it fills. The record
// keeps its texts as UTF-8 in fixed fields, so a letter outside ASCII takes
// two to four of the field's bytes: an edit limited in letters alone let the
// user type more than the field keeps, and the end of the name was lost when
// it was stored. A key that would make the text longer in UTF-8 than the
// field holds is refused; a paste is cut, between letters, to what still fits
// (as an edit's limit in letters cuts it), so what the edit shows is what is
// kept.
//
// GUI thread only.

#include <QPlainTextEdit>
#include <QString>
#include <QValidator>

class QLineEdit;

namespace ferrant {

class FieldBytesValidator : public QValidator {
public:
    FieldBytesValidator(int bytes, const QString& start, QObject* parent)
        : QValidator(parent), m_bytes(bytes), m_last(start) {}
    State validate(QString& input, int& position) const override;

private:
    int m_bytes;
    mutable QString m_last;  // the last text taken: a change cut back to it is refused
};

// Holds `edit` to `bytes` bytes of UTF-8 (and as many letters).
void HoldToFieldBytes(QLineEdit* edit, int bytes);

// A multi-line text edit held to the bytes of its field, as a line edit is by
// the validator above: a key whose letter no longer fits is refused, and a
// paste, a drop or an input method's text is cut between letters to what
// still fits. A line break takes one byte, as it is stored.
class FieldBytesTextEdit : public QPlainTextEdit {
public:
    FieldBytesTextEdit(int bytes, QWidget* parent) : QPlainTextEdit(parent), m_bytes(bytes) {}

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // The bytes left for what replaces the selection.
    int room() const;

    int m_bytes;
};

}  // namespace ferrant
