#pragma once
// What every page of the remote settings editor shares in the process: the
// one settings record all pages edit, the station's counts the host gives
// (they size the grids and the defaults) and the pages' option flags, and the
// texts of the editor's resource library.
//
// Counts are clamped to the record's arrays when the host gives them, so no
// page loop can leave its array whatever the host sends.
//
// GUI thread only.

#include "common/ansi_text.h"
#include "common/edited_text.h"
#include "morvel/morvel_lib.h"
#include "platform/types.h"

#include <QString>
#include <algorithm>
#include <string>
#include <string_view>

namespace ferrant {

struct EditorCounts {
    int adapters = 0;
    int cameras = 0;
    int relays = 0;
    int alarms = 0;
};

// The option values the host sets through UpdateData (by data type).
struct EditorOptions {
    bool preAlarmDelayColumn = false;   // 5
    bool postAlarmDelayColumn = false;  // 6
    int relayMatrixExtraRows = 5;       // 10
    bool onePreAlarmCamera = false;     // 11
    bool audioLocked = false;           // 12
    bool codesLocked = false;           // 14
    bool commonEntryDelay = false;      // 15
    bool alarmsOption16 = false;        // 16 (kept, no effect)
    bool dialOnNoVideoColumn = false;   // 22
    bool panicControls = true;          // 23
    bool frameDelayGroup = true;        // 24
    bool noAudioDisableBox = false;     // 26
    bool thirdResolution = true;        // 28
};

// The process-wide record, counts and options.
tagRemSettings& EditorRecord();
EditorCounts& Counts();
EditorOptions& Options();

// Sets a count from the host, clamped to 0 .. the record's array size.
void SetAdapterCount(LONG value);
void SetCameraCount(LONG value);
void SetRelayCount(LONG value);
void SetAlarmCount(LONG value);

// The editor's built-in defaults: the whole record zero, then for each
// adapter in use its names and recording values.
void ApplyEditorDefaults();

// Loads the editor's resource library (setlorn.DLL) once; false when it is missing.
bool LoadEditorResources();
// String `id` of the resource library; empty when there is none.
QString EditorText(UINT id);
std::string EditorTextStd(UINT id);
// The caption of dialog `id` (a page's tab title).
QString EditorCaption(UINT id);
// A format string of the library filled printf-style (numbers and texts).
std::string EditorFormat(UINT id, long a);
std::string EditorFormatText(UINT id, const std::string& text);

// Copies text into a fixed field of the record, cut to `chars` bytes (and never
// past the field), always terminated; a UTF-8 text is never cut inside a letter.
template <std::size_t N>
void SetField(char (&field)[N], const std::string& text, std::size_t chars = N - 1) {
    const std::size_t limit = std::min(chars, N - 1);
    const std::size_t n = ansi_text::IsUtf8(text) ? ansi_text::CutUtf8(text, limit).size() : std::min(text.size(), limit);
    std::copy_n(text.data(), n, field);
    std::fill(field + n, field + N, '\0');
}
// The text of a fixed field, never past its end.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}
// A text of the record (or a profile's name) by its letters; a text an older
// site kept in 8-bit text is read as Windows-1252.
inline QString FieldLetters(std::string_view bytes) { return QString::fromStdString(ansi_text::ToUtf8(bytes)); }
template <std::size_t N>
QString FieldLetters(const char (&field)[N]) {
    return FieldLetters(FieldText(field));
}
// Stores the text of an edit that showed a field as `shown`: a text left as it
// was shown keeps the field's bytes, so a name an older site kept in 8-bit
// text (or a text whose line ends the edit showed otherwise) is never
// rewritten from what the edit showed.
using edited_text::StoreEdited;

}  // namespace ferrant
