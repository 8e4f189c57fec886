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
                const AddrBookEntry* was = counterpart(m_now, *site, m_read);
                if (was == nullptr) {
                    if (holdsAlike(*site)) continue;  // filed here too, alike in every text
                    // Each instance may have filed a site of this name at once:
                    // neither is lost, this instance's stays first.
                    const bool twice = m_mine.FindEntry(site->Name()) != nullptr;
                    file(group, *site);
                    if (twice) m_taken.heldTwice.push_back(site->Name());
                } else {
                    AddrBookEntry* here = siteHereFor(*was);
                    // Changed or deleted here too, or not changed there: this
                    // instance's stands.
                    if (here == nullptr || !here->SameTexts(*was) || site->SameTexts(*was)) continue;
                    here->SetTexts(here->Name(), site->Phone(), site->Info(), site->Picture());
                }
                m_taken.filedOrChanged.push_back(site->Name());
            }
        }
    }

    // The sites of `book` named `name`, without regard to case, in the book's
    // order; those this merge filed here are left out.
    std::vector<const AddrBookEntry*> sitesNamed(const CAddrBookFile& book, const std::string& name) const {
        std::vector<const AddrBookEntry*> sites;
        for (const auto& group : book.Groups()) {
            for (const auto& entry : group.entries) {
                if (ansi_text::SameName(entry->Name(), name) && !m_filed.contains(entry.get())) {
                    sites.push_back(entry.get());
                }
            }
        }
        return sites;
    }

    // The site of `in` that stands for `site` of `from`; null when none does.
    // Sites of one name (both writers may file one at once, and a book
    // written before names were kept apart may hold two) are paired up:
    // those alike in every text first, the rest by their order.
    const AddrBookEntry* counterpart(const CAddrBookFile& from, const AddrBookEntry& site,
                                     const CAddrBookFile& in) const {
        const auto ours = sitesNamed(from, site.Name());
        const auto theirs = sitesNamed(in, site.Name());
        std::vector<const AddrBookEntry*> paired(ours.size(), nullptr);
        std::vector<bool> taken(theirs.size(), false);
        for (std::size_t i = 0; i < ours.size(); ++i) {
            for (std::size_t j = 0; j < theirs.size() && paired[i] == nullptr; ++j) {
                if (taken[j] || !ours[i]->SameTexts(*theirs[j])) continue;
                paired[i] = theirs[j];
                taken[j] = true;
            }
        }
        std::size_t next = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            while (next < theirs.size() && taken[next]) ++next;
            if (paired[i] != nullptr || next == theirs.size()) continue;
            paired[i] = theirs[next];
            taken[next] = true;
        }
        const auto at = std::find(ours.begin(), ours.end(), &site);
        return at == ours.end() ? nullptr : paired[static_cast<std::size_t>(at - ours.begin())];
    }

    // The site here that stands for `was`, of the file as read.
    AddrBookEntry* siteHereFor(const AddrBookEntry& was) {
        const AddrBookEntry* found = counterpart(m_read, was, m_mine);
        for (auto& group : m_mine.Groups()) {
            for (auto& entry : group.entries) {
                if (entry.get() == found) return entry.get();
            }
        }
        return nullptr;
    }

    // Whether this book holds a site alike `site` in every text.
    bool holdsAlike(const AddrBookEntry& site) const {
        const auto here = sitesNamed(m_mine, site.Name());
        return std::any_of(here.begin(), here.end(), [&](const AddrBookEntry* e) { return e->SameTexts(site); });
    }

    // Files a copy of `site`, of the file's group `group`, into the group
    // here that stands for it, made where the file has it when there is none.
    void file(const AddrBookGroup& group, const AddrBookEntry& site) {
        AddrBookGroup* into = mineFor(group.name);
        if (into == nullptr) into = &m_mine.InsertGroup(placeOf(group), group.name);
        into->entries.push_back(std::make_unique<AddrBookEntry>(site));
        into->entries.back()->treeItem = nullptr;
        m_filed.insert(into->entries.back().get());
    }

    void dropDeletedSites() {
        // All are found before any goes: the sites of one name are told
        // apart among the others.
        std::set<const AddrBookEntry*> deleted;
        for (const auto& group : m_read.Groups()) {
            for (const auto& was : group.entries) {
                if (counterpart(m_read, *was, m_now) != nullptr) continue;
                const AddrBookEntry* here = counterpart(m_read, *was, m_mine);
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
    std::set<const AddrBookEntry*> m_filed;  // the copies filed here by this merge
};

}  // namespace

TakenChanges TakeChangesOfAnotherWriter(CAddrBookFile& mine, const CAddrBookFile& read, const CAddrBookFile& now) {
    return ChangesOfAnotherWriter(mine, read, now).take();
}

}  // namespace trennick
