/*
 * Checks and clamps typed whole numbers: validate judges each keystroke, and fixup and UiHeldValue
 * both clamp through Held, so the edit always ends on a number in range.
 */
#include "tavicore/ui/ui_range_validator.h"

#include <QLineEdit>

#include <algorithm>

UiRangeValidator::UiRangeValidator(int low, int high, QObject* parent)
    : QValidator(parent), m_low(low), m_high(std::max(low, high)) {}

QValidator::State UiRangeValidator::validate(QString& input, int&) const {
    const QString text = input.trimmed();
    if (text.isEmpty()) return Intermediate;
    for (QChar c : text) {
        // Any sign counts as a non-digit, so a minus is refused and negatives cannot be typed.
        if (!c.isDigit()) return Invalid;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value > m_high) return Invalid;
    // With low 10, typing "1" on the way to "15" must stand as Intermediate.
    return value < m_low ? Intermediate : Acceptable;
}

void UiRangeValidator::fixup(QString& input) const { input = QString::number(Held(input)); }

int UiRangeValidator::Held(const QString& text) const {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    // Empty or non-numeric text falls to low.
    if (!ok) return m_low;
    return static_cast<int>(std::clamp<qlonglong>(value, m_low, m_high));
}

void UiHoldToRange(QLineEdit* edit, int low, int high) {
    if (edit != nullptr) edit->setValidator(new UiRangeValidator(low, high, edit));
}

int UiHeldValue(QLineEdit* edit) {
    if (edit == nullptr) return 0;
    const auto* range = dynamic_cast<const UiRangeValidator*>(edit->validator());
    if (range == nullptr) return edit->text().trimmed().toInt();
    const int held = range->Held(edit->text());
    const QString shown = QString::number(held);
    // Only differing text is rewritten, so " 07" becomes "7".
    if (edit->text() != shown) edit->setText(shown);
    return held;
}
