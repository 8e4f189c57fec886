#include "trennick/book/book_merge.h"

#include "common/ansi_text.h"
#include "common/lumo_deb.h"
#include "trennick/book/addr_book_file.h"

#include <algorithm>
#include <memory>
#include <set>

namespace trennick {

namespace {

class ChangesOfAnotherWriter {
public:
    ChangesOfAnotherWriter(CAddrBookFile& mine, const CAddrBookFile& read, const CAddrBookFile& now)
        : m_mine(mine), m_read(read), m_now(now) {}

    TakenChanges take() {
        takeRenamedGroups();
        takeAddedGroups();
        takeFiledAndChangedSites();
        dropDeletedSites();
        dropDeletedGroups();
        return m_taken;
    }

private:
    // What a group of the file as read is in the file now: the group of the
    // same name, or the one it was renamed to (a name the file did not hold,
    // over one of its sites); null when it was deleted.
    const AddrBookGroup* nowOf(const AddrBookGroup& wasGroup) const {
        if (const AddrBookGroup* same = m_now.FindGroup(wasGroup.name)) return same;
        for (const auto& site : wasGroup.entries) {
            const AddrBookGroup* holder = m_now.GroupOf(m_now.FindEntry(site->Name()));
            if (holder != nullptr && m_read.FindGroup(holder->name) == nullptr) return holder;
        }
        return nullptr;
    }

    // The group here that was read under `readName`, neither renamed nor
    // deleted here; null when there is none.
    AddrBookGroup* mineAsRead(const std::string& readName) {
        for (auto& group : m_mine.Groups()) {
            if (!group.name.empty() && group.readName == readName && group.name == readName) return &group;
        }
        return nullptr;
    }

    // The group here that stands for the file's group `name` now: the group
    // of that name, or the one its group as read was renamed to here; null
    // when none.
    AddrBookGroup* mineFor(const std::string& name) {
        if (AddrBookGroup* same = m_mine.FindGroup(name)) return same;
        std::string readName = name;
        for (const auto& was : m_read.Groups()) {
            const AddrBookGroup* now = nowOf(was);
            if (now != nullptr && ansi_text::SameName(now->name, name)) readName = was.name;
        }
        for (auto& group : m_mine.Groups()) {
            if (!group.name.empty() && ansi_text::SameName(group.readName, readName)) return &group;
        }
        return nullptr;
    }

    // Where a group of the file now goes here: after the nearest group
    // before it there that this book has, so that it stands where the other
    // instance put it; first when there is none.
    std::size_t placeOf(const AddrBookGroup& nowGroup) {
        const auto& now = m_now.Groups();
        auto at = std::find_if(now.begin(), now.end(), [&](const AddrBookGroup& g) { return &g == &nowGroup; });
        while (at != now.begin()) {
            --at;
            const AddrBookGroup* before = mineFor(at->name);
            if (before == nullptr) continue;
            const auto& mine = m_mine.Groups();
            return static_cast<std::size_t>(
                std::find_if(mine.begin(), mine.end(), [&](const AddrBookGroup& g) { return &g == before; }) -
                mine.begin() + 1);
        }
        return 0;
    }

    void takeRenamedGroups() {
        for (const auto& was : m_read.Groups()) {
            const AddrBookGroup* now = nowOf(was);
            if (now == nullptr || now->name == was.name) continue;
            AddrBookGroup* mine = mineAsRead(was.name);
            if (mine == nullptr) continue;  // renamed or deleted here: this instance's change stands
            AddrBookGroup* named = m_mine.FindGroup(now->name);
            if (named != nullptr && named != mine) {
                // A group of the new name was made here: one group, with the sites of both.
                for (auto& entry : mine->entries) named->entries.push_back(std::move(entry));
                mine->entries.clear();
                mine->name.clear();
            } else {
                mine->name = now->name;
            }
        }
    }

    void takeAddedGroups() {
        for (const auto& now : m_now.Groups()) {
            if (m_read.FindGroup(now.name) != nullptr || mineFor(now.name) != nullptr) continue;
            const bool renamed = std::any_of(m_read.Groups().begin(), m_read.Groups().end(),
                                             [&](const AddrBookGroup& was) { return nowOf(was) == &now; });
            if (!renamed) m_mine.InsertGroup(placeOf(now), now.name);
        }
    }

    void takeFiledAndChangedSites() {
        for (const auto& group : m_now.Groups()) {
            for (const auto& site : group.entries) {
                // Sites of one name stand for each other by their order.
                const std::size_t rank = m_now.RankOf(*site);
                const AddrBookEntry* was = m_read.FindEntry(site->Name(), rank);
                AddrBookEntry* here = m_mine.FindEntry(site->Name(), rank);
                if (was == nullptr && here == nullptr) {
                    file(group, *site);
                } else if (was == nullptr && !here->SameTexts(*site)) {
                    // Each instance filed a site of this name at once: neither
                    // is lost, this instance's stays first.
                    file(group, *site);
                    m_taken.heldTwice.push_back(site->Name());
                } else if (was != nullptr && here != nullptr && here->SameTexts(*was) && !site->SameTexts(*was)) {
                    here->SetTexts(here->Name(), site->Phone(), site->Info(), site->Picture());
                } else {
                    continue;  // the site is this instance's: filed, changed or deleted here too
                }
                m_taken.filedOrChanged.push_back(site->Name());
            }
        }
    }

    // Files a copy of `site`, of the file's group `group`, into the group
    // here that stands for it, made where the file has it when there is none.
    void file(const AddrBookGroup& group, const AddrBookEntry& site) {
        AddrBookGroup* into = mineFor(group.name);
        if (into == nullptr) into = &m_mine.InsertGroup(placeOf(group), group.name);
        into->entries.push_back(std::make_unique<AddrBookEntry>(site));
        into->entries.back()->treeItem = nullptr;
    }

    void dropDeletedSites() {
        // All are found before any goes: the order of the sites of one name
        // tells them apart.
        std::set<const AddrBookEntry*> deleted;
        for (const auto& group : m_read.Groups()) {
            for (const auto& was : group.entries) {
                const std::size_t rank = m_read.RankOf(*was);
                if (m_now.FindEntry(was->Name(), rank) != nullptr) continue;
                const AddrBookEntry* here = m_mine.FindEntry(was->Name(), rank);
                if (here == nullptr || !here->SameTexts(*was)) continue;  // changed here: it stays
                deleted.insert(here);
                LUMO_TRACE(3, "Address book: %s was deleted by another instance", was->Name().c_str());
            }
        }
        for (auto& mine : m_mine.Groups()) {
            std::erase_if(mine.entries, [&](const auto& here) { return deleted.contains(here.get()); });
        }
    }

    void dropDeletedGroups() {
        for (const auto& was : m_read.Groups()) {
            if (nowOf(was) != nullptr) continue;
            for (auto& mine : m_mine.Groups()) {
                // Renamed here or not; one that holds a site still stays.
                if (!mine.name.empty() && mine.readName == was.name && mine.entries.empty()) mine.name.clear();
            }
        }
    }

    CAddrBookFile& m_mine;
    const CAddrBookFile& m_read;
    const CAddrBookFile& m_now;
    TakenChanges m_taken;
};

}  // namespace

TakenChanges TakeChangesOfAnotherWriter(CAddrBookFile& mine, const CAddrBookFile& read, const CAddrBookFile& now) {
    return ChangesOfAnotherWriter(mine, read, now).take();
}

}  // namespace trennick
