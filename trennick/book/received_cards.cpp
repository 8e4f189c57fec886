#include "trennick/book/received_cards.h"

#include "trennick/book/addr_book_file.h"

namespace trennick {

bool CReceivedCards::Take(const tagBusinessCard& card, WORD status) {
    if ((status & kCardReceived) != 0) {
        m_waiting.push_back({card, false});
        return true;
    }
    // A picture alone is filed by its card's name.
    if ((status & kCardPictureReceived) != 0 && card.picture[0] != '\0' && card.name[0] != '\0') {
        m_waiting.push_back({card, true});
        return true;
    }
    return false;
}

void CReceivedCards::FileAll(const std::function<void(CAddrBookFile&)>& open, QWidget* parent, bool lastChance) {
    if (m_filing) return;
    m_filing = true;
    struct Done {
        bool& filing;
        ~Done() { filing = false; }
    } done{m_filing};
    while (!m_waiting.empty()) {
        const Item item = m_waiting.front();
        m_waiting.pop_front();
        CAddrBookFile book;
        open(book);
        if (item.pictureOnly) {
            book.AddReceivedPicture(item.card);
        } else {
            m_asking = item;
            book.AddReceivedCard(parent, item.card);
            m_asking.reset();
        }
        // A book that could not be written (a full disk) holds no card: the
        // card waits at the head of the others for the next filing, and the
        // user hears whose it is. Those behind it wait too, in their order.
        if (book.LastSaveFailed()) {
            if (!lastChance) m_waiting.push_front(item);
            book.TellCardNotFiled(item.card, !lastChance);
            if (!lastChance) return;
        }
    }
}

void CReceivedCards::KeepUnanswered() {
    if (!m_asking.has_value()) return;
    m_waiting.push_front(*m_asking);
    m_asking.reset();
    m_filing = false;
}

}  // namespace trennick
