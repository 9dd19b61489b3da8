/*
 * Converts a purchase between its in-memory form and its journal row, and tells whether two
 * purchases differ in what the row records. Plain values go through pairs of member pointers that
 * a visitor receives one at a time; the yes/no steps are packed as bits into one integer. A
 * purchase member named in neither list is neither saved nor compared.
 */
#include "roles/purchase_journal.h"

#include <type_traits>

namespace ostrel {
namespace {

// Calls Visit(purchase member, row member) for every value of the row but the steps.
template <class Visit>
void ForEachValue(Visit&& visit) {
  visit(&GatewayPurchase::id, &TJournalPurchase::Id);
  visit(&GatewayPurchase::stage, &TJournalPurchase::Stage);
  visit(&GatewayPurchase::amount, &TJournalPurchase::Amount);
  visit(&GatewayPurchase::debit, &TJournalPurchase::Debit);
  visit(&GatewayPurchase::merchant_account, &TJournalPurchase::MerchantAccount);
  visit(&GatewayPurchase::customer_hash, &TJournalPurchase::CustomerHash);
  visit(&GatewayPurchase::merchant_hash, &TJournalPurchase::MerchantHash);
  visit(&GatewayPurchase::issuer_session_key, &TJournalPurchase::IssuerSessionKey);
  visit(&GatewayPurchase::acquirer_session_key, &TJournalPurchase::AcquirerSessionKey);
  visit(&GatewayPurchase::issuer_public_key, &TJournalPurchase::IssuerPublicKey);
  visit(&GatewayPurchase::acquirer_public_key, &TJournalPurchase::AcquirerPublicKey);
  visit(&GatewayPurchase::outcome, &TJournalPurchase::Outcome);
  visit(&GatewayPurchase::opened_unix_ms, &TJournalPurchase::OpenedAt);
  visit(&GatewayPurchase::debit_sent_unix_ms, &TJournalPurchase::DebitSentAt);
}

// The steps, each with its bit in the row's Steps.
struct Step {
  bool GatewayPurchase::*taken;
  int bit;
};
// Each bit must be distinct and keep its meaning, since rows already written are read back by it.
// A purchase with issuer_keyed and credited set stores 1 + 8 = 9.
constexpr Step kSteps[] = {
    {&GatewayPurchase::issuer_keyed, 1},          {&GatewayPurchase::acquirer_keyed, 2},
    {&GatewayPurchase::merchant_account_in, 4},   {&GatewayPurchase::credited, 8},
    {&GatewayPurchase::reversal_sent, 16},        {&GatewayPurchase::issuer_follows_document, 32},
    {&GatewayPurchase::acquirer_follows_document, 64},
};

template <class To, class From>
To Convert(const From& from) {
  // A scoped enum converts to or from an integer only by an explicit cast; other types are
  // constructed from the source value.
  if constexpr (std::is_enum_v<To> || std::is_enum_v<From> || std::is_arithmetic_v<To>) {
    return static_cast<To>(from);
  } else {
    return To(from);
  }
}

}  // namespace

TJournalPurchase ToJournal(const GatewayPurchase& p) {
  TJournalPurchase j;
  ForEachValue([&](auto from, auto to) {
    j.*to = Convert<std::remove_cvref_t<decltype(j.*to)>>(p.*from);
  });
  // Bits are ORed in, so Steps has to start at 0.
  for (const Step& step : kSteps) j.Steps |= p.*step.taken ? step.bit : 0;
  return j;
}

GatewayPurchase FromJournal(const TJournalPurchase& j) {
  GatewayPurchase p;
  // The purchase member comes first in each pair, so here the first argument is the target.
  ForEachValue([&](auto to, auto from) {
    p.*to = Convert<std::remove_cvref_t<decltype(p.*to)>>(j.*from);
  });
  // Bits outside the table are ignored.
  for (const Step& step : kSteps) p.*step.taken = (j.Steps & step.bit) != 0;
  return p;
}

bool JournalDiffers(const GatewayPurchase& a, const GatewayPurchase& b) {
  bool differs = false;
  ForEachValue([&](auto member, auto) { differs = differs || !(a.*member == b.*member); });
  for (const Step& step : kSteps) differs = differs || a.*step.taken != b.*step.taken;
  return differs;
}

}  // namespace ostrel
