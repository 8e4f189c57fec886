#pragma once
// CMxHelp: opens the recorder's help, an HTML document shipped with the
// program: the local file <program folder>/<Folder>/<FileName> (the shipped
// defaults put it there at first start), or the web path when that file is
// missing or the web path is forced. Each window opens it at its topic, the
// document's anchor of that window's part. Its settings (section Help of the
// instance key) are read with their defaults and written back, so they exist
// afterwards. One instance per process, made by Create (or when first asked for
// after Prepare) and freed by Destroy.
//
// The program folder stands for the current folder the help was looked for in:
// a program started from a menu or a terminal has any folder as its current one.
// The desktop's opener (xdg-open) shows the document; without one, the
// program's own viewer does (CHelpViewer). Without a display nothing can show
// it: the address of the document is told on the standard error instead, so
// asking for help never waits for a browser that cannot show.
//
// Threads: the user-interface thread. Failures: LoadHelpFile returns FALSE
// when no path can be built (the path is longer than kMaxHelpPathChars and no
// web path is set) or the document cannot be opened, and traces the reason;
// nothing throws.

#include "platform/types.h"
#include "tavicore/ui/ui_help.h"

#include <functional>
#include <string>
#include <string_view>

namespace trennick {

inline constexpr std::size_t kMaxHelpPathChars = 259;
// No web help by default: the local document serves.
inline constexpr char kDefaultWebHelp[] = "";

class CMxHelp {
public:
    // Opens a path or address the desktop's way; false when that failed.
    using Opener = std::function<bool(const std::string&)>;

    // Reads the settings; `opener` empty: the desktop's opener.
    explicit CMxHelp(Opener opener = {});
    virtual ~CMxHelp() = default;

    // TRUE when help was opened or is disabled; `topic` names the part of the
    // document to open at (empty: its beginning).
    BOOL LoadHelpFile(std::string_view topic = {});
    static BOOL FileExists(const std::string& path);
    // The document the last LoadHelpFile opened (or tried to): a file URL
    // with the topic's anchor, or the web path.
    const std::string& LastOpened() const { return m_lastOpened; }

    // The one instance: Create replaces it, Destroy frees it (and forgets a
    // prepared one). Prepare keeps the opener of an instance that Instance
    // makes when first asked: the settings are read when help is needed.
    static CMxHelp* Create(Opener opener = {});
    static void Prepare(Opener opener = {});
    static void Destroy();
    static CMxHelp* Instance();

private:
    DWORD m_forceWebHelp = 0;
    DWORD m_disable = 0;
    std::string m_webPath;
    std::string m_folder;
    std::string m_fileName;
    Opener m_opener;
    std::string m_lastOpened;
};

}  // namespace trennick
