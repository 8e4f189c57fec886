#pragma once
// The adapter pages that are a grid: cameras, relays, alarm inputs, pre-alarm
// and post-alarm recording, and the relay matrix. Each shows the chosen
// adapter's part of the editor's record, one grid row per camera, relay or
// alarm input of the station (never more than the record holds), and writes
// a cell into the record as soon as the user leaves it changed.
//
// GUI thread only.

#include "ferrant/settings_page.h"
#include "platform/types.h"

class QCheckBox;
class QComboBox;

namespace ferrant {

class CSpreadSheet;

// The common part: the grid, its set-up and its edits.
class CGridPage : public CAdapterPage {
public:
    CGridPage(int dialogId, int gridId);
    CSpreadSheet* Grid() const { return m_grid; }
    void Reload() override;

protected:
    // The columns, rows and cells of the current adapter.
    virtual void setupColumns() = 0;
    virtual int rowCount() const = 0;
    virtual void fillRow(int row) = 0;
    // A cell the user changed (column and row from 1).
    virtual void cellChanged(int column, int row) = 0;
    bool haveAdapter() const;

    CSpreadSheet* m_grid;
};

class CAdapterCameraPage : public CGridPage {
public:
    static constexpr int kDialogId = 206, kGridId = 229;
    CAdapterCameraPage() : CGridPage(kDialogId, kGridId) {}

protected:
    void setupColumns() override;
    int rowCount() const override;
    void fillRow(int row) override;
    void cellChanged(int column, int row) override;
};

class CAdapterRelayPage : public CGridPage {
public:
    static constexpr int kDialogId = 209, kGridId = 230;
    CAdapterRelayPage() : CGridPage(kDialogId, kGridId) {}

protected:
    void setupColumns() override;
    int rowCount() const override;
    void fillRow(int row) override;
    void cellChanged(int column, int row) override;
};

class CAdapterAlarmsPage : public CGridPage {
public:
    static constexpr int kDialogId = 210, kGridId = 231;
    static constexpr int kPanicCheckId = 289, kPanicComboId = 286, kPanicLabelIds[2] = {291, 292};
    CAdapterAlarmsPage();
    void OnSetActive() override;
    void Store() override;
    void OnKillActive() override { Store(); }
    void Reload() override;

protected:
    void setupColumns() override;
    int rowCount() const override;
    void fillRow(int row) override;
    void cellChanged(int column, int row) override;

private:
    QCheckBox* m_panic;
    QComboBox* m_panicInput;
};

class CAdapterPreAlarmPage : public CGridPage {
public:
    static constexpr int kDialogId = 211, kGridId = 232;
    CAdapterPreAlarmPage() : CGridPage(kDialogId, kGridId) {}

protected:
    void setupColumns() override;
    int rowCount() const override;
    void fillRow(int row) override;
    void cellChanged(int column, int row) override;
};

class CAdapterPostAlarmPage : public CGridPage {
public:
    static constexpr int kDialogId = 212, kGridId = 233;
    CAdapterPostAlarmPage() : CGridPage(kDialogId, kGridId) {}

protected:
    void setupColumns() override;
    int rowCount() const override;
    void fillRow(int row) override;
    void cellChanged(int column, int row) override;
};

class CAdapterRelayMatrixPage : public CGridPage {
public:
    static constexpr int kDialogId = 214, kGridId = 236, kClearId = 237, kSetAllId = 238;
    // The matrix entries the page edits: the alarm inputs' and the five extra rows'.
    static constexpr int kExtraFirstEntry = 16;
    CAdapterRelayMatrixPage();
    // The matrix entry of grid row `row` (from 1); -1 past the record's entries.
    static int EntryOfRow(int row, int alarms);

protected:
    void setupColumns() override;
    int rowCount() const override;
    void fillRow(int row) override;
    void cellChanged(int column, int row) override;

private:
    void setAll(DWORD relays);
};

}  // namespace ferrant
