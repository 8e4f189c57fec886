#pragma once
// The small dialogs the settings pages share: the name dialog (a caption, a
// prompt and one edit field), the user dialog (a user's name, password twice
// and level) and the message dialog (the host's messages in arrival order,
// each leading to the page it concerns).
//
// GUI thread only. Modal dialogs answer IDOK or IDCANCEL.

#include "morvel/morvel_lib.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace ferrant {

class CNameDlg : public QDialog {
public:
    static constexpr int kDialogId = 235;
    static constexpr int kEditId = 235;
    static constexpr int kPromptId = 238;
    enum : unsigned { kHiddenText = 1, kLimitInLetters = 2, kRefuseLonger = 4 };

    // Caption and prompt empty: strings 135 and 136; limit 0: none. The limit
    // counts the bytes of UTF-8 of the record field the text fills, or letters
    // with kLimitInLetters. The edit takes no more than the limit, except
    // with kRefuseLonger: it then takes a text of any length, and OK with a
    // text changed to one longer than the limit says so (string 196, for a
    // profile's name) and leaves the dialog open with the text as typed, so
    // that no name is cut short without a word.
    CNameDlg(QWidget* parent, const QString& caption = {}, const QString& prompt = {}, const QString& start = {},
             int limit = 0, unsigned flags = 0);
    int DoModal() { return exec(); }
    std::string Text() const { return m_text; }

private:
    QLineEdit* m_edit;
    std::string m_text;
};

// The user dialog edits one entry of the record's users.
class CUserDlg : public QDialog {
public:
    static constexpr int kDialogId = 102;
    static constexpr int kNameId = 353;
    static constexpr int kPasswordId = 1003;
    static constexpr int kRepeatId = 1002;
    static constexpr int kUserLevelId = 1007;
    static constexpr int kAdminLevelId = 1005;

    // Edits user `index` of `users` (the record's twelve); `isNew` enables the name.
    CUserDlg(QWidget* parent, tagRemSetAutenticationInfo (&users)[RS_MAX_USERS], int index, bool isNew);
    int DoModal() { return exec(); }
    void OnOK();

private:
    void updateOk();

    tagRemSetAutenticationInfo (&m_users)[RS_MAX_USERS];
    int m_index;
    QLineEdit* m_name;
    QLineEdit* m_password;
    QLineEdit* m_repeat;
    QRadioButton* m_userLevel;
    QPushButton* m_ok;
};

// The message dialog: modeless, shown whenever a message is added.
class CMessageDlg : public QDialog {
public:
    static constexpr int kDialogId = 241;
    static constexpr int kListId = 252;
    static constexpr int kHideId = 1;
    static constexpr int kGoId = 2;

    struct Message {
        int type = -1;
        std::string text;
        int first = -1, second = -1;
    };
    // The page a message type leads to: main page kind (-1: none) and adapter
    // page kind (-1: unchanged).
    struct Target {
        int mainKind = -1;
        int adapterKind = -1;
    };
    static Target TargetOf(int type);

    explicit CMessageDlg(QWidget* parent);
    void Add(const Message& message);
    void AddText(const std::string& text) { Add({-1, text, -1, -1}); }
    void Clear();
    const std::vector<Message>& Messages() const { return m_messages; }
    // Shows the dialog and brings its list up to date.
    void ShowList();
    void OnGo();

    // Activates a page of the main sheet (and of the adapter sheet).
    std::function<void(Target)> onGo;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void layoutControls();
    void updateGo();

    std::vector<Message> m_messages;
    QListWidget* m_list;
    QPushButton* m_hide;
    QPushButton* m_go;
};

}  // namespace ferrant
