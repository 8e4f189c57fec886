/*
 * Runs the kit's command lines against a tree of IDispatch objects and prints what each command
 * and each event gives. Run replaces kept $variables, splits the line into words and hands a path
 * to get, put or call. splitPath cuts the path into named segments, walk follows all but the last,
 * and invokeName makes each late-bound call. ListenToEvents connects EventPrinter sinks that pass
 * events to Heard, which prints and queues them and wakes pumpUntil through m_onEvent. wait takes
 * queued hearings one at a time and keeps their arguments as variables; fail counts each failed
 * command.
 */
#include "tools/kit/kit_script.h"

#include "platform/com/com_object.h"
#include "platform/com/dispatch.h"
#include "platform/com/error_info.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kitclient {

namespace {

using platform::com::ComPtr;
using platform::com::Variant;

// One name of a path with its arguments: "Item(1, \"x\")".
struct Segment {
    std::string name;
    // Raw argument texts: quotes are kept and outer spaces trimmed, and parseValue turns them into
    // values later.
    std::vector<std::string> args;
};

// Cuts at dots outside brackets and quotes, so "Groups.Item(1).Cameras.Count" gives Groups, Item
// with "1", Cameras and Count. An empty path gives no segments.
std::vector<Segment> splitPath(const std::string& path) {
    std::vector<Segment> segments;
    std::string current;
    int depth = 0;
    bool quoted = false;
    auto finish = [&] {
        Segment s;
        const auto open = current.find('(');
        s.name = current.substr(0, open);
        if (open != std::string::npos) {
            // The argument text lies between the first '(' and the last ')', so brackets nested
            // inside an argument stay in it.
            const std::string inner = current.substr(open + 1, current.rfind(')') - open - 1);
            std::string arg;
            bool inQuotes = false;
            for (char c : inner) {
                if (c == '"') inQuotes = !inQuotes;
                if (c == ',' && !inQuotes) {
                    s.args.push_back(arg);
                    arg.clear();
                } else {
                    arg += c;
                }
            }
            // The last argument is added only if it has text or follows a comma: "Count()" gives
            // no arguments, while "Item(1,)" gives "1" and "".
            if (!arg.empty() || !s.args.empty()) s.args.push_back(arg);
            for (auto& a : s.args) {
                // Only spaces are trimmed, and an argument of spaces alone becomes empty.
                a.erase(0, a.find_first_not_of(' '));
                a.erase(a.find_last_not_of(' ') + 1);
            }
        }
        segments.push_back(std::move(s));
        current.clear();
    };
    for (char c : path) {
        // The quote state is tracked so that a dot or bracket inside quotes, as in Item("a.b"),
        // neither splits nor changes depth.
        if (c == '"') quoted = !quoted;
        if (!quoted && c == '(') ++depth;
        if (!quoted && c == ')') --depth;
        if (c == '.' && depth == 0 && !quoted) {
            finish();
        } else {
            current += c;
        }
    }
    // A path that ends in a dot gives no empty last segment.
    if (!current.empty()) finish();
    return segments;
}

// Storage of out-arguments, alive during one call.
struct OutSlot {
    // ref() returns a by-reference variant that points into this struct, so an OutSlot must not
    // move during the call; call() keeps each one behind a unique_ptr for that reason.
    VARTYPE type;
    SHORT i2 = 0;
    LONG i4 = 0;
    VARIANT_BOOL flag = VARIANT_FALSE;
    BSTR text = nullptr;
    // Frees whatever text the callee wrote through the reference.
    ~OutSlot() { SysFreeString(text); }
    Variant ref() {
        switch (type) {
        case VT_I2: return Variant::ref(VT_I2, &i2);
        case VT_BOOL: return Variant::ref(VT_BOOL, &flag);
        case VT_BSTR: return Variant::ref(VT_BSTR, &text);
        // Any other type uses the LONG slot, the same as @i4.
        default: return Variant::ref(VT_I4, &i4);
        }
    }
    std::string print() const {
        switch (type) {
        case VT_I2: return std::to_string(i2);
        case VT_BOOL: return flag != VARIANT_FALSE ? "true" : "false";
        case VT_BSTR: return std::string(platform::com::bstrView(text));
        default: return std::to_string(i4);
        }
    }
};

HRESULT invokeName(IDispatch* target, const std::string& name, WORD flags, std::vector<Variant>& argsFirstToLast,
                   VARIANT* result) {
    // The copy gives the writable buffer that the non-const name array needs.
    std::string nameCopy = name;
    LPOLESTR names[] = {nameCopy.data()};
    DISPID id = DISPID_UNKNOWN;
    if (HRESULT hr = target->GetIDsOfNames(platform::com::IID_NULL, names, 1, 0, &id); FAILED(hr)) return hr;
    // DISPPARAMS lists arguments last to first, so (a, b, c) is passed as c, b, a.
    std::vector<VARIANT> reversed(argsFirstToLast.rbegin(), argsFirstToLast.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A property put must mark its value with the named id DISPID_PROPERTYPUT. Callers push the
    // value last, so after the reversal it is rgvarg[0], where named arguments go.
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    UINT argError = 0;
    return target->Invoke(id, platform::com::IID_NULL, 0, flags, &params, result, nullptr, &argError);
}

// An id missing from the table is named from its number (DISPID 7 gives "event7"), and wait has to
// use that name.
std::string eventName(std::span<const TessEventName> names, DISPID id) {
    for (const auto& n : names) {
        if (n.id == id) return n.name;
    }
    return "event" + std::to_string(id);
}

}  // namespace

// A sink of one object's events: prints each with its arguments.
class EventPrinter : public platform::com::ComObject<EventPrinter, IDispatch> {
public:
    EventPrinter(KitScript& script, std::string object, const IID& events, std::span<const TessEventName> names)
        : m_script(script), m_object(std::move(object)), m_events(events), m_names(names) {}

    HRESULT QueryInterface(REFIID riid, void** object) override {
        // Advise asks the sink for the event interface, which is answered with the IDispatch of
        // this object.
        if (riid == m_events) return ComObject::QueryInterface(IID_IDispatch, object);
        return ComObject::QueryInterface(riid, object);
    }
    // No type information is offered; events arrive only by DISPID through Invoke.
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        std::vector<std::string> printed, values;
        // Walking i down from cArgs reverses rgvarg's last-to-first order, so the arguments come
        // out first to last.
        for (UINT i = params != nullptr ? params->cArgs : 0; i > 0; --i) {
            const VARIANT& v = params->rgvarg[i - 1];
            printed.push_back(printValue(v));
            // values keep texts raw, while printed shows them quoted with newlines escaped: the
            // text x prints as "x" but is kept as x for $argN.
            values.push_back(v.vt == VT_BSTR ? std::string(platform::com::bstrView(v.bstrVal)) : printed.back());
        }
        m_script.Heard(m_object, eventName(m_names, id), printed, values);
        return S_OK;
    }

private:
    // The KitScript must outlive every call into this sink.
    KitScript& m_script;
    std::string m_object;
    IID m_events;
    // Not owned: the name tables must live as long as the sink.
    std::span<const TessEventName> m_names;
};

// Spaces and tabs outside quotes and brackets separate words, and runs of them give no empty
// words. Quotes at depth 0 are dropped, and `any` makes an explicit "" into an empty word: put
// Name "a b" gives put, Name and a b.
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    int depth = 0;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
            if (depth > 0) word += c;  // quotes inside a path's brackets stay
            continue;
        }
        // Brackets count only outside quotes, so Item(")") keeps its depth right.
        if (!quoted && c == '(') ++depth;
        if (!quoted && c == ')') --depth;
        if (!quoted && depth == 0 && (c == ' ' || c == '\t')) {
            if (any || !word.empty()) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    if (any || !word.empty()) words.push_back(word);
    return words;
}

Variant parseValue(const std::string& word) {
    // Quoted words mostly come from path arguments, where splitWords and splitPath keep the
    // quotes.
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') return Variant::text(word.substr(1, word.size() - 2));
    if (word == "true") return Variant::boolean(true);
    if (word == "false") return Variant::boolean(false);
    if (!word.empty()) {
        char* end = nullptr;
        // Base 0 accepts hex and octal: "0x10" gives 16 and "010" gives 8. "12abc" is not wholly
        // used, so it falls through to text.
        const long long n = std::strtoll(word.c_str(), &end, 0);
        if (end != nullptr && *end == '\0') return Variant::i4(static_cast<LONG>(n));
    }
    // Anything else, including an empty word, is passed as text.
    return Variant::text(word);
}

std::string printValue(const VARIANT& value) {
    // Unwraps one level of by-reference variant, which out-arguments and event arguments may use.
    const VARIANT& v = (value.vt == (VT_VARIANT | VT_BYREF) && value.pvarVal) ? *value.pvarVal : value;
    switch (v.vt) {
    case VT_EMPTY: return "(nothing)";
    case VT_BOOL: return v.boolVal != VARIANT_FALSE ? "true" : "false";
    case VT_DISPATCH: return v.pdispVal != nullptr ? "(object)" : "(none)";
    case VT_UNKNOWN: return "(enumerator)";
    case VT_BSTR: {
        std::string text(platform::com::bstrView(v.bstrVal));
        std::string shown;
        // Newlines are escaped so that a value stays on one output line.
        for (char c : text) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
        return "\"" + shown + "\"";
    }
    default: {
        Variant asText;
        // Other types are turned into text by VariantChangeType; when that fails, only the type
        // number is shown.
        if (SUCCEEDED(VariantChangeType(&asText, &v, 0, VT_BSTR))) return std::string(platform::com::bstrView(asText.bstrVal));
        return "(vt " + std::to_string(v.vt) + ")";
    }
    }
}

KitScript::KitScript(IDispatch* root, std::ostream& out) : m_root(ComPtr<IDispatch>::addRef(root)), m_out(out) {}

KitScript::~KitScript() {
    // The connections go first, while the sinks they point at are still held here.
    m_connections.clear();
    m_sinks.clear();
}

void KitScript::ListenToEvents() {
    struct Source {
        const char* property;  // null: the framework itself
        const char* object;
        const IID* events;
        std::span<const TessEventName> names;
    };
    // A null property means the root object itself raises the events.
    const Source sources[] = {
        {nullptr, "Framework", &DIID__TessFrameworkEvents, kTessFrameworkEventNames},
        {"Night", "Night", &DIID__TessNightEvents, kTessNightEventNames},
        {"Remote", "Remote", &DIID__TessRemoteEvents, kTessRemoteEventNames},
        {"SerialOut", "SerialOut", &DIID__TessSerialOutEvents, kTessSerialOutEventNames},
        {"EventExp", "EventExp", &DIID__ITessEventExpEvents, kTessEventExpEventNames},
    };
    for (const Source& s : sources) {
        Variant object;
        IUnknown* source = m_root.get();
        if (s.property != nullptr) {
            std::vector<Variant> none;
            // Each object is fetched as a property of the root. If that fails or gives no object,
            // the line "no events of X" is printed and the source is skipped.
            if (FAILED(invokeName(m_root.get(), s.property, DISPATCH_PROPERTYGET, none, &object)) ||
                object.vt != VT_DISPATCH) {
                m_out << "no events of " << s.object << "\n";
                continue;
            }
            source = object.pdispVal;
        }
        // One sink for each source, labelled with the object name that event lines and wait use.
        auto sink = ComPtr<EventPrinter>::addRef(new EventPrinter(*this, s.object, *s.events, s.names));
        auto connection = std::make_unique<platform::com::SinkConnection>();
        // Only connections that succeed are kept. A failed connect prints nothing, and its sink is
        // released at the end of the iteration.
        if (SUCCEEDED(connection->connect(source, *s.events, sink->unknown()))) {
            m_connections.push_back(std::move(connection));
            m_sinks.push_back(sink);
        }
    }
}

void KitScript::Heard(const std::string& object, const std::string& name, const std::vector<std::string>& printed,
                      const std::vector<std::string>& values) {
    std::string args;
    // Joins the printed arguments with ", ".
    for (const auto& p : printed) args += (args.empty() ? "" : ", ") + p;
    m_out << "event " << object << "." << name << "(" << args << ")" << std::endl;
    // Every hearing is queued even when no wait is running, so a later wait can take an event that
    // was raised earlier.
    m_heard.push_back({object, name, values});
    // m_onEvent is set only while pumpUntil runs.
    if (m_onEvent) m_onEvent();
}

// Takes the oldest hearing not yet taken that matches either the bare name or Object.Name:
// "AfterConnect" matches Remote's event, but "Night.AfterConnect" does not.
bool KitScript::takeHeard(const std::string& event) {
    for (auto& h : m_heard) {
        if (!h.taken && (h.name == event || h.object + "." + h.name == event)) {
            h.taken = true;
            // Overwrites $arg1 and the following variables. An $argN from an earlier hearing with
            // more arguments keeps its old value.
            for (std::size_t i = 0; i < h.values.size(); ++i) m_variables["arg" + std::to_string(i + 1)] = h.values[i];
            return true;
        }
    }
    return false;
}

bool KitScript::fail(const std::string& what, HRESULT hr) {
    ++m_failures;
    std::string description;
    ComPtr<IErrorInfo> info;
    // Only S_OK carries information; S_FALSE means there is none.
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        platform::com::Bstr text;
        if (SUCCEEDED(info->GetDescription(text.put()))) description = text.str();
    }
    char code[64];
    // Shows the whole HRESULT and its low 16 bits, so 0x80020006 prints as "0x80020006 (code 6)".
    std::snprintf(code, sizeof code, "0x%08X (code %u)", static_cast<unsigned>(hr), static_cast<unsigned>(hr) & 0xFFFFu);
    m_out << what << " failed " << code << (description.empty() ? "" : ": " + description) << std::endl;
    // Always false, so callers can return fail(...).
    return false;
}

bool KitScript::Run(const std::string& written) {
    // Kept values replace their $names, the longest names first.
    std::string line = written;
    // Reverse map order puts each name before any shorter name that is its prefix, so $arg10 is
    // replaced before $arg1 could take its first four letters.
    for (auto it = m_variables.rbegin(); it != m_variables.rend(); ++it) {
        const std::string name = "$" + it->first;
        // The search resumes after the inserted value, so a value that contains its own $name is
        // not replaced again.
        for (auto at = line.find(name); at != std::string::npos; at = line.find(name, at + it->second.size())) {
            line.replace(at, name.size(), it->second);
        }
    }
    const std::vector<std::string> words = splitWords(line);
    // Blank lines and lines whose first word starts with '#' succeed and do nothing.
    if (words.empty() || words[0].front() == '#') return true;
    const std::string& verb = words[0];
    if (verb == "get" && words.size() == 2) return get(words[1]);
    if (verb == "put" && words.size() == 3) return put(words[1], words[2]);
    if (verb == "call" && words.size() >= 2) return call(words[1], {words.begin() + 2, words.end()});
    if (verb == "wait" && (words.size() == 2 || words.size() == 3)) {
        // Without seconds a wait lasts 60; a word that is not a number gives 0, and then only the
        // queue is checked.
        return wait(words[1], words.size() == 3 ? std::atoi(words[2].c_str()) : 60);
    }
    if (verb == "sleep" && words.size() == 2) {
        sleep(std::atoi(words[1].c_str()));
        return true;
    }
    // An unknown verb or a wrong word count counts as a failure.
    ++m_failures;
    m_out << "not a command: " << line << std::endl;
    return false;
}

namespace {

// Walks the path to the object that holds its last name; `holder` owns it.
HRESULT walk(IDispatch* root, const std::vector<Segment>& segments, Variant& holder, IDispatch*& target) {
    // Each segment but the last is read as a property or method and must give a non-null object,
    // or the walk ends with DISP_E_TYPEMISMATCH. For a one-segment path, target stays the root and
    // holder stays empty.
    target = root;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        std::vector<Variant> args;
        for (const auto& a : segments[i].args) args.push_back(parseValue(a));
        Variant next;
        if (HRESULT hr = invokeName(target, segments[i].name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args, &next);
            FAILED(hr)) {
            return hr;
        }
        if (next.vt != VT_DISPATCH || next.pdispVal == nullptr) return DISP_E_TYPEMISMATCH;
        // Each step replaces holder, which keeps the current object while target points at it.
        holder = next;
        target = holder.pdispVal;
    }
    return S_OK;
}

}  // namespace

bool KitScript::get(const std::string& path) {
    const std::vector<Segment> segments = splitPath(path);
    if (segments.empty()) return fail(path, E_INVALIDARG);
    Variant holder;
    IDispatch* target = nullptr;
    if (HRESULT hr = walk(m_root.get(), segments, holder, target); FAILED(hr)) return fail(path, hr);
    std::vector<Variant> args;
    for (const auto& a : segments.back().args) args.push_back(parseValue(a));
    Variant value;
    // Both flags are given, so the last name may be a property or a method that takes arguments.
    if (HRESULT hr = invokeName(target, segments.back().name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args, &value);
        FAILED(hr)) {
        return fail(path, hr);
    }
    m_out << path << " = " << printValue(value) << std::endl;
    return true;
}

bool KitScript::put(const std::string& path, const std::string& word) {
    const std::vector<Segment> segments = splitPath(path);
    if (segments.empty()) return fail(path, E_INVALIDARG);
    Variant holder;
    IDispatch* target = nullptr;
    if (HRESULT hr = walk(m_root.get(), segments, holder, target); FAILED(hr)) return fail(path, hr);
    std::vector<Variant> args;
    for (const auto& a : segments.back().args) args.push_back(parseValue(a));
    // The value goes after the path's own arguments, as invokeName needs for a put.
    const Variant value = parseValue(word);
    args.push_back(value);
    if (HRESULT hr = invokeName(target, segments.back().name, DISPATCH_PROPERTYPUT, args, nullptr); FAILED(hr)) {
        return fail(path, hr);
    }
    m_out << path << " := " << printValue(value) << std::endl;
    return true;
}

bool KitScript::call(const std::string& path, const std::vector<std::string>& words) {
    const std::vector<Segment> segments = splitPath(path);
    if (segments.empty()) return fail(path, E_INVALIDARG);
    Variant holder;
    IDispatch* target = nullptr;
    if (HRESULT hr = walk(m_root.get(), segments, holder, target); FAILED(hr)) return fail(path, hr);
    std::vector<std::unique_ptr<OutSlot>> outs;
    std::vector<std::string> keepAs;
    std::vector<Variant> args;
    for (const auto& a : segments.back().args) args.push_back(parseValue(a));
    for (const auto& w : words) {
        // The kind is the text before the first colon: "@i4:n" gives the kind "@i4" and keeps the
        // value as $n, while a bare "@bool" keeps nothing.
        const std::string kind = w.substr(0, w.find(':'));
        if (kind == "@i2" || kind == "@i4" || kind == "@bool" || kind == "@text") {
            const VARTYPE type = kind == "@i2" ? VT_I2 : kind == "@bool" ? VT_BOOL : kind == "@text" ? VT_BSTR : VT_I4;
            outs.push_back(std::make_unique<OutSlot>(OutSlot{type}));
            keepAs.push_back(w.size() > kind.size() ? w.substr(kind.size() + 1) : std::string());
            args.push_back(outs.back()->ref());
        } else {
            args.push_back(parseValue(w));
        }
    }
    Variant result;
    if (HRESULT hr = invokeName(target, segments.back().name, DISPATCH_METHOD, args, &result); FAILED(hr)) {
        return fail(path, hr);
    }
    // A method that returns nothing is printed as "done".
    m_out << path << " -> " << (result.vt == VT_EMPTY ? std::string("done") : printValue(result)) << std::endl;
    for (std::size_t i = 0; i < outs.size(); ++i) {
        m_out << "  out " << i + 1 << " = " << outs[i]->print() << std::endl;
        // The kept value is the printed text, with no quotes for @text, so $n can be used in later
        // commands.
        if (!keepAs[i].empty()) m_variables[keepAs[i]] = outs[i]->print();
    }
    return true;
}

bool KitScript::pumpUntil(const std::function<bool()>& done, int ms) {
    // `done` may take what it looks for: it is asked until it says yes once.
    bool reached = false;
    auto check = [&] {
        if (!reached) reached = done();
        return reached;
    };
    // A hearing queued earlier satisfies `done` at once, without running the loop.
    if (check()) return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // The single-shot timer ends the loop at the time limit.
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The lambda refers to this frame's loop, so it is cleared before returning and Heard can
    // never call into a frame that has ended.
    m_onEvent = [&] {
        if (check()) loop.quit();
    };
    deadline.start(ms);
    // COM calls into the sinks, and so Heard, run inside this loop.
    loop.exec();
    m_onEvent = nullptr;
    return reached;
}

bool KitScript::wait(const std::string& event, int seconds) {
    // seconds becomes milliseconds: 5 gives 5000.
    if (pumpUntil([&] { return takeHeard(event); }, seconds * 1000)) {
        m_out << "waited " << event << std::endl;
        return true;
    }
    ++m_failures;
    m_out << "wait " << event << " timed out" << std::endl;
    return false;
}

void KitScript::sleep(int ms) {
    // `done` never says yes, so the whole time passes, and events are still printed and queued.
    pumpUntil([] { return false; }, ms);
}

}  // namespace kitclient
