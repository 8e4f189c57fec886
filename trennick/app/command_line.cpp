/*
 * Splits command-line arguments into switches and plain words, and records each in the members of
 * CKivCommandLineInfo. ParseCommandLine strips the leading '/' or '-' and hands each argument, in
 * order, to ParseParam. ParseParam matches a switch by its first letters, in any case. Order
 * counts: after B, the next plain argument is read as a number. Valued switches keep their first
 * value.
 */
#include "trennick/app/command_line.h"

#include "common/instance_switch.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace trennick {

namespace {

// substr clamps to the text, so a text shorter than the prefix never matches; "B" does not match
// "NOSPLASH".
bool beginsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The value of a valued switch: its text after the first two characters. A
// switch of two characters or fewer has none.
bool valueAfterTwo(std::string_view text, std::string& value) {
    if (text.size() <= 2) return false;
    value.assign(text.substr(2));
    return true;
}

}  // namespace

void CKivCommandLineInfo::ParseParam(const char* param, BOOL isSwitch, BOOL /*isLast*/) {
    // A null parameter reads as an empty word.
    const std::string_view text = param != nullptr ? param : "";
    if (!isSwitch) {
        // Armed by B, or by any switch after B, the next plain argument becomes m_number in
        // decimal: "/B 42" gives 42.
        if (m_numberArmed) {
            m_number = static_cast<LONG>(std::strtol(std::string(text).c_str(), nullptr, 10));
            m_numberArmed = false;
            return;
        }
        // The other plain words join with single spaces, so "a b c" stays "a b c".
        if (!m_strPlain.empty()) m_strPlain += ' ';
        m_strPlain += text;
        return;
    }

    // The upper-case copy is only for matching; values are cut from the original text, so their
    // case is kept.
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Once B has been seen, every later switch arms the number again.
    if (m_bB) m_numberArmed = true;

    // NOSPLASH and INITREG are tested before the single letters, so "INITREG" is not taken as I.
    if (beginsWith(upper, "NOSPLASH")) {
        m_bNoSplash = TRUE;
    } else if (beginsWith(upper, "INITREG")) {
        m_bInitReg = TRUE;
    } else if (beginsWith(upper, "B")) {
        m_bB = TRUE;
        m_numberArmed = true;
    } else if (beginsWith(upper, "R")) {
        m_bR = TRUE;
    } else if (beginsWith(upper, "C")) {
        m_bC = TRUE;
    } else if (beginsWith(upper, "I")) {
        m_bI = TRUE;
    } else if (beginsWith(upper, "M")) {
        m_bM = TRUE;
    } else if (beginsWith(upper, "G")) {
        m_bG = TRUE;
    } else if (beginsWith(upper, "P")) {
        // Once P, T or D holds a value, later ones are ignored. A switch with no value leaves its
        // flag unset, so a later one can still set it: body "P:COM2" keeps "COM2".
        if (!m_bP && valueAfterTwo(text, m_strP)) m_bP = TRUE;
    } else if (beginsWith(upper, "T")) {
        if (!m_bT && valueAfterTwo(text, m_strT)) m_bT = TRUE;
    } else if (beginsWith(upper, "D")) {
        if (!m_bD && valueAfterTwo(text, m_strD)) m_bD = TRUE;
    } else if (beginsWith(upper, "S")) {
        // Unlike P, T and D, S sets its flag even without a value. The first non-empty value
        // stays.
        if (m_strS.empty() && text.size() > 2) m_strS.assign(text.substr(2));
        m_bS = TRUE;
    } else if (beginsWith(upper, "U")) {
        if (std::optional<std::string> instance = InstanceOfSwitch(text); !m_bU && instance) {
            m_strU = *instance;
            m_bU = TRUE;
        }
    }
}

void CKivCommandLineInfo::ParseCommandLine(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument counts as a plain word.
        const bool isSwitch = !a.empty() && (a[0] == '/' || a[0] == '-');
        const std::string body = isSwitch ? a.substr(1) : a;
        ParseParam(body.c_str(), isSwitch ? TRUE : FALSE, i + 1 == args.size() ? TRUE : FALSE);
    }
}

}  // namespace trennick
