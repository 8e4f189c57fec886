#include "ferrant/field_limit.h"

#include <QLineEdit>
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

}  // namespace ferrant
