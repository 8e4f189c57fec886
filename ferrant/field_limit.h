#pragma once
// A text edit held to the bytes of the record's field it fills. The record
// keeps its texts as UTF-8 in fixed fields, so a letter outside ASCII takes
// two to four of the field's bytes: an edit limited in letters alone let the
// user type more than the field keeps, and the end of the name was lost when
// it was stored. A key or a paste that would make the text longer in UTF-8
// than the field holds is refused, so what the edit shows is what is kept.
//
// GUI thread only.

#include <QValidator>

class QLineEdit;

namespace ferrant {

class FieldBytesValidator : public QValidator {
public:
    FieldBytesValidator(int bytes, QObject* parent) : QValidator(parent), m_bytes(bytes) {}
    State validate(QString& input, int& position) const override;

private:
    int m_bytes;
};

// Holds `edit` to `bytes` bytes of UTF-8 (and as many letters).
void HoldToFieldBytes(QLineEdit* edit, int bytes);

}  // namespace ferrant
