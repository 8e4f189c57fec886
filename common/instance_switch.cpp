/*
 * InstanceOfArguments scans the words in order and hands each switch body to InstanceOfSwitch,
 * returning the first value found.
 */
#include "common/instance_switch.h"

std::optional<std::string> InstanceOfSwitch(std::string_view body) {
    if (body.empty() || (body.front() != 'U' && body.front() != 'u')) return std::nullopt;
    std::string_view rest = body.substr(1);
    if (!rest.empty() && (rest.front() == '=' || rest.front() == ':')) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

std::string InstanceOfArguments(const std::vector<std::string>& args) {
    for (const std::string& word : args) {
        if (word.empty() || (word.front() != '/' && word.front() != '-')) continue;
        // A "/U" with no value, or a switch of another letter, is passed over, so a later "-U=2"
        // still counts.
        if (std::optional<std::string> instance = InstanceOfSwitch(std::string_view(word).substr(1))) return *instance;
    }
    return {};
}
