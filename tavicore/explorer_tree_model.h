#pragma once
// CExplorerTreeModel: the event explorer's tree (station, adapter, camera or
// quad view, event) as a Qt item model over one tab's built tree. Every item
// carries its ExpTreeNode under a node id that stays the same until the next
// Reset, whatever else is removed; the view asks only for what it shows, so a
// tab of a hundred thousand events is taken in one pass and shown at once.
//
// Beside the text, items answer kImageRole (the tree image, ExpImage) and
// kBoldRole (the connected station, remote events); the window's delegate turns
// them into an icon and a bold font.
//
// Threads: the window's thread only. Nothing throws; unknown node ids are ignored.

#include "tavicore/explorer_tree.h"
#include "tavicore/tavicore_api.h"

#include <QAbstractItemModel>
#include <string>
#include <vector>

class TAVICORE_API CExplorerTreeModel : public QAbstractItemModel {
public:
    using NodeId = int;  // 0: none (the invisible root)
    static constexpr int kImageRole = Qt::UserRole + 1;
    static constexpr int kBoldRole = Qt::UserRole + 2;
    static constexpr int kNodeRole = Qt::UserRole + 3;

    CExplorerTreeModel();
    ~CExplorerTreeModel() override;

    // The text of a quad item: "<text> <n>".
    void SetQuadText(const std::string& text) { m_quadText = text; }
    // Replaces the whole tree (every node id changes).
    void Reset(const ExplorerSnapshot& snapshot);
    void Clear();
    // Removes the item and everything under it.
    void RemoveNode(NodeId id);
    // Replaces a camera's events.
    void ReplaceEvents(NodeId camera, const std::vector<tagEventHeader>& events, DWORD diskCount);

    const ExpTreeNode* Node(NodeId id) const;
    ExpTreeNode* MutableNode(NodeId id);
    NodeId ParentOf(NodeId id) const;
    const std::vector<NodeId>& ChildrenOf(NodeId id) const;
    // The identifier of the station the item belongs to.
    std::string StationOf(NodeId id) const;
    // The item's text as the tree shows it.
    std::string TextOf(NodeId id) const;
    // Headers of the camera's stored events (filtered out ones included).
    DWORD DiskCountOf(NodeId camera) const;
    // The camera (or quad) item of the station, adapter and camera; 0 when none.
    NodeId FindCamera(const std::string& station, WORD adapter, WORD camera) const;
    // The first station item; 0 when the tree is empty.
    NodeId RootItem() const;
    NodeId NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(NodeId id) const;
    std::size_t EventCount() const { return m_events; }
    DWORD Kind() const { return m_kind; }
    bool StartsExpanded() const { return m_expanded; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Entry {
        ExpTreeNode node;
        NodeId parent = 0;
        int row = 0;
        bool alive = true;
        bool connected = false;
        DWORD diskCount = 0;
        std::vector<NodeId> children;
    };
    NodeId add(NodeId parent, ExpTreeNode node);
    void addEvents(NodeId camera, const std::vector<tagEventHeader>& events);
    bool valid(NodeId id) const;
    void kill(NodeId id);

    std::vector<Entry> m_entries;  // [0]: the invisible root
    std::string m_quadText = "Quad";
    std::size_t m_events = 0;
    DWORD m_kind = 1;
    bool m_expanded = false;
};
