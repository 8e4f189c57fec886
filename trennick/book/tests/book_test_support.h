#pragma once
// What the address book's tests share: books written record by record from
// UTF-8 texts, a book file read back as lines, and the book's messages kept.

#include "common/ansi_text.h"
#include "tavicore/ui/testing/ui_test_support.h"
#include "tavicore/ui/ui_resources.h"
#include "trennick/book/addr_book_dialogs.h"
#include "trennick/book/addr_book_file.h"
#include "trennick/link/common_base.h"

#include <QPushButton>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

namespace booktest {

inline std::string ansi(const std::string& utf8) { return ansi_text::ToWindows1252(utf8); }

// A group record of the book file, its name given in UTF-8.
inline std::string groupOf(const std::string& utf8) {
    std::string record = "0:" + ansi(utf8);
    record.resize(34, '\0');
    return record;
}

// A site record of the book file, its name given in UTF-8, without
// information or picture.
inline std::string siteOf(const std::string& utf8Name, const std::string& phone) {
    return "1:" + ansi(utf8Name) + '\x01' + phone + '\x01' + '\x01' + '\x01';
}

// The book the file holds, in UTF-8: each group, then its sites indented
// with their phone.
inline std::vector<std::string> bookLines(const std::string& path) {
    trennick::CAddrBookFile book;
    book.SetFileName(path, 0);
    book.Load();
    std::vector<std::string> lines;
    for (const auto& group : book.Groups()) {
        lines.push_back(ansi_text::FromWindows1252(group.name));
        for (const auto& site : group.entries) {
            lines.push_back("  " + ansi_text::FromWindows1252(site->Name()) + " " + site->Phone());
        }
    }
    return lines;
}

// Keeps what the book tells, as "<id> <text>" in the program's language,
// and answers every question with `answer`.
struct ToldMessages {
    explicit ToldMessages(int answer = 0) {
        uitest::installLanguage();
        CCommon::setStringLoader([](UINT id) { return UiString(id); });
        CCommon::setMessagePresenter([this, answer](UINT id, UINT, const std::string& text) {
            told.push_back(std::to_string(id) + " " + text);
            if (whenTold) whenTold(id);
            return answer;
        });
    }
    ~ToldMessages() {
        CCommon::setMessagePresenter(nullptr);
        CCommon::setStringLoader(nullptr);
    }
    ToldMessages(const ToldMessages&) = delete;
    ToldMessages& operator=(const ToldMessages&) = delete;
    std::vector<std::string> told;
    // Looks at what is on disk while message `id` is shown.
    std::function<void(UINT id)> whenTold;
};

// In the book's own dialog, the next modal window: selects the item of that
// text (exactly, in any group), gives it `command`, lets `inEditor` act in
// the editor the command opens, then answers the book with OK.
inline void commandInTheBook(const std::string& item, int command, std::function<void(QWidget*)> inEditor) {
    uitest::whenModal([item, command, inEditor](QWidget* w) {
        auto* dialog = dynamic_cast<trennick::CAddressBook*>(w);
        ASSERT_NE(dialog, nullptr);
        const auto items = dialog->Tree()->findItems(QString::fromStdString(item),
                                                     Qt::MatchExactly | Qt::MatchRecursive | Qt::MatchCaseSensitive);
        ASSERT_EQ(items.size(), 1);
        dialog->Tree()->setCurrentItem(items.first());
        uitest::whenModal(inEditor, dialog);
        dialog->OnCommand(command);
        UiControl<QPushButton>(w, IDOK)->click();
    });
}

}  // namespace booktest
