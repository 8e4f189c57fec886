#include "ferrant/field_limit.h"

#include <QLineEdit>

namespace ferrant {

QValidator::State FieldBytesValidator::validate(QString& input, int&) const {
    return input.toUtf8().size() <= m_bytes ? Acceptable : Invalid;
}

void HoldToFieldBytes(QLineEdit* edit, int bytes) {
    edit->setMaxLength(bytes);
    edit->setValidator(new FieldBytesValidator(bytes, edit));
}

}  // namespace ferrant
