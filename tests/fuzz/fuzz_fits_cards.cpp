// The FITS library's card parser on arbitrary 80-column cards. A header it
// accepts is written back as cards, and those must parse again: what the
// library writes it can read.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FitsCards.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize((size + 79) / 80 * 80, ' ');
  std::vector<std::string_view> cards;
  for (std::size_t at = 0; at < text.size(); at += 80) cards.emplace_back(text.data() + at, 80);
  FITSHEADER header;
  fits_detail::InitStandardEntries(header, 8);
  if (!fits_detail::ParseCards(cards, header)) return 0;
  std::vector<std::string> written = fits_header_cards(&header);
  std::vector<std::string_view> again;
  for (const std::string& card : written) {
    if (card.compare(0, 8, "END     ") == 0) break;
    again.emplace_back(card);
  }
  FITSHEADER reread;
  fits_detail::InitStandardEntries(reread, 8);
  if (!fits_detail::ParseCards(again, reread)) std::abort();
  return 0;
}
