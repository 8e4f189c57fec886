#pragma once
// The command language of velmoor-kit: drives the automation kit by name
// through IDispatch, one command a line, and prints what it did and every
// event the kit raises.
//
//   get PATH                 prints "PATH = value"
//   put PATH VALUE           sets a property; prints "PATH := value"
//   call PATH [ARG ...]      calls a method; prints "PATH -> result" and each
//                            out-argument as "  out N = value"
//   wait EVENT [SECONDS]     handles messages until EVENT ("AfterConnect" or
//                            "Remote.AfterConnect") is heard (default 60 s);
//                            each wait takes one hearing, in order, and keeps
//                            its arguments as $arg1, $arg2 ...
//   sleep MS                 handles messages for MS milliseconds
//   # ...                    a comment
//
// PATH is names joined by dots, each with arguments in brackets when it takes
// them: "Groups.Item(1).Cameras.Count". Values: a number, true, false, a
// "quoted text" or a bare word (a text); an out-argument is written as its
// type: @i2, @i4, @bool or @text, and "@i4:name" also keeps the value as
// $name for the commands that follow. Events print as "event Object.Name(args)".
// A command that fails prints "PATH failed 0x... (code N): description".
//
// Thread: one; the kit's objects belong to it and it runs the message loop
// while it waits.

#include "platform/com/com_ptr.h"
#include "platform/com/connection_point.h"
#include "platform/com/oleauto.h"
#include "tessaly/tessaly_lib.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace kitclient {

class EventPrinter;

class KitScript {
public:
    // root: the framework's dispatch interface; lines go to `out`.
    KitScript(IDispatch* root, std::ostream& out);
    ~KitScript();

    // Listens to the framework's events and to those of its objects that
    // raise events (Night, Remote, SerialOut, EventExp).
    void ListenToEvents();
    // Runs one command line; false when it failed.
    bool Run(const std::string& line);
    int Failures() const { return m_failures; }

    // An event heard (sinks call it): its arguments as printed and as values.
    void Heard(const std::string& object, const std::string& name, const std::vector<std::string>& printed,
               const std::vector<std::string>& values);

private:
    struct Heard_ {
        std::string object;
        std::string name;
        std::vector<std::string> values;
        bool taken = false;
    };

    bool get(const std::string& path);
    bool put(const std::string& path, const std::string& value);
    bool call(const std::string& path, const std::vector<std::string>& args);
    bool wait(const std::string& event, int seconds);
    void sleep(int ms);
    // Handles messages until `done` or the time is up; the result of `done`.
    bool pumpUntil(const std::function<bool()>& done, int ms);
    bool fail(const std::string& what, HRESULT hr);
    bool takeHeard(const std::string& event);

    platform::com::ComPtr<IDispatch> m_root;
    std::ostream& m_out;
    int m_failures = 0;
    std::deque<Heard_> m_heard;
    std::map<std::string, std::string> m_variables;
    std::function<void()> m_onEvent;
    std::vector<std::unique_ptr<platform::com::SinkConnection>> m_connections;
    std::vector<platform::com::ComPtr<EventPrinter>> m_sinks;
};

// The words of a command line ("quoted texts" stay one word, without quotes).
std::vector<std::string> splitWords(const std::string& line);
// A value as the command language reads it (see above); an out-argument
// becomes a by-reference variant into `storage`.
platform::com::Variant parseValue(const std::string& word);
// A value as the command language prints it.
std::string printValue(const VARIANT& value);

}  // namespace kitclient
