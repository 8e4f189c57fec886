/*
 * Wraps the zocodec decoder interface that is loaded at run time. Each constructor works out a
 * library path and passes it to bind, which asks the platform loader for the interface at
 * kZoCodecApiVersion and keeps the module handle. Every decoding call first checks that an
 * interface was obtained and returns 0 if not. Otherwise it turns the library's nonzero result
 * into 1 and any exception into a traced 0. The destructor releases the interface before it frees
 * the module that holds the interface's code.
 */
#include "ranvic/zocodec_binding.h"

#include "common/lumo_deb.h"
#include "platform/dll_interface.h"

#include <string>

ZoCodecBinding::ZoCodecBinding() { bind("zocodec.dll"); }

ZoCodecBinding::ZoCodecBinding(const char* folder) {
    // A null folder becomes an empty string, so the path is just the separator followed by the
    // file name.
    const std::string file = std::string(folder != nullptr ? folder : "") + "\\zocodec.dll";
    bind(file.c_str());
}

void ZoCodecBinding::bind(const char* file) {
    char text[kDllErrorTextBytes] = {};
    // On failure the loader's error text goes into text, and the trace line below reports it.
    m_api = static_cast<IZoCodecApi*>(LoadDllInterface(file, &m_module, kZoCodecApiVersion, text));
    if (m_api == nullptr) {
        LUMO_TRACE(1, "CTMNExpand: %s %s", file, text);
    }
}

ZoCodecBinding::~ZoCodecBinding() {
    if (m_api != nullptr) {
        // The interface is released first, while its module is still loaded, and is then nulled so
        // no later call can reach it.
        m_api->Release();
        m_api = nullptr;
    }
    FreeDllInterface(&m_module);
}

int ZoCodecBinding::ExpandBuffer(const BYTE* picture, int length, BYTE* output) {
    if (m_api == nullptr) {
        return 0;
    }
    try {
        return m_api->Decode(picture, length, output) != 0 ? 1 : 0;
    } catch (...) {
        LUMO_TRACE(5, "ERROR:CTMNExpand::ExpandBuffer->Unknown Exception");
        return 0;
    }
}

int ZoCodecBinding::DecodeAndKeep(const BYTE* picture, int length) {
    if (m_api == nullptr) {
        return 0;
    }
    try {
        return m_api->DecodeAndKeep(picture, length) != 0 ? 1 : 0;
    } catch (...) {
        LUMO_TRACE(5, "ERROR:CTMNExpand::DecodeAndKeep->Unknown Exception");
        return 0;
    }
}

int ZoCodecBinding::ConvertKept(BYTE* output) {
    if (m_api == nullptr) {
        return 0;
    }
    try {
        return m_api->ConvertKept(output) != 0 ? 1 : 0;
    } catch (...) {
        LUMO_TRACE(5, "ERROR:CTMNExpand::ConvertKept->Unknown Exception");
        return 0;
    }
}

int ZoCodecBinding::ConvertKept32(BYTE* output, int stride) {
    if (m_api == nullptr) {
        return 0;
    }
    try {
        return m_api->ConvertKept32(output, stride) != 0 ? 1 : 0;
    } catch (...) {
        LUMO_TRACE(5, "ERROR:CTMNExpand::ConvertKept32->Unknown Exception");
        return 0;
    }
}

int ZoCodecBinding::SetFormat(int width, int height) {
    if (m_api == nullptr) {
        return 0;
    }
    // Only exactly 352 x 288 selects kZoCodecCif. Any other size, 176 x 144 or 704 x 576 alike,
    // selects kZoCodecQcif.
    return m_api->SetFormat(width == 352 && height == 288 ? kZoCodecCif : kZoCodecQcif);
}
