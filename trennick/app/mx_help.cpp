#include "trennick/app/mx_help.h"

#include "common/kc_reg.h"
#include "common/lumo_deb.h"
#include "platform/folders.h"
#include "tavicore/product_key.h"
#include "tavicore/ui/ui_window.h"
#include "trennick/app/help_viewer.h"
#include "trennick/link/common_base.h"

#include <QStandardPaths>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <optional>

namespace trennick {

namespace {

std::unique_ptr<CMxHelp>& instance() {
    static std::unique_ptr<CMxHelp> help;
    return help;
}

// The opener of the instance to make when first asked for, once prepared.
std::optional<CMxHelp::Opener>& prepared() {
    static std::optional<CMxHelp::Opener> opener;
    return opener;
}

// A text value of at most 260 characters, written back so it exists afterwards.
std::string textSetting(CKcReg& reg, const char* name, const char* fallback) {
    char text[261] = {};
    DWORD size = sizeof text - 1;
    if (!reg.GetString(nullptr, name, text, &size)) std::snprintf(text, sizeof text, "%s", fallback);
    text[sizeof text - 1] = '\0';
    reg.SetString(nullptr, name, text);
    return text;
}

// The desktop's way to open a document; a desktop without an opener of
// documents gets the program's own viewer. Without a display nothing can
// show it: its address is told instead, and nothing waits.
bool openOnDesktop(const std::string& address) {
    if (UiPlatformHasNoDisplay()) {
        UiReportBox("the help is at " + address, "Velmoor help");
        return true;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
        return CHelpViewer::Show(QUrl::fromEncoded(QByteArray::fromStdString(address)));
    }
    return CCommon::ShellOpen(address);
}

// The address of a document with a topic's anchor: a local path becomes a
// file URL; a web path gets "#topic" unless it names a place of its own.
std::string withTopic(const std::string& document, bool local, std::string_view topic) {
    if (local) {
        QUrl url = QUrl::fromLocalFile(QString::fromStdString(document));
        if (!topic.empty()) url.setFragment(QString::fromUtf8(topic.data(), qsizetype(topic.size())));
        return url.toEncoded().toStdString();
    }
    if (topic.empty() || document.find('#') != std::string::npos) return document;
    return document + "#" + std::string(topic);
}

DWORD dwordSetting(CKcReg& reg, const char* name) {
    DWORD value = 0;
    if (!reg.GetDword(nullptr, name, &value)) value = 0;
    reg.SetDword(nullptr, name, &value);
    return value;
}

}  // namespace

CMxHelp::CMxHelp(Opener opener) : m_opener(std::move(opener)) {
    if (!m_opener) m_opener = openOnDesktop;
    CKcReg reg = ProductKey("Help");
    m_folder = textSetting(reg, "Folder", "Help");
    m_fileName = textSetting(reg, "FileName", "Velmoor.htm");
    m_webPath = textSetting(reg, "WebPath", kDefaultWebHelp);
    m_forceWebHelp = dwordSetting(reg, "ForceWebHelp");
    m_disable = dwordSetting(reg, "Disable");
}

BOOL CMxHelp::FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error) ? TRUE : FALSE;
}

BOOL CMxHelp::LoadHelpFile(std::string_view topic) {
    if (m_disable != 0) {
        LUMO_TRACE(5, "CMxHelp::LoadHelpFile() Help disabled");
        return TRUE;
    }
    std::string path = platform::programFolder().string();
    if (!m_folder.empty()) path += "/" + m_folder;
    if (!m_fileName.empty()) path += "/" + m_fileName;
    if (path.size() > kMaxHelpPathChars) {
        // A path cut short would name another file: the web path serves instead.
        LUMO_TRACE(1, "CMxHelp::LoadHelpFile() the help path of %zu characters is too long", path.size());
        path.clear();
    }
    const bool local = !path.empty() && FileExists(path) && m_forceWebHelp == 0;
    const std::string document = local ? path : m_webPath;
    if (document.empty()) {
        m_lastOpened = path;
        LUMO_TRACE(1, "CMxHelp::LoadHelpFile() no help document at \"%s\" and no web path", path.c_str());
        return FALSE;
    }
    m_lastOpened = withTopic(document, local, topic);
    if (!m_opener(m_lastOpened)) {
        LUMO_TRACE(1, "CMxHelp::LoadHelpFile() the help \"%s\" could not be opened", m_lastOpened.c_str());
        return FALSE;
    }
    return TRUE;
}

CMxHelp* CMxHelp::Create(Opener opener) {
    instance() = std::make_unique<CMxHelp>(std::move(opener));
    return instance().get();
}

void CMxHelp::Prepare(Opener opener) { prepared() = std::move(opener); }

void CMxHelp::Destroy() {
    instance().reset();
    prepared().reset();
}

CMxHelp* CMxHelp::Instance() {
    if (instance() == nullptr && prepared().has_value()) {
        Opener opener = std::move(*prepared());
        prepared().reset();
        return Create(std::move(opener));
    }
    return instance().get();
}

}  // namespace trennick
