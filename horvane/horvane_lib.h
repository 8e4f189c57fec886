#pragma once
// HorvaneLib: the weekly scheduler engine's class, interface, event interface,
// states and error codes, shared by the engine and its clients (the scheduler
// editor control).

#include "platform/com/oleauto.h"

// {B39E5482-BE98-41C7-B2C8-EE3F1C7A3CB2}
inline constexpr CLSID CLSID_ZoSchedEng = {0xB39E5482, 0xBE98, 0x41C7, {0xB2, 0xC8, 0xEE, 0x3F, 0x1C, 0x7A, 0x3C, 0xB2}};
// {5FBCB70A-4EE3-45A2-BE89-48BE2865BA42}
inline constexpr IID IID_IHorvane = {0x5FBCB70A, 0x4EE3, 0x45A2, {0xBE, 0x89, 0x48, 0xBE, 0x28, 0x65, 0xBA, 0x42}};
// {CDE8ED70-ED12-4421-AB2C-CE2E2E78D7DC}
inline constexpr IID DIID__IHorvaneEvents = {0xCDE8ED70, 0xED12, 0x4421, {0xAB, 0x2C, 0xCE, 0x2E, 0x2E, 0x78, 0xD7, 0xDC}};

enum SCHEDENG_STATE : LONG {
    SCHEDENG_STATE_STOPPED = 0,
    SCHEDENG_STATE_RUNNING = 1,
};

// A failing method returns 0x80040000 OR the code.
enum SCHEDENG_ERR : LONG {
    SCHEDENG_ERR_FIND_TASK = 1,
    SCHEDENG_ERR_FIND_OPERATION = 2,
    SCHEDENG_ERR_TASK_NOT_FOUNT = 3,
    SCHEDENG_ERR_TASK_LIST_OVERFLOW = 4,
    SCHEDENG_ERR_OPERATION_LIST_OVERFLOW = 5,
    SCHEDENG_ERR_FAILED_ALLOC_OPERATION_LIST = 6,
    SCHEDENG_ERR_FAILED_ALLOC_TASK_LIST = 7,
    SCHEDENG_ERR_INVALID_DAY_OF_WEEK = 8,
    SCHEDENG_ERR_INVALID_HOUR = 9,
    SCHEDENG_ERR_INVALID_MINUTES = 10,
    SCHEDENG_ERR_INVALID_SECONDS = 11,
    SCHEDENG_ERR_INVALID_STRING_PARAM = 12,
    SCHEDENG_ERR_NOT_IMPLEMENTED = 13,
    SCHEDENG_ERR_SOURCE_NOT_EXIST = 14,
    SCHEDENG_ERR_SOURCE_NOT_DEFINED = 15,
    SCHEDENG_ERR_INVALID_SOURCE_VALUE = 16,
    SCHEDENG_ERR_NO_DATA_SAVED = 17,
    SCHEDENG_ERR_NO_FIND_FIRST_OPERATION_CALL = 18,
    SCHEDENG_ERR_NO_FIND_FIRST_TASK_CALL = 19,
};

// The HRESULT of an engine error code.
constexpr HRESULT schedEngError(int code) { return hresult(0x80040000u | unsigned(code)); }

// Dispatch ids of IHorvane, in slot order.
enum : DISPID {
    DISPID_Horvane_Start = 1,
    DISPID_Horvane_Stop,
    DISPID_Horvane_OpenSource,
    DISPID_Horvane_AddTask,
    DISPID_Horvane_RemoveTask,
    DISPID_Horvane_FindFirstOperation,
    DISPID_Horvane_FindNextOperation,
    DISPID_Horvane_FindCloseOperation,
    DISPID_Horvane_FindFirstTask,
    DISPID_Horvane_FindNextTask,
    DISPID_Horvane_FindCloseTask,
    DISPID_Horvane_SaveAs,
    DISPID_Horvane_Save,
    DISPID_Horvane_CloseSource,
    DISPID_Horvane_GetLastErr,
    DISPID_Horvane_State,
};
// The one event of _IHorvaneEvents: TaskTime(long TaskID, long lParam, BSTR bstrParam).
inline constexpr DISPID DISPID_Horvane_TaskTime = 1;

// The engine's event interface, for the sinks of its clients.
struct _IHorvaneEvents : IDispatch {
    static constexpr IID iid = DIID__IHorvaneEvents;
    using Base = IDispatch;

protected:
    ~_IHorvaneEvents() = default;
};

// The weekly scheduler engine (Horvane.ZoSchedEng). Days are 1 Sunday to 7
// Saturday. Texts handed out are new BSTRs that the caller frees.
struct IHorvane : IDispatch {
    static constexpr IID iid = IID_IHorvane;
    using Base = IDispatch;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT OpenSource(BSTR bstrSource) = 0;
    virtual HRESULT AddTask(LONG OperationID, LONG day, LONG hour, LONG minute, LONG second, LONG lParam,
                            BSTR bstrParam, LONG* pTaskID) = 0;
    virtual HRESULT RemoveTask(LONG day, LONG nTaskID) = 0;
    virtual HRESULT FindFirstOperation(LONG* pOperationID, BSTR* bstrDesc) = 0;
    virtual HRESULT FindNextOperation(LONG* pOperationID, BSTR* bstrDesc) = 0;
    virtual HRESULT FindCloseOperation() = 0;
    virtual HRESULT FindFirstTask(LONG day, LONG* pOperationID, LONG* pHour, LONG* pMinute, LONG* pSecond,
                                  LONG* plParam, BSTR* pBstrParam, LONG* pTaskID) = 0;
    virtual HRESULT FindNextTask(LONG day, LONG* pOperationID, LONG* pHour, LONG* pMinute, LONG* pSecond,
                                 LONG* plParam, BSTR* pBstrParam, LONG* pTaskID) = 0;
    virtual HRESULT FindCloseTask(LONG day) = 0;
    virtual HRESULT SaveAs(BSTR bstrSource) = 0;
    virtual HRESULT Save() = 0;
    virtual HRESULT CloseSource() = 0;
    virtual HRESULT GetLastErr(LONG* pErr) = 0;
    virtual HRESULT get_State(LONG* pState) = 0;

protected:
    ~IHorvane() = default;
};
