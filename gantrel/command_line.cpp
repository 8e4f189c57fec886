/*
 * Splits a command line into words, honouring double quotes, and derives from it the supervised
 * program's name and the short title shown for it.
 */
#include "gantrel/command_line.h"

namespace gantrel {

std::optional<std::string> ProgramNameOfCommandLine(std::string_view text) {
    const std::vector<std::string> words = SplitCommandLine(text);
    // A first word that is empty (the text began with "") is refused, just as a switch is.
    if (words.empty() || words.front().empty() || words.front().front() == '-') return std::nullopt;
    return words.front();
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            // A quote marks a word even with nothing inside it, so "" yields one empty word. For
            // example, "a b" -s gives the words a b and -s.
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

std::string ProgramTitle(std::string_view programName) {
    std::string_view file = programName;
    if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file = file.substr(slash + 1);
    // The dot > 0 test keeps a name that starts with a dot whole. For example, /opt/x/tool.bin
    // gives tool, while .rc stays .rc.
    if (auto dot = file.rfind('.'); dot != std::string_view::npos && dot > 0) file = file.substr(0, dot);
    return std::string(file);
}

}  // namespace gantrel
