/*
 * Keeps the tree in one flat vector of entries indexed by node id, with slot 0 as the invisible
 * root; each entry stores its parent, its row among its siblings and its children's ids, and every
 * Qt index carries the id as its internal id. Reset and Clear rebuild the vector inside a model
 * reset. RemoveNode and ReplaceEvents only mark removed entries dead, so ids never shift before
 * the next Reset. The event count, tab kind and expand flag sit beside the entries for the window
 * to read.
 */
#include "tavicore/explorer_tree_model.h"

#include <strings.h>

// Slot 0 must exist before any add, because add appends to the parent's children and parent 0
// means the root.
CExplorerTreeModel::CExplorerTreeModel() { m_entries.resize(1); }

CExplorerTreeModel::~CExplorerTreeModel() = default;

bool CExplorerTreeModel::valid(NodeId id) const {
    // An id is valid only if it names a slot past the root whose entry was not killed; dead
    // entries stay in the vector.
    return id > 0 && std::size_t(id) < m_entries.size() && m_entries[std::size_t(id)].alive;
}

CExplorerTreeModel::NodeId CExplorerTreeModel::add(NodeId parent, ExpTreeNode node) {
    // The new id is the slot about to be taken, so ids grow in insertion order: the first station
    // after a Reset gets id 1.
    const NodeId id = NodeId(m_entries.size());
    Entry& entry = m_entries.emplace_back();
    entry.node = std::move(node);
    entry.parent = parent;
    // The parent's children are looked up after emplace_back, because growing m_entries would
    // invalidate a reference taken before it; the row is the sibling count before the push.
    std::vector<NodeId>& siblings = m_entries[std::size_t(parent)].children;
    entry.row = int(siblings.size());
    siblings.push_back(id);
    return id;
}

void CExplorerTreeModel::addEvents(NodeId camera, const std::vector<tagEventHeader>& events) {
    // The numbers are copied out first, since each add below can grow m_entries and leave the
    // owner reference dangling.
    const ExpTreeNode& owner = m_entries[std::size_t(camera)].node;
    const WORD adapter = owner.adapter;
    const WORD cameraNumber = owner.camera;
    for (const tagEventHeader& header : events) {
        ExpTreeNode node;
        node.type = EXP_NODE_EVENT;
        node.adapter = adapter;
        node.camera = cameraNumber;
        node.eventNumber = header.dwEventNumber;
        node.header = header;
        add(camera, std::move(node));
    }
    m_events += events.size();
}

void CExplorerTreeModel::Reset(const ExplorerSnapshot& snapshot) {
    beginResetModel();
    m_entries.clear();
    m_entries.resize(1);
    // One slot per event plus room for stations, adapters and cameras keeps the build from
    // reallocating over and over; the vector still grows if those nodes need more than 64 slots.
    m_entries.reserve(snapshot.eventCount + 64);
    m_events = 0;
    m_kind = snapshot.kind;
    m_expanded = snapshot.expanded;
    for (const ExpStationItem& station : snapshot.stations) {
        ExpTreeNode s;
        s.type = EXP_NODE_STATION;
        s.station = station.id;
        s.label = station.label;
        const NodeId sid = add(0, std::move(s));
        // The connected flag lives on the entry, not the node, and data turns it into the bold
        // font and the phone image.
        m_entries[std::size_t(sid)].connected = station.connected;
        for (const ExpAdapterItem& adapter : station.adapters) {
            ExpTreeNode a;
            a.type = EXP_NODE_ADAPTER;
            a.adapter = adapter.adapter;
            a.station = station.id;
            a.label = adapter.label;
            const NodeId aid = add(sid, std::move(a));
            for (const ExpCameraItem& camera : adapter.cameras) {
                ExpTreeNode c;
                c.type = camera.quad ? EXP_NODE_QUAD : EXP_NODE_CAMERA;
                c.adapter = camera.adapter;
                c.camera = camera.camera;
                c.quadNumber = camera.quadNumber;
                c.station = station.id;
                c.label = camera.label;
                const NodeId cid = add(aid, std::move(c));
                m_entries[std::size_t(cid)].diskCount = camera.diskCount;
                addEvents(cid, camera.events);
            }
        }
    }
    endResetModel();
}

void CExplorerTreeModel::Clear() {
    beginResetModel();
    m_entries.clear();
    m_entries.resize(1);
    m_events = 0;
    endResetModel();
}

// Marks the entry and its whole subtree dead and lowers the event count once for each event among
// them. The entries stay in the vector so that other ids keep pointing at the same nodes. It does
// not unlink the entry from its parent; the callers do that.
void CExplorerTreeModel::kill(NodeId id) {
    Entry& entry = m_entries[std::size_t(id)];
    entry.alive = false;
    if (entry.node.type == EXP_NODE_EVENT && m_events > 0) {
        --m_events;
    }
    for (NodeId child : entry.children) kill(child);
    entry.children.clear();
}

void CExplorerTreeModel::RemoveNode(NodeId id) {
    if (!valid(id)) {
        return;
    }
    const NodeId parent = m_entries[std::size_t(id)].parent;
    const int row = m_entries[std::size_t(id)].row;
    // The removal is signalled with the row taken before erasing. The siblings after it move down
    // one and get their rows renumbered so IndexOf stays right: removing row 1 of rows 0 to 3
    // turns the old rows 2 and 3 into 1 and 2.
    beginRemoveRows(IndexOf(parent), row, row);
    std::vector<NodeId>& siblings = m_entries[std::size_t(parent)].children;
    siblings.erase(siblings.begin() + row);
    for (std::size_t r = std::size_t(row); r < siblings.size(); ++r) {
        m_entries[std::size_t(siblings[r])].row = int(r);
    }
    kill(id);
    endRemoveRows();
}

void CExplorerTreeModel::ReplaceEvents(NodeId camera, const std::vector<tagEventHeader>& events, DWORD diskCount) {
    if (!valid(camera)) {
        return;
    }
    const QModelIndex parent = IndexOf(camera);
    // The children are copied so the camera's list can be emptied inside the removal notice while
    // the copy is killed. Removal and insertion are each signalled only when their side is
    // non-empty, since an empty range would give a last row below the first.
    std::vector<NodeId> old = m_entries[std::size_t(camera)].children;
    if (!old.empty()) {
        beginRemoveRows(parent, 0, int(old.size()) - 1);
        m_entries[std::size_t(camera)].children.clear();
        for (NodeId child : old) kill(child);
        endRemoveRows();
    }
    // The disk count is replaced even when no events are left to insert.
    m_entries[std::size_t(camera)].diskCount = diskCount;
    if (!events.empty()) {
        beginInsertRows(parent, 0, int(events.size()) - 1);
        addEvents(camera, events);
        endInsertRows();
    }
}

const ExpTreeNode* CExplorerTreeModel::Node(NodeId id) const {
    return valid(id) ? &m_entries[std::size_t(id)].node : nullptr;
}

ExpTreeNode* CExplorerTreeModel::MutableNode(NodeId id) { return valid(id) ? &m_entries[std::size_t(id)].node : nullptr; }

CExplorerTreeModel::NodeId CExplorerTreeModel::ParentOf(NodeId id) const {
    return valid(id) ? m_entries[std::size_t(id)].parent : 0;
}

const std::vector<CExplorerTreeModel::NodeId>& CExplorerTreeModel::ChildrenOf(NodeId id) const {
    static const std::vector<NodeId> none;
    // Id 0 never passes valid(), so the root's children are answered directly; an unknown id gets
    // a static empty vector rather than a reference into a dead slot.
    if (id == 0) return m_entries[0].children;
    return valid(id) ? m_entries[std::size_t(id)].children : none;
}

std::string CExplorerTreeModel::StationOf(NodeId id) const {
    // Walks up through parents until it reaches a station item; reaching the root or a dead entry
    // ends with an empty text.
    while (valid(id) && m_entries[std::size_t(id)].node.type != EXP_NODE_STATION) {
        id = m_entries[std::size_t(id)].parent;
    }
    return valid(id) ? m_entries[std::size_t(id)].node.station : std::string();
}

std::string CExplorerTreeModel::TextOf(NodeId id) const {
    const ExpTreeNode* node = Node(id);
    if (node == nullptr) return {};
    switch (node->type) {
    case EXP_NODE_EVENT: return ExpEventLabel(node->header);
    // A quad item is named from m_quadText and its number, for example "Quad 2"; adapters and
    // cameras without a label are numbered from 1, so adapter 0 shows as "Adapter 1".
    case EXP_NODE_QUAD: return m_quadText + " " + std::to_string(node->quadNumber);
    case EXP_NODE_ADAPTER:
        return node->label.empty() ? "Adapter " + std::to_string(node->adapter + 1) : node->label;
    case EXP_NODE_CAMERA:
        return node->label.empty() ? "Camera " + std::to_string(node->camera + 1) : node->label;
    default: return node->label;
    }
}

DWORD CExplorerTreeModel::DiskCountOf(NodeId camera) const {
    return valid(camera) ? m_entries[std::size_t(camera)].diskCount : 0;
}

CExplorerTreeModel::NodeId CExplorerTreeModel::FindCamera(const std::string& station, WORD adapter,
                                                          WORD camera) const {
    // Only live items are searched, because RemoveNode unlinks ids from their parents' lists; the
    // first camera or quad item with matching numbers wins.
    for (NodeId s : m_entries[0].children) {
        if (m_entries[std::size_t(s)].node.station != station) continue;
        for (NodeId a : m_entries[std::size_t(s)].children) {
            for (NodeId c : m_entries[std::size_t(a)].children) {
                const ExpTreeNode& node = m_entries[std::size_t(c)].node;
                if ((node.type == EXP_NODE_CAMERA || node.type == EXP_NODE_QUAD) && node.adapter == adapter &&
                    node.camera == camera) {
                    return c;
                }
            }
        }
    }
    return 0;
}

CExplorerTreeModel::NodeId CExplorerTreeModel::RootItem() const {
    return m_entries[0].children.empty() ? 0 : m_entries[0].children.front();
}

CExplorerTreeModel::NodeId CExplorerTreeModel::NodeOf(const QModelIndex& index) const {
    // An index from another model, or one whose entry is dead, maps to 0, which every caller here
    // treats as no item.
    if (!index.isValid() || index.model() != this) return 0;
    const NodeId id = NodeId(index.internalId());
    return valid(id) ? id : 0;
}

QModelIndex CExplorerTreeModel::IndexOf(NodeId id) const {
    return valid(id) ? createIndex(m_entries[std::size_t(id)].row, 0, quintptr(id)) : QModelIndex();
}

QModelIndex CExplorerTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    // An invalid parent stands for the root, but a valid parent that no longer resolves yields no
    // index instead of falling back to the root.
    const NodeId p = parent.isValid() ? NodeOf(parent) : 0;
    if (parent.isValid() && p == 0) return {};
    const std::vector<NodeId>& children = m_entries[std::size_t(p)].children;
    return std::size_t(row) < children.size() ? createIndex(row, 0, quintptr(children[std::size_t(row)])) : QModelIndex();
}

QModelIndex CExplorerTreeModel::parent(const QModelIndex& child) const {
    const NodeId id = NodeOf(child);
    // For a station the parent id is 0, and IndexOf(0) gives an invalid index, which Qt reads as
    // the root.
    return id == 0 ? QModelIndex() : IndexOf(m_entries[std::size_t(id)].parent);
}

int CExplorerTreeModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children, so an index in any other column answers none.
    if (parent.column() > 0) return 0;
    if (!parent.isValid()) return int(m_entries[0].children.size());
    const NodeId id = NodeOf(parent);
    return id == 0 ? 0 : int(m_entries[std::size_t(id)].children.size());
}

int CExplorerTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant CExplorerTreeModel::data(const QModelIndex& index, int role) const {
    const NodeId id = NodeOf(index);
    if (id == 0) return {};
    const Entry& entry = m_entries[std::size_t(id)];
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(TextOf(id));
    case kNodeRole: return id;
    case kBoldRole:
        // Bold marks the connected station and events from a remote list; every other item is
        // drawn plain.
        return entry.node.type == EXP_NODE_STATION ? entry.connected
               : entry.node.type == EXP_NODE_EVENT ? ExpIsRemoteEvent(entry.node.header)
                                                   : false;
    case kImageRole:
        switch (entry.node.type) {
        case EXP_NODE_STATION: return entry.connected ? EXP_IMAGE_PHONE : EXP_IMAGE_STATION;
        case EXP_NODE_ADAPTER: return EXP_IMAGE_ADAPTER;
        case EXP_NODE_CAMERA: return EXP_IMAGE_CAMERA;
        case EXP_NODE_QUAD: return EXP_IMAGE_IQ_CAMERA;
        default: return EXP_IMAGE_EVENT;
        }
    default: return {};
    }
}

Qt::ItemFlags CExplorerTreeModel::flags(const QModelIndex& index) const {
    const NodeId id = NodeOf(index);
    if (id == 0) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only event items can be dragged.
    if (m_entries[std::size_t(id)].node.type == EXP_NODE_EVENT) f |= Qt::ItemIsDragEnabled;
    return f;
}
