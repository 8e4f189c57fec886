#pragma once
// RecordObject: the part of a kit object whose properties are fields of one
// record the recorder keeps. A get reads the record (the object's indexes
// written into it first) and returns one field; a put reads it, changes the
// field and sends the whole record back. Nothing is cached across calls.
//
// Failures, each through the error object: the framework is gone
// (TESS_ERROR_FRAMEWORK), the object's mode check fails, no recorder is held
// (TESS_ERROR_MXMODE_NONE), a read is refused (TESS_ERROR_READ_PROPERTY, or the
// recorder's own code where the object says so), a write is refused (the
// recorder's code).

#include "tessaly/framework.h"
#include "tessaly/kit_object.h"
#include "tessaly/kit_records.h"

namespace tessaly {

template <class Record>
class RecordObject {
public:
    struct Access {
        WORD getCode;
        WORD setCode;
        const IID* iid;
        const char* source;
        // The code of a refused read: TESS_ERROR_READ_PROPERTY, or 0 to pass
        // the recorder's own.
        LONG refusedRead;
    };

    RecordObject(KitLinkPtr link, Access access) : m_link(std::move(link)), m_access(access) {}
    virtual ~RecordObject() = default;

protected:
    // Writes the object's indexes into a cleared record.
    virtual void prepare(Record& record) const = 0;
    // 0 when the recorder's mode allows the object's members, else the code.
    virtual LONG modeCheck(LONG mode) const {
        (void)mode;
        return 0;
    }

    CTessFramework* framework() const { return m_link ? m_link->framework : nullptr; }
    HRESULT fail(LONG code) const { return kitError(code, *m_access.iid, m_access.source); }
    // The checks every member makes before a request; S_OK to go on.
    HRESULT ready() const {
        CTessFramework* kit = framework();
        if (kit == nullptr) return fail(TESS_ERROR_FRAMEWORK);
        if (const LONG code = modeCheck(kit->CurrentMode()); code != 0) return fail(code);
        if (!kit->IsConnected()) return fail(TESS_ERROR_MXMODE_NONE);
        return S_OK;
    }
    // The object's requests: the recorder's answer, or TESS_ERROR_FRAMEWORK
    // once the framework is gone (a sink may let it go during an earlier
    // request of the same member).
    template <class R>
    LONG exchange(WORD code, R& record) {
        return kitRequest(m_link, TESS_ERROR_FRAMEWORK, code, &record, sizeof record, &record, sizeof record);
    }
    template <class R>
    LONG put(WORD code, const R& record) {
        return kitRequest(m_link, TESS_ERROR_FRAMEWORK, code, &record, sizeof record);
    }
    LONG ask(WORD code, void* answer = nullptr, std::size_t answerBytes = 0) {
        return kitRequest(m_link, TESS_ERROR_FRAMEWORK, code, nullptr, 0, answer, answerBytes);
    }
    // Sends a request of the object and reports its answer.
    template <class R>
    HRESULT send(WORD code, const R& record) {
        if (HRESULT hr = ready(); FAILED(hr)) return hr;
        return kitAnswer(put(code, record), *m_access.iid, m_access.source);
    }

    HRESULT read(Record& record) {
        if (HRESULT hr = ready(); FAILED(hr)) return hr;
        record = Record{};
        prepare(record);
        const LONG answer = exchange(m_access.getCode, record);
        if (answer == 0) return S_OK;
        if (answer == TESS_ERROR_MXMODE_NONE || m_access.refusedRead == 0) return fail(answer);
        return fail(m_access.refusedRead);
    }
    HRESULT write(Record& record) {
        prepare(record);
        return kitAnswer(put(m_access.setCode, record), *m_access.iid, m_access.source);
    }

    template <class T, class Field>
    HRESULT get(T* out, Field field) {
        if (out == nullptr) return E_POINTER;
        Record record;
        if (HRESULT hr = read(record); FAILED(hr)) return hr;
        *out = field(record);
        return S_OK;
    }
    // A text property: field gives the record's text.
    template <class Field>
    HRESULT getString(BSTR* out, Field field) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        Record record;
        if (HRESULT hr = read(record); FAILED(hr)) return hr;
        const std::string text = field(record);
        *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    template <class Mutate>
    HRESULT change(Mutate mutate) {
        Record record;
        if (HRESULT hr = read(record); FAILED(hr)) return hr;
        mutate(record);
        return write(record);
    }

    KitLinkPtr m_link;
    Access m_access;
};

}  // namespace tessaly
