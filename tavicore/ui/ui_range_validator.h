#pragma once
// UiRangeValidator: holds a line edit to a whole number in [low, high]. A key
// that would make the number larger than `high` is refused, so a value above
// the range can never be typed; a number below `low` (or an empty field)
// may stand while typing and is raised to `low` when the edit is left, where
// the edit shows it. UiHeldValue reads an edit held so and shows the value it
// returns, for a page that stores while its edit still has the focus.
//
// Threads: the user-interface thread, as the edit it belongs to.

#include "tavicore/ui/tavicore_ui_api.h"

#include <QValidator>

class QLineEdit;

class TAVICORE_UI_API UiRangeValidator : public QValidator {
public:
    UiRangeValidator(int low, int high, QObject* parent);
    State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;
    int Low() const { return m_low; }
    int High() const { return m_high; }
    // The number the text stands for, held to the range.
    int Held(const QString& text) const;

private:
    int m_low;
    int m_high;
};

// Gives `edit` a UiRangeValidator for [low, high].
TAVICORE_UI_API void UiHoldToRange(QLineEdit* edit, int low, int high);
// The edit's number held to its validator's range; the edit then shows that
// number. An edit without a UiRangeValidator gives its text as a number (0
// when it holds none).
TAVICORE_UI_API int UiHeldValue(QLineEdit* edit);
