#pragma once
// CReceivedCards: the business cards a connected site sent, waiting to be
// filed in the address book. Filing may ask the operator, so the program
// files them after the pass that received them, one at a time, in the order
// they came. A card's picture travels after the card as a file: a picture
// that comes on its own is filed into its card's entry once the card's own
// filing has ended. GUI thread only.

#include "platform/types.h"
#include "trennick/link/cards.h"

#include <deque>
#include <functional>
#include <optional>

class QWidget;

namespace trennick {

class CAddrBookFile;

class CReceivedCards {
public:
    // Takes what the link handed over, with the peer card's status bits: the
    // card (kCardReceived; with its picture when that came too), or its
    // picture alone (kCardPictureReceived). True when something waits.
    bool Take(const tagBusinessCard& card, WORD status);
    bool Waiting() const { return !m_waiting.empty(); }
    // Files what waits, each into the book `open` names and gives its user.
    // Called again while a filing asks (from its dialog's own loop), it
    // returns at once: the running filing takes what came meanwhile, so no
    // book is written under a dialog that writes it again. A card the book
    // could not be written with (a full disk) waits, with those behind it,
    // for the next call, and the user is told whose card waits; on the
    // `lastChance` (the program closes) the user is told whose card is lost.
    void FileAll(const std::function<void(CAddrBookFile&)>& open, QWidget* parent, bool lastChance = false);
    // The program ends while a filing asks the user: the card asked about
    // waits again, at the head of the others, as if never asked, and the
    // filing that asks holds them back no more, so FileAll files them now.
    // The caller ends the dialog that asks, as its Cancel, so the card is
    // filed once.
    void KeepUnanswered();

private:
    struct Item {
        tagBusinessCard card;
        bool pictureOnly = false;
    };
    std::deque<Item> m_waiting;
    std::optional<Item> m_asking;  // the card whose filing asks the user
    bool m_filing = false;
};

}  // namespace trennick
