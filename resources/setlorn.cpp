// The settings editor's resource library, in English: its strings by number
// and the captions of its pages and dialogs.

#include "resources/setlorn.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// One row of a look-up table: a resource number and its English text, a string literal that lives
// for the whole program, so the tables need no set-up or clean-up.
struct Text {
    UINT id;
    const char* text;
};

// The look-up scans these rows in order and stops at the first match, so they need no sorting, and
// numbers not listed (104, 123 and 187 among them) answer 0 with an empty text. Texts with %d or
// %s are formats that the caller fills in.
constexpr Text kStrings[] = {
    {101, "Remote Settings"},
    {102, "Adapter"},
    {103, "Alarm input"},
    {105, "Polarity"},
    {106, "Entry delay (s)"},
    {107, "Camera"},
    {108, "Record"},
    {109, "Dial on alarm"},
    {110, "Max. events"},
    {111, "Frames"},
    {112, "Delay"},
    {113, "R%d"},
    {114, "Alarm input %d"},
    {115, "Arm"},
    {116, "Disarm"},
    {117, "Panic"},
    {118, "Video loss"},
    {119, "Control panel"},
    {120, "Relay"},
    {121, "State"},
    {122, "Time-out (ms)"},
    {124, "On"},
    {125, "Off"},
    {126, "Rename Adapter"},
    {127, "New name of the adapter:"},
    {128, "Frame"},
    {129, "Field"},
    {130, "PAL"},
    {131, "NTSC"},
    {132, "Modem"},
    {133, "TCP/IP"},
    {134, "Serial cable"},
    {135, "Name"},
    {136, "Type a name:"},
    {137, "The numbers are called in this order until one answers."},
    {138, "Send"},
    {139, "Fetch"},
    {140, "Close"},
    {141, "Messages"},
    {142, "Stop"},
    {143, "Send Settings"},
    {144, "Sending the settings to the site..."},
    {145, "Fetching the settings from the site..."},
    {146, "Send these settings to the site?"},
    {147, "Delete the profile \"%s\"?"},
    {148, "Delete Profile"},
    {149, "The profile could not be deleted."},
    {150, "The profile could not be loaded or saved."},
    {151, "New Profile"},
    {152, "Name of the new profile:"},
    {153, "A profile needs a name."},
    {154, "A profile named \"%s\" exists already."},
    {155, "The profile could not be made."},
    {156, "Save Profile As"},
    {157, "Save the settings as the profile:"},
    {158, "A profile needs a name."},
    {159, "Save Profile As"},
    {160, "A profile named \"%s\" exists already."},
    {161, "The profile could not be saved."},
    {162, "Rename Profile"},
    {163, "New name of the profile:"},
    {164, "The profile could not be renamed."},
    {165, "Adapter %d"},
    {166, "Camera %d"},
    {167, "Relay %d"},
    {168, "Alarm %d"},
    {169, "A user of that name exists already."},
    {170, "No more users can be added."},
    {171, "Delete the user \"%s\"?"},
    {172, "Delete User"},
    {173, "User"},
    {174, "Password"},
    {175, "Level"},
    {176, "Status"},
    {177, "Unchanged"},
    {178, "New"},
    {179, "To be deleted"},
    {180, "Changed"},
    {181, "The user's state is unknown."},
    {182, "Password"},
    {183, "Type the password again:"},
    {184, "SYSTEM"},
    {185, "ADMIN"},
    {186, "The passwords differ: the password was not changed."},
    {188, "This name cannot be used."},
    {189, "Only an administrator may have this name."},
    {190, "The settings editor was given a value it does not know."},
    {191, "%s (%d, %d)"},
    {192, "Dial on no video"},
    {193, "%s (%d)"},
    {194, "Normally closed"},
    {195, "Normally open"},
    {196, "The name \"%s\" is too long: a profile's name holds at most 29 bytes, and an accented letter or a "
          "typographic sign takes two or three of them. Shorten the name."},
};

// Captions are kept apart from kStrings because the two number ranges overlap: 101 is the same
// text in both, but 102 is "Adapter" as a string and "User" as a caption.
constexpr Text kCaptions[] = {
    {101, "Remote Settings"},
    {102, "User"},
    {202, "Dial on Alarm"},
    {206, "Cameras"},
    {207, "Profiles"},
    {208, "Adapters"},
    {209, "Relays"},
    {210, "Alarm Inputs"},
    {211, "Pre-alarm"},
    {212, "Post-alarm"},
    {214, "Relay Matrix"},
    {219, "Users"},
    {235, "Name"},
    {237, "Recording"},
    {239, "Communication"},
    {241, "Messages"},
    {242, "Date and Time"},
    {243, "Video"},
    {244, "Audio"},
    {249, "Remote Control"},
    {250, "PTZ"},
    {253, "Scheduler"},
};

// Returns the length copied, without the terminator. Text that does not fit is cut: with size 5,
// "Remote Settings" gives "Remo" and 4, and nothing in the result tells the caller that it was
// cut.
template <std::size_t N>
int copyText(const Text (&table)[N], UINT id, char* buffer, int size) {
    // Without a buffer, or without room for even the terminator, nothing is written and 0 comes
    // back. A size of 1 yields an empty text and 0, the same as an unknown number.
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    for (const Text& entry : table) {
        if (entry.id != id) continue;
        const std::string_view text(entry.text);
        // One byte is kept for the terminator; size is at least 1 here, so size - 1 cannot wrap.
        const std::size_t n = std::min<std::size_t>(text.size(), std::size_t(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        return int(n);
    }
    return 0;
}

}  // namespace

// Each export reads only the constant tables and writes only the caller's buffer.
SETLORN_API int setLoadString(UINT id, char* buffer, int size) { return copyText(kStrings, id, buffer, size); }

SETLORN_API int setLoadDialogCaption(UINT dialog, char* buffer, int size) {
    return copyText(kCaptions, dialog, buffer, size);
}
