#pragma once
// ReploLib: the playback server's classes, interfaces, events, enumerations
// and result codes, shared by the server and its clients (the AVI exporter
// program, the stream player tool).
//
// The client window an engine paints into is a message window of the
// client's process: each picture to paint comes to it as WM_REPLO_PAINT with
// the picture (a BITMAPINFOHEADER and its 24-bit bottom-up rows) as the
// message's own std::vector<BYTE> (platform::TakePostedData).

#include "platform/com/oleauto.h"
#include "platform/types.h"

// {6E1B3F40-2C7D-4A95-8E26-9D04B7C1A3F5}
inline constexpr CLSID CLSID_ZoTrg = {0x6E1B3F40, 0x2C7D, 0x4A95, {0x8E, 0x26, 0x9D, 0x04, 0xB7, 0xC1, 0xA3, 0xF5}};
// {A47C0D12-9B3E-4F61-B5A8-3E7D2C9F0164}
inline constexpr IID IID_IZoFrameEng = {0xA47C0D12, 0x9B3E, 0x4F61, {0xB5, 0xA8, 0x3E, 0x7D, 0x2C, 0x9F, 0x01, 0x64}};
// {D83F2A65-4E1C-4B07-9A3D-6C25E8F1B470}
inline constexpr IID DIID__IZoFrameEngEvents = {0xD83F2A65, 0x4E1C, 0x4B07, {0x9A, 0x3D, 0x6C, 0x25, 0xE8, 0xF1, 0xB4, 0x70}};
// {2F9D6C81-7A4B-4E23-B1C6-58E0D3A7F952}
inline constexpr CLSID CLSID_ZOH263Ptp = {0x2F9D6C81, 0x7A4B, 0x4E23, {0xB1, 0xC6, 0x58, 0xE0, 0xD3, 0xA7, 0xF9, 0x52}};
// {91E4B7D3-5C2A-4F86-A0B9-1D6E3C8F2A47}
inline constexpr IID IID_IZoStrmEng = {0x91E4B7D3, 0x5C2A, 0x4F86, {0xA0, 0xB9, 0x1D, 0x6E, 0x3C, 0x8F, 0x2A, 0x47}};
// {4C7A1E95-3B8D-4D20-8F64-A2E9B5C7D013}
inline constexpr IID DIID__IZoStrmEngEvents = {0x4C7A1E95, 0x3B8D, 0x4D20, {0x8F, 0x64, 0xA2, 0xE9, 0xB5, 0xC7, 0xD0, 0x13}};

inline constexpr UINT WM_REPLO_PAINT = 0x8070;

enum ZO_PLAYENG_FRM_MODE : LONG {
    ZO_PLAYENG_FRM_MODE_AUTO_DETECT = 0,
    ZO_PLAYENG_FRM_MODE_CYCLIC,
    ZO_PLAYENG_FRM_MODE_LINEAR,
};
enum ZO_PLAYENG_FRM_INF : LONG {
    ZO_PLAYENG_FRM_INF_TIME = 1,
    ZO_PLAYENG_FRM_INF_IDX = 2,
    ZO_PLAYENG_FRM_INF_TRIGGER = 3,
};
enum ZO_PLAYENG_FRM_TYPE : LONG {
    ZO_PLAYENG_FRM_TYPE_VIDEO = 1,
    ZO_PLAYENG_FRM_TYPE_AUDIO,
    ZO_PLAYENG_FRM_TYPE_TRIGGER,
    ZO_PLAYENG_FRM_TYPE_NO_VIDEO,
};
enum ZO_PLAYENG_FRM_SEEK : LONG {
    ZO_PLAYENG_FRM_SEEK_FIRST = 1,
    ZO_PLAYENG_FRM_SEEK_LAST = 2,
    ZO_PLAYENG_FRM_SEEK_NEXT = 3,
    ZO_PLAYENG_FRM_SEEK_PREV = 4,
    ZO_PLAYENG_FRM_SEEK_INDEX = 5,
    ZO_PLAYENG_FRM_SEEK_TRIGGER = 6,
};
enum ZO_PLAYENG_PLAY_SPEED : LONG {
    ZO_PLAYENG_PLAY_SPEED_AUTO = 0,
    ZO_PLAYENG_PLAY_SPEED_MAX,
    ZO_PLAYENG_PLAY_SPEED_MAN,
    ZO_PLAYENG_PLAY_SPEED_X2,
    ZO_PLAYENG_PLAY_SPEED_X4,
    ZO_PLAYENG_PLAY_SPEED_X8,
    ZO_PLAYENG_PLAY_SPEED_X16,
    ZO_PLAYENG_PLAY_SPEED_1_2,
    ZO_PLAYENG_PLAY_SPEED_1_4,
    ZO_PLAYENG_PLAY_SPEED_1_8,
    ZO_PLAYENG_PLAY_SPEED_1_6,
};
enum ZO_PLAYENG_EVT_INF : LONG {
    ZO_PLAYENG_EVT_INF_START_TIME = 0,
    ZO_PLAYENG_EVT_INF_FINISH_TIME,
    ZO_PLAYENG_EVT_INF_FRMS_NUM,  // a: the frames the event counts; b: those it really holds in order
    ZO_PLAYENG_EVT_INF_ADAPTER,
    ZO_PLAYENG_EVT_INF_CAMERA,
    ZO_PLAYENG_EVT_INF_FRM_WIDTH_HEIGHT,
};
enum ZO_PLAYENG_EXP : LONG {
    ZO_PLAYENG_EXP_AVI_RGB = 0,
    ZO_PLAYENG_EXP_AVI_MJPEG,
    ZO_PLAYENG_EXP_IMG_JPEG,
};
enum ZO_PLAYENG_STRM_MODE : LONG {
    ZO_PLAYENG_STRM_MODE_AUTO_DETECT = 0,
    ZO_PLAYENG_STRM_MODE_CLIENT = 1,
    ZO_PLAYENG_STRM_MODE_SERVER = 2,
};
enum ZO_STRMENG_STATE_TYPE : LONG {
    ZO_STRMENG_STATE_TYPE_STRM = 0,
    ZO_STRMENG_STATE_TYPE_PLAYER = 1,
    ZO_STRMENG_STATE_TYPE_LAST = 2,
};
enum ZO_STRMENG_STATE : LONG {
    ZO_STRMENG_STATE_CLOSED = 1,
    ZO_STRMENG_STATE_PLAYING = 2,
    ZO_STRMENG_STATE_BUFFERING = 3,
    ZO_STRMENG_STATE_PLAY_STOPED = 4,
    ZO_STRMENG_STATE_CONNECTED = 5,
    ZO_STRMENG_STATE_CONNECTING = 6,
    ZO_STRMENG_STATE_DISCONNECTED = 7,
    ZO_STRMENG_STATE_WAIT_FOR_DATA = 8,
};

// Result codes: a failing method returns 0x80040000 OR the code.
enum ZO_PLAYENG_ERR : LONG {
    ZO_PLAYENG_ERR_NOT_SUPPORTED = 1,
    ZO_PLAYENG_ERR_OPEN_FILE = 2,
    ZO_PLAYENG_ERR_DECODER = 3,
    ZO_PLAYENG_ERR_NO_IMAGE_BUFFER = 4,
    ZO_PLAYENG_ERR_GET_IMAGE_NO_BUFFER = 5,
    ZO_PLAYENG_ERR_PLAY = 6,
    ZO_PLAYENG_ERR_STOP = 7,
    ZO_PLAYENG_ERR_ARGUMENT = 9,
    ZO_PLAYENG_ERR_BMP_FILE = 10,
    ZO_PLAYENG_ERR_EVENT_HEADER = 11,
    ZO_PLAYENG_ERR_EVENT_TYPE = 12,
    ZO_PLAYENG_ERR_SNAPSHOT_HEADER = 13,
    ZO_PLAYENG_ERR_SNAPSHOT_DATA = 14,
    ZO_PLAYENG_ERR_DECODE = 15,
    ZO_PLAYENG_ERR_NETWORK = 16,
    ZO_PLAYENG_ERR_STREAM_STATE = 17,
    ZO_PLAYENG_ERR_BUFFER_SMALL = 18,
    ZO_PLAYENG_ERR_SEEK = 19,
    ZO_PLAYENG_ERR_AVI_OPEN = 20,
    ZO_PLAYENG_ERR_AVI_WRITE = 21,
    ZO_PLAYENG_ERR_ENCODER = 23,
    ZO_PLAYENG_ERR_ENCODE = 24,
    ZO_PLAYENG_ERR_NO_TRIGGER = 25,
    ZO_PLAYENG_ERR_NOT_READY = 26,
    ZO_PLAYENG_ERR_JPEG_FILE = 27,
};

constexpr HRESULT ReploError(LONG code) { return hresult(0x80040000u | unsigned(code)); }
// The code of a result (its low 16 bits), 0 for success.
constexpr LONG ReploCode(HRESULT hr) { return hr < 0 ? LONG(unsigned(hr) & 0xFFFF) : 0; }

// The engine's image buffer: a bitmap info header and room for the rows.
inline constexpr DWORD kReploImageCapacity = 3146752;

// Dispatch ids of IZoFrameEng, in slot order; the event's.
enum : DISPID {
    DISPID_ZoFrameEng_Open = 1,
    DISPID_ZoFrameEng_Close,
    DISPID_ZoFrameEng_GetFrameInfo,
    DISPID_ZoFrameEng_Play,
    DISPID_ZoFrameEng_Stop,
    DISPID_ZoFrameEng_SeekToFrame,
    DISPID_ZoFrameEng_Display,
    DISPID_ZoFrameEng_SetPlaySpeed,
    DISPID_ZoFrameEng_GetPlaySpeed,
    DISPID_ZoFrameEng_GetEventInfo,
    DISPID_ZoFrameEng_Pause,
    DISPID_ZoFrameEng_GetImage,
    DISPID_ZoFrameEng_Export,
    DISPID_ZoFrameEngEvents_FrameChanged = 1,
};

// Dispatch ids of IZoStrmEng, in slot order.
enum : DISPID {
    DISPID_ZoStrmEng_Open = 1,
    DISPID_ZoStrmEng_Close,
    DISPID_ZoStrmEng_Play,
    DISPID_ZoStrmEng_Stop,
    DISPID_ZoStrmEng_Pause,
    DISPID_ZoStrmEng_GetState,
    DISPID_ZoStrmEng_Refresh,
    DISPID_ZoStrmEng_GetImage,
};

struct IZoFrameEng : IDispatch {
    static constexpr IID iid = IID_IZoFrameEng;
    using Base = IDispatch;
    virtual HRESULT Open(LONG window, BSTR path, LONG mode) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetFrameInfo(LONG kind, LONG* a, LONG* b) = 0;
    virtual HRESULT Play() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT SeekToFrame(LONG type, LONG seek, LONG value) = 0;
    virtual HRESULT Display() = 0;
    virtual HRESULT SetPlaySpeed(LONG speed, LONG framesPerSecond) = 0;
    virtual HRESULT GetPlaySpeed(LONG* framesPerSecond) = 0;
    virtual HRESULT GetEventInfo(LONG kind, LONG* a, LONG* b) = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT GetImage(BYTE* buffer, LONG size, BSTR path) = 0;
    virtual HRESULT Export(LONG format, BSTR path, LONG count) = 0;

protected:
    ~IZoFrameEng() = default;
};

// The frame engine's event interface, as a sink implements it:
// FrameChanged(LONG type, LONG index, LONG lowTime, LONG highTime), dispatch id 1.
struct _IZoFrameEngEvents : IDispatch {
    static constexpr IID iid = DIID__IZoFrameEngEvents;
    using Base = IDispatch;

protected:
    ~_IZoFrameEngEvents() = default;
};

struct IZoStrmEng : IDispatch {
    static constexpr IID iid = IID_IZoStrmEng;
    using Base = IDispatch;
    virtual HRESULT Open(LONG window, BSTR source, LONG mode) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT Play() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT GetState(LONG type, LONG* state) = 0;
    virtual HRESULT Refresh(LONG ignored) = 0;
    virtual HRESULT GetImage(BYTE* buffer, LONG size, BSTR path) = 0;

protected:
    ~IZoStrmEng() = default;
};
