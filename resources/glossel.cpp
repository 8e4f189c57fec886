// The English texts of the program's user interface: the string table and the
// texts of the dialogs' controls.

#include "resources/glossel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

namespace {

// One row of the string table. lngLoadString finds a row by binary search on its id and copies out
// its text.
struct StringEntry {
    // This is the search key. Rows must rise strictly by it, because lower_bound only returns the
    // first row that is not below the key.
    UINT id;
    // A NUL-terminated literal. lngLoadString copies it unchanged, so any % field in a text, such
    // as %s or %d, is left for the caller to fill.
    const char* text;
};

// Sorted by id (checked once at start-up of the lookup).
constexpr StringEntry kStrings[] = {
    // Transfer window and file lists.
    {300, "File"},
    {301, "Type"},
    {302, "Sent"},
    {303, "Received"},
    {304, "To"},
    {305, "From"},
    {306, "Velmoor - Error"},
    {307, "Velmoor - Question"},
    {308, "Velmoor - Information"},
    {309, "Sent files"},
    {310, "Received files"},
    {311, "DejaVu Sans"},
    {313, "Stations"},
    {314, "Adapters"},
    {315, "Cameras"},
    {316, "Chat - connected"},
    {317, "Chat - not connected"},
    {318, "Chat with "},
    {321, "8"},
    {324, "PTZ control"},
    {325, "Save the picture to a file"},
    {501, "Version 1.0"},
    // Tool tips of the main window's buttons.
    {1186, "Open the event explorer"},
    // Serial port, files and telephony lines.
    {4000, "The serial port %s cannot be opened. Try again?"},
    {4050, "The file %s cannot be found."},
    {4060, "The file %s cannot be read."},
    {4070, "Access to the file %s is denied."},
    {4080, "The disk is full: %s cannot be written."},
    {4090, "The file %s cannot be stored: the receive folder holds a folder of that name."},
    {4100, "The file %s cannot be sent: its name is longer than the 200 bytes a receiving station takes."},
    {4110, "Too many files are open: %s cannot be opened."},
    {4120, "The picture %s of the other station's card cannot be kept: its path in the receive folder would be longer than the 259 bytes a card holds."},
    {4130, "A file the other station sent could not be stored: its folder %s cannot be made."},
    {4180, "A file is being transferred. Close the window and stop the transfer?"},
    {4230, "The video window is not open."},
    {4240, "The file %s is not an address book. The address book starts anew; the file is kept beside it when the book is saved."},
    {4250, "The address book %s is damaged: it breaks off or holds a record that cannot be read. The sites before the damage are in the book; the whole file is kept beside it when the book is saved."},
    {4260, "The address book %s cannot be read. The address book starts anew; the file is kept beside it when the book is saved."},
    {4270, "The file the address book could not use is kept as %s; the address book is saved in its place."},
    {4280, "The telephony service is not available."},
    {4290, "%s: the telephone line named in the settings does not exist."},
    {4300, "The file %s cannot be kept aside, so the address book was not saved over it. Move the file away, then save the address book again."},
    {4310, "While the address book was open here, another instance of the program filed or changed these sites in it: %s. They are kept beside your changes."},
    {4320, "The address book already has a group named \"%s\". The group keeps its name."},
    {4330, "The address book already has a site named \"%s\", in the group \"%s\". Two sites of one name cannot be told apart: please give this site another name."},
    {4340, "The picture %s cannot be kept: its path is longer than the 259 bytes a card keeps for its picture. Choose a picture in a folder with a shorter path."},
    {4370, "The card of %s could not be filed in the address book. It waits, and is filed when the next card comes or the address book is closed."},
    {4380, "The card of %s could not be filed in the address book, and is lost as the program closes."},
    // File transfer and connection messages.
    {5000, "The sending station stopped the file it was sending to this station."},
    {5010, "The receiving station stopped or refused the file being sent to it."},
    {5030, "The receiving station does not answer. The transfer was stopped."},
    {5050, "The file %s arrived damaged (checksum error) and was discarded."},
    {5060, "Send the %d queued files now?"},
    {5080, "The connection was lost while reading from the line."},
    {5090, "The file transfer timed out: no data arrived."},
    {5110, "Send the queued file now?"},
    {5120, "The remote station wants to open video. Accept it?"},
    {5130, "The station %s is in the address book with a different card. Update it?"},
    {5140, "The file %s has arrived. Open it?"},
    {5150, "Delete %s?"},
    {5180, "A connection is open. Disconnect from the site?"},
    {5190, "Disconnect from the site?"},
    {5200, "Add the %d selected files to the queue?"},
    {5210, "%s: the connection to the remote station was lost."},
    {5230, "The connection with %s ended."},
    {5250, "Nobody answered the site's call in time; the line will be closed."},
    {5280, "A connection request is already pending."},
    {5300, "The connection with the called station %s ended."},
    {5310, "The new link settings take effect when the program is started again."},
    {5360, "The remote station stopped answering; the connection was closed."},
    {5370, "There is no connection to a site."},
    {5380, "The request is for %s, which is not the connected station."},
    {5390, "No events are recorded at the site."},
    {5400, "The event was not found at the site."},
    {5410, "The site refused the file transfer."},
    {5430, "Upgrade the program of the connected site?"},
    {5440, "An administrator is logged in at the site and the site is armed."},
    {5450, "The serial-out port cannot be opened; the program goes on without it."},
    {5460, "The recording was not found at the site."},
    {5470, "The site sent chat text; it is kept in %s until a chat window can show it."},
    {5480, "An event came from %s but could not be filed in the event folders. Its file is still in %s."},
    {5490, "An event came from %s but could not be filed in the event folders, and its file is lost."},
    {5500, "An event came from %s but its file is damaged and was not filed. The file is still in %s."},
    {5530, "An event list came from %s but was not taken: %s."},
    {10000, "Velmoor"},
    // Tool tips of the main window's buttons.
    {29122, "Show less"},
    {29123, "Show more"},
    {29127, "Address book"},
    {32106, "Move to lapse alarms"},
    {32107, "Play backwards"},
    {32109, "Stop"},
    {32110, "Pause"},
    {32112, "Play"},
    {32113, "Next frame"},
    {32114, "Copy the frame"},
    {32115, "Properties"},
    {32116, "Save the frame"},
    {32119, "Close the player"},
    {32120, "Draw"},
    {32123, "Event explorer"},
    {32125, "Cascade the players"},
    {32126, "Close all players"},
    {32127, "Open an event file"},
    {32128, "Properties"},
    {32129, "Delete"},
    {32130, "Help"},
    {32132, "Send to the remote view"},
    {32143, "Refresh"},
    {32144, "Options..."},
    {32145, "Properties"},
    {32147, "Copy the picture to the clipboard"},
    {32154, "Close"},
    {32801, "Disconnect"},
    {32802, "Put the call on hold"},
    {32805, "Video is on hold"},
    {32811, "Options"},
    {32822, "Full screen"},
    {32827, "Connect"},
    {32900, "Save the event as..."},
    {32909, "Arm or disarm the site"},
    {32913, "Ask the station for its events"},
    {32915, "Date filter"},
    {32918, "Show all events"},
    {32919, "Previous frame"},
    {32927, "Export to AVI"},
    {32931, "Play the event"},
    {57346, "Velmoor file transfer"},
    {57347, "Velmoor"},
    {59401, "User name"},
    {59402, "Last login"},
    {59403, "%X, %x"},
    {59404, "A user of this name exists already."},
    {59405, "Select a user in the list first."},
    {59406, "Remove the selected user?"},
    {59407, "The users file could not be updated."},
    {59409, "New user"},
    {59410, "Edit user"},
    {59411, "No users are defined. Ask your administrator."},
    {59414, "The event file cannot be read."},
    {59415, "The event file cannot be opened."},
    {59416, "The event file holds no pictures."},
    {59418, "Split view"},
    {59419, "Automatic camera switching"},
    // Menu texts that follow the state.
    {59420, "Alarms the site recorded"},
    {59421, "Recordings made by hand"},
    {61250, "Stop &listening"},
    {61251, "&Listen for calls"},
    {61260, "Send my &video"},
    {61261, "Stop sending my &video"},
    // Link states (one text per state of the line).
    {61300, "Not connected"},
    {61301, "Not listening"},
    {61302, "Hanging up"},
    {61303, "Listening for calls"},
    {61304, "Ringing"},
    {61305, "Answering"},
    {61306, "Calling"},
    {61307, "Connected"},
    {61308, "Connecting"},
    {61309, "Line ready"},
    {61310, "Waiting for calls (automatic answer)"},
    {61410, "The users file %s.%s is missing or damaged. The program cannot start."},
    {61415, "The site refused the user name."},
    {61416, "The site refused the password."},
    {61417, "Login for the call"},
    {65001, "Alarms"},
    {65002, "Manual"},
    {65003, "Movies"},
    {65004, "Lapse alarms"},
    {65005, "Lapse manual"},
    {65008,
     "Changing the station name or phone number gives this station a new identity. "
     "Stations that know it will no longer recognise it. Give it a new identity?"},
    // Results of a call and line faults.
    {65010, "The call ended normally."},
    {65011, "The call ended for an unknown reason."},
    {65012, "The call was rejected."},
    {65013, "The call was picked up elsewhere."},
    {65014, "The call was forwarded."},
    {65015, "The line is busy."},
    {65016, "There is no answer."},
    {65017, "The number is unreachable."},
    {65018, "The connection timed out."},
    {65019, "The line is congested."},
    {65020, "The number is not compatible."},
    {65021, "The call is not ready."},
    {65022, "There is no dial tone."},
    {65023, "There is a problem with the line."},
    {65024, "The remote station cannot be reached."},
    {65025, "There is not enough memory to read from the line."},
    {65030, "Move the event to the lapse alarms?"},
    {65031, "Delete the events of every camera of this adapter?"},
    {65032, "Delete the events of this camera?"},
    {65033, "Delete this event?"},
    {65034, "The event file could not be deleted."},
    {65038, "Remove this station with all its events?"},
    {65039, "The event could not be moved; it stays where it was."},
    {65040, "The station could not be removed:"},
    {65041, "Close the control panel"},
    {65043, "Slower"},
    {65044, "Snapshot"},
    {65045, "Faster"},
    {65046, "No picture for more than five seconds"},
    {65050, "Start recording"},
    {65051, "Stop recording"},
    {65052, "Recording"},
    {65058, "Chat menu"},
    {65059, "&Connect"},
    {65060, "Open the control panel"},
    {65070, "Ask for the large picture (CIF)"},
    {65071, "Ask for the small picture (QCIF)"},
    {65079, "Not enough memory to read the event file."},
    {65090, "Log in as an administrator"},
    {65100, "Log in as an operator"},
    {65110, "Log in"},
    {65120, "This is not allowed for your user."},
    // Remote settings (the manager's messages, by the site's code).
    {65142, "Remote settings: the site reports an event."},
    {65143, "The site refused a setting of the Pre-alarm page"},
    {65144, "There is no connection to a site: its settings cannot be sent or fetched."},
    {65145, "The site reports a user as gone: the user leaves the list when the transfer ends."},
    {65146, "The site reports a user as up to date."},
    {65147, "The site reports a user as up to date."},
    {65148, "The site reports a user as gone: the user leaves the list when the transfer ends."},
    {65149, "The site reports a user as up to date."},
    {65150, "The site reports a user as up to date."},
    {65151, "The site reports a user as gone: the user leaves the list when the transfer ends."},
    {65152, "Remote settings: the site reports an unknown error."},
    {65153, "The site reports a user as gone: the user leaves the list when the transfer ends."},
    {65154, "The site reports a user as up to date."},
    {65155, "The site reports a note on the settings."},
    {65156, "The site did not take the settings: the transfer was stopped."},
    {65157, "The site did not take the settings: the transfer was stopped."},
    {65158, "The site did not take the settings: the transfer was stopped."},
    {65159, "The site did not take the settings: the transfer was stopped."},
    {65160, "The site did not take the settings: the transfer was stopped."},
    {65161, "The site did not take the settings: the transfer was stopped."},
    {65162, "The site did not take the settings: the transfer was stopped."},
    {65163, "The site did not take the settings: the transfer was stopped."},
    {65164, "The site refused a setting of the Adapters page"},
    {65165, "The site refused a setting of the Adapters page"},
    {65166, "The site refused a setting of the Date and Time page"},
    {65167, "The site refused a setting of the Cameras page"},
    {65168, "The site refused a setting of the Relays page"},
    {65169, "The site refused a setting of the Relays page"},
    {65170, "The site refused a setting of the Relays page"},
    {65171, "The site refused a setting of the Relays page"},
    {65172, "The site refused a setting of the Video page"},
    {65173, "The site refused a setting of the Video page"},
    {65174, "The site refused a setting of the Video page"},
    {65175, "The site refused a setting of the Alarm Inputs page"},
    {65176, "The site refused a setting of the Alarm Inputs page"},
    {65177, "The site refused a setting of the Alarm Inputs page"},
    {65178, "The site refused a setting of the Communication page"},
    {65179, "The site refused a setting of the Communication page"},
    {65180, "The site refused a setting of the Recording page"},
    {65181, "The site refused a setting of the Recording page"},
    {65182, "The site refused a setting of the Recording page"},
    {65183, "The site refused a setting of the Pre-alarm page"},
    {65184, "The site refused a setting of the Post-alarm page"},
    {65185, "The site refused a setting of the Pre-alarm page"},
    {65186, "The site refused a setting of the Post-alarm page"},
    {65187, "The site refused a setting of the Post-alarm page"},
    {65188, "The site refused a setting of the Cameras page"},
    {65189, "The site refused a setting of the Alarm Inputs page"},
    {65190, "The site refused a setting of the Dial on Alarm page"},
    {65191, "The site refused a setting of the Dial on Alarm page"},
    {65192, "The site refused a setting of the Dial on Alarm page"},
    {65193, "The site refused a setting of the Relay Matrix page"},
    {65194, "The site refused a setting of the Date and Time page"},
    {65195, "The site refused a setting of the Adapters page"},
    {65196, "The site refused a setting of the Cameras page"},
    {65197, "The site refused a setting of the Relays page"},
    {65198, "The site refused a setting of the Alarm Inputs page"},
    {65199, "The site refused a setting of the Users page"},
    {65200, "The site refused a setting of the Users page"},
    {65201, "The site refused a setting of the Users page"},
    {65202, "The site did not take the settings: the transfer was stopped."},
    {65203, "The site did not take the settings: the transfer was stopped."},
    {65204, "The site refused a setting of the Recording page"},
    {65205, "The site refused a setting of the Video page"},
    {65206, "The site refused a setting of the Video page"},
    {65207, "The site refused a setting of the Dial on Alarm page"},
    {65208, "The site refused a setting of the Dial on Alarm page"},
    {65209, "The site refused a setting of the Post-alarm page"},
    {65210, "The site refused a setting of the Recording page"},
    {65211, "The site refused a setting of the Video page"},
    {65212, "The site refused a setting of the Video page"},
    {65213, "The site refused a setting of the Video page"},
    {65214, "The site refused a setting of the Video page"},
    {65215, "The site refused a setting of the Audio page"},
    {65216, "The site refused a setting of the Audio page"},
    {65217, "The site refused a setting of the Audio page"},
    {65218, "The site refused a setting of the Audio page"},
    {65219, "The site refused a setting of the Recording page"},
    {65222, "The site reports a note on its weekly tasks."},
    {65223, "The site refused a setting of the Scheduler page"},
    {65224, "The site refused a setting of the Scheduler page"},
    {65225, "The site refused a setting of the Scheduler page"},
    {65226, "The site refused a setting of the Scheduler page"},
    {65227, "The site refused a setting of the Communication page"},
    {65228, "The site refused a setting of the PTZ page"},
    {65229, "The site refused a setting of the PTZ page"},
    {65230, "The site refused a setting of the PTZ page"},
    {65231, "The site refused a setting of the PTZ page"},
    {65232, "The site refused a setting of the PTZ page"},
    {65233, "The site refused a setting of the PTZ page"},
    {65234, "The site refused a setting of the PTZ page"},
    {65235, "The site refused a setting of the PTZ page"},
    {65236, "The site refused a setting of the PTZ page"},
    {65237, "The site refused a setting of the Post-alarm page"},
    {65238, "The site refused a setting of the Post-alarm page"},
    {65239, "The site refused a setting of the Users page"},
    {65241, "The site refused a setting of the Users page"},
    {65242, "The upgrade image is %s, older than the unit's %s. It is not sent."},
    {65247, "The unit's release is not known (%s image, unit reports \"%s\"). Send the upgrade image anyway?"},
    {65249, "The site refused a setting of the Scheduler page"},
    {65250, "The site refused a setting of the Cameras page"},
    // Status codes.
    {65251, "Unknown"},
    {65252, "Disconnected"},
    {65253, "Connecting"},
    {65254, "Connected"},
    {65255, "Online"},
    {65256, "Waiting for a call"},
    {65257, "Initializing"},
    {65258, "Status"},
    {65259, "The site asks you to call back."},
    {65260, "The site is recording an alarm."},
    {65261, "Audio out is on"},
    {65262, "Audio out is muted"},
    {65263, "The site's operator wants to talk to you."},
    {65264, "Second quad view"},
    {65265, "Quad view"},
    {65266, "Quad"},
};

// One text of a dialog, keyed by the pair of dialog number and control number. lngLoadDialogText
// walks the table in order looking for that pair.
struct DialogEntry {
    // Rows of one dialog are grouped here only for reading. The linear lookup needs neither
    // grouping nor sorting by this field.
    UINT dialog;
    UINT control;  // 0: the caption
    // Copied as it stands, including any & that marks a menu or control shortcut.
    const char* text;
};

// This table has no ordering rule and no compile-time check, unlike kStrings. A lookup walks it
// from the top, so if a dialog and control pair appeared twice, the earlier row would win. Dialogs
// 219 and 469 have only a caption row. Dialog 131 has no caption row at all, so asking for its
// caption returns an empty text.
constexpr DialogEntry kDialogTexts[] = {
    // Two-choice options.
    {1403, 0, "Options"},
    {1403, 1005, "On"},
    {1403, 1043, "Off"},
    {1403, 1138, "On"},
    {1403, 1139, "Off"},
    {1403, 1, "OK"},
    {1403, 2, "Cancel"},
    // User dialog.
    {102, 0, "User"},
    {102, 353, "User name:"},
    {102, 1003, "Password:"},
    {102, 1002, "Confirm password:"},
    {102, 1005, "Administrator"},
    {102, 1007, "Operator"},
    {102, 1008, "Viewer"},
    {102, 1, "OK"},
    {102, 2, "Cancel"},
    // Login.
    {103, 0, "Login"},
    {103, 353, "User name:"},
    {103, 1003, "Password:"},
    {103, 1, "OK"},
    {103, 2, "Cancel"},
    // Default-password warning.
    {104, 0, "Default password"},
    {104, 1000,
     "The administrator still has the default password. Change it in the users list "
     "so that nobody else can log in as administrator."},
    {104, 1007, "Do not show this warning again"},
    {104, 1, "OK"},
    // Users list.
    {105, 0, "Users"},
    {105, 3, "Add..."},
    {105, 5, "Edit..."},
    {105, 4, "Remove"},
    {105, 1, "OK"},
    {105, 2, "Cancel"},
    // Self-closing message box of the main program.
    {131, 1, "OK"},
    {131, 2, "Cancel"},
    {131, 6, "Yes"},
    {131, 7, "No"},
    {131, 1042, "Abort"},
    {131, 1048, "Ignore"},
    {131, 1046, "Retry"},
    {131, 57670, "Help"},
    // About box.
    {100, 0, "About Velmoor"},
    {100, 1002, "Registration..."},
    {100, 1000, "Registered to:"},
    {100, 1001, "Company:"},
    // Identity page.
    {409, 0, "Identity"},
    {409, 353, "Station name:"},
    {409, 1193, "Phone number:"},
    {409, 1088, "Description:"},
    // Timed message box of the engine.
    {499, 0, "Velmoor"},
    {499, 1, "OK"},
    // Event explorer, player, properties, camera information, options, date filter.
    {229, 0, "Event explorer"},
    {229, 2001, "&Event"},
    {229, 2002, "&View"},
    {229, 2003, "&Filter"},
    {229, 2004, "&Help"},
    {219, 0, "Player"},
    {241, 0, "Event properties"},
    {241, 1113, "Station:"},
    {241, 1120, "Camera:"},
    {241, 1301, "Start date:"},
    {241, 1302, "Start time:"},
    {241, 1303, "End date:"},
    {241, 1304, "End time:"},
    {241, 1305, "Width:"},
    {241, 1306, "Height:"},
    {241, 1307, "Frames:"},
    {241, 1308, "Event size:"},
    {241, 1145, "Snapshot"},
    {241, 1118, "Time:"},
    {241, 1129, "Number:"},
    {242, 0, "Camera"},
    {242, 1113, "Adapter:"},
    {242, 1120, "Camera:"},
    {242, 1137, "Stored events:"},
    {242, 1, "OK"},
    {244, 0, "Explorer options"},
    {244, 1001, "Show the events of every camera"},
    {1539, 0, "Date filter"},
    {1539, 1004, "From"},
    {1539, 1005, "To"},
    {1539, 1009, "OK"},
    {1539, 1012, "Reset"},
    {1539, 1008, "Cancel"},
    {469, 0, "Camera sequence"},
};

// Copies as much of text as fits into a buffer of size bytes, always leaving a terminating NUL,
// and returns the bytes copied without the NUL. For "Cancel" and size 4 it writes "Can" and
// returns 3; for size 7 or more it writes the whole word and returns 6. The return is the copied
// length, not the text's length, so a caller cannot tell a cut text from a whole one by it.
int copyOut(std::string_view text, char* buffer, int size) {
    // A null buffer, or a size of zero or less, leaves no room even for the NUL. So nothing is
    // written and 0 comes back, the same value as for a text not found.
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    // size - 1 keeps the last byte free for the NUL, and size is above zero here, so the
    // subtraction cannot go negative. A size of 1 gives a count of 0 and an empty string.
    const auto count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
    // memcpy copies raw bytes without looking for a terminator, so the NUL is placed separately on
    // the next line.
    std::memcpy(buffer, text.data(), count);
    // count is at most size - 1, so this index always falls inside the buffer.
    buffer[count] = '\0';
    // count is below size, which is an int, so the cast back to int cannot overflow.
    return static_cast<int>(count);
}

// Set to 1 by lngSetResourceDLL. It is atomic, so a store on one thread and a load on another do
// not race.
std::atomic<int> g_installed{0};

}  // namespace

// Marks the texts as installed and always reports success with 1. The tables are constant data
// built into the program, so there is nothing to load. lngLoadString and lngLoadDialogText answer
// the same whether or not this was called first.
GLOSSEL_API int lngSetResourceDLL() {
    g_installed = 1;
    return 1;
}

// Copies the string-table text of id into buffer and returns its copied length. An id with no row
// gives an empty buffer, when there is room for it, and returns 0.
GLOSSEL_API int lngLoadString(UINT id, char* buffer, int size) {
    const auto* end = std::end(kStrings);
    // lower_bound returns the first row whose id is not below the key, which relies on the table
    // being sorted. For id 312, which has no row, it stops at 313. For any id above 65266 it stops
    // at the end.
    const auto* it = std::lower_bound(std::begin(kStrings), end, id,
                                      [](const StringEntry& e, UINT key) { return e.id < key; });
    // Both checks are needed. Reaching the end means every id in the table is smaller. An unequal
    // id means the key falls in a gap, such as 312, 319 or 502.
    if (it == end || it->id != id) {
        // Emptying the buffer on a miss means a caller that ignores the return value still sees a
        // valid empty string, not whatever the buffer held before.
        if (buffer != nullptr && size > 0) {
            buffer[0] = '\0';
        }
        // 0 also comes back for a found text copied into a one-byte buffer. So 0 alone does not
        // prove the id is missing.
        return 0;
    }
    // A found text is cut to size - 1 bytes when the buffer is too small; copyOut handles the NUL
    // and the null-buffer case.
    return copyOut(it->text, buffer, size);
}

// Copies the text of control in dialog into buffer, where control 0 asks for the dialog's caption.
// Returns the copied length, or 0 with an empty buffer when the pair has no row.
GLOSSEL_API int lngLoadDialogText(UINT dialog, UINT control, char* buffer, int size) {
    // A linear scan from the first row, assuming no order, so new rows may go anywhere in
    // kDialogTexts.
    for (const auto& entry : kDialogTexts) {
        // Both parts of the key must match. Control 1005 means "On" in dialog 1403 but
        // "Administrator" in dialog 102, and controls 1 and 2 are OK and Cancel in several
        // dialogs.
        if (entry.dialog == dialog && entry.control == control) {
            // The first matching row wins and the scan stops there, with the same truncation rules
            // as lngLoadString.
            return copyOut(entry.text, buffer, size);
        }
    }
    // Same empty-on-miss rule as lngLoadString. For example, dialog 131 with control 0 ends here,
    // because that dialog has no caption row.
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
    // As in lngLoadString, a hit copied into a one-byte buffer also returns 0.
    return 0;
}

// Checks at compile time the order that lngLoadString's binary search needs. The lambda runs
// during compilation, and the build fails with the message if any neighbouring pair is out of
// order.
static_assert([] {
    // Starts at 1 so each row is compared with the one before it. A table of a single row passes
    // without any comparison.
    for (std::size_t i = 1; i < std::size(kStrings); ++i) {
        // Using >= rejects equal ids as well as falling ones, so each id is unique. With a
        // duplicate, lower_bound would only ever find the first row of the pair.
        if (kStrings[i - 1].id >= kStrings[i].id) {
            return false;
        }
    }
    // The lambda is invoked at once, giving the constant bool that static_assert takes.
    return true;
}(), "the string table must be sorted by id");
