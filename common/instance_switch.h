#pragma once
// The recorder's instance switch, as the recorder reads its command line and
// as the watchdog reads the command lines of the programs it looks for: a
// switch ('/' or '-') whose letter is U, its value the text after the letter,
// past one '=' or ':' when one follows ("/U3", "/U=3" and "/U:3" all name
// instance 3; "/U" alone names none). Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The instance a switch names, given the switch without its '/' or '-'
// ("U3"); nullopt when it is not a U switch or carries no value.
std::optional<std::string> InstanceOfSwitch(std::string_view body);

// The instance a program's arguments (its program name left out) name: that
// of the first U switch with a value; "" when none does.
std::string InstanceOfArguments(const std::vector<std::string>& args);
