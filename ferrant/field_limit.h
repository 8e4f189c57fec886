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

}  // namespace ferrant
