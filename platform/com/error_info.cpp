/*
 * Keeps one error-object slot per thread. reportError builds an immutable ErrorInfo and stores it
 * with SetErrorInfo. GetErrorInfo later moves the slot's reference out to the caller and leaves
 * the slot empty. The slot always owns exactly one reference to its object, or holds null. Each
 * text getter returns a freshly allocated BSTR that the caller frees.
 */
#include "platform/com/error_info.h"

#include "platform/com/com_object.h"

#include <string>

namespace {

// Being thread_local, an error reported on one thread is never seen by GetErrorInfo on another.
// Null means there is no pending error.
thread_local IErrorInfo* t_errorInfo = nullptr;

// The error object a server leaves for its caller. Immutable after creation.
class ErrorInfo : public platform::com::ComObject<ErrorInfo, IErrorInfo> {
public:
    ErrorInfo(const GUID& guid, std::string source, std::string description, std::string helpFile,
              DWORD helpContext)
        : m_guid(guid),
          m_source(std::move(source)),
          m_description(std::move(description)),
          m_helpFile(std::move(helpFile)),
          m_helpContext(helpContext) {}

    HRESULT GetGUID(GUID* guid) override {
        if (!guid) return E_POINTER;
        *guid = m_guid;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return copyText(m_source, source); }
    HRESULT GetDescription(BSTR* description) override { return copyText(m_description, description); }
    HRESULT GetHelpFile(BSTR* helpFile) override { return copyText(m_helpFile, helpFile); }
    HRESULT GetHelpContext(DWORD* helpContext) override {
        if (!helpContext) return E_POINTER;
        *helpContext = m_helpContext;
        return S_OK;
    }

private:
    // An empty string still yields a zero-length BSTR here. Only a null result is reported as
    // E_OUTOFMEMORY.
    static HRESULT copyText(const std::string& text, BSTR* out) {
        if (!out) return E_POINTER;
        *out = SysAllocStringLen(text.data(), UINT(text.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    GUID m_guid;
    std::string m_source;
    std::string m_description;
    std::string m_helpFile;
    DWORD m_helpContext;
};

}  // namespace

HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info) {
    if (reserved != 0) {
        return E_INVALIDARG;
    }
    if (info) {
        // The new object gains its reference before the old one is released. Setting the object
        // that is already stored therefore cannot free it in between.
        info->AddRef();
    }
    if (IErrorInfo* old = t_errorInfo) {
        old->Release();
    }
    t_errorInfo = info;
    return S_OK;
}

HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info) {
    if (!info) {
        return E_POINTER;
    }
    *info = nullptr;
    if (reserved != 0) {
        return E_INVALIDARG;
    }
    if (!t_errorInfo) {
        return S_FALSE;
    }
    *info = t_errorInfo;  // the slot's reference passes to the caller
    // Emptying the slot makes a second GetErrorInfo return S_FALSE until the next report.
    t_errorInfo = nullptr;
    return S_OK;
}

namespace platform::com {

HRESULT reportError(HRESULT hr, const IID& iid, const char* source, const char* description) {
    return reportError(hr, iid, source, description, nullptr, 0);
}

HRESULT reportError(HRESULT hr, const IID& iid, const char* source, const char* description, const char* helpFile,
                    DWORD helpContext) {
    ComPtr<IErrorInfo> info;
    // Null text pointers become empty strings. The error GUID is the interface id given. If the
    // object cannot be made, the slot keeps whatever it held before.
    if (SUCCEEDED(ErrorInfo::createInstance(IErrorInfo::iid, info.putVoid(), iid, source ? source : "",
                                            description ? description : "", helpFile ? helpFile : "",
                                            helpContext))) {
        SetErrorInfo(0, info.get());
    }
    // hr is returned unchanged either way, so a failed report never changes the server's result.
    return hr;
}

}  // namespace platform::com
