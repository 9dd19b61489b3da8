#pragma once
// What a save of a customer's or a merchant's record may be refused with, on either engine
// (records/account_edits.h): the record changed or went since the editor showed it, the account
// number is another record's, a balance below zero.
//
// Threads: values; any.
#include <string>
#include <utility>

#include "core/errors.h"
#include "records/records_error.h"

namespace ostrel {

// A save refused because the record changed since the editor showed it: the reason as a kind
// with its values (the window words it), and an English message for the rest.
class EEditConflict : public Exception {
 public:
  enum Kind {
    kChanged,  // Field's stored value is Stored, no longer the Shown one
    kGone      // the record is no longer in the table
  };
  EEditConflict(Kind kind, const std::string& message, std::string field = "",
                std::string shown = "", std::string stored = "")
      : Exception(message),
        kind_(kind),
        field_(std::move(field)),
        shown_(std::move(shown)),
        stored_(std::move(stored)) {}
  Kind Reason() const { return kind_; }
  const std::string& Field() const { return field_; }
  const std::string& Shown() const { return shown_; }
  const std::string& Stored() const { return stored_; }

 private:
  Kind kind_;
  std::string field_, shown_, stored_;
};

// A save refused because another record of the table has the account number Account (UTF-8).
class EDuplicateAccount : public ERecordsError {
 public:
  EDuplicateAccount(const std::string& message, std::string account)
      : ERecordsError(message, true), account_(std::move(account)) {}
  const std::string& Account() const { return account_; }

 private:
  std::string account_;
};

// The same refusal as the editors raise it: the message is the window's (Czech, code page
// 1250); a face of its own words it from Account (UTF-8) and IsCustomer.
class EAccountTaken : public EDuplicateAccount {
 public:
  EAccountTaken(const std::string& message, std::string account, bool customer)
      : EDuplicateAccount(message, std::move(account)), customer_(customer) {}
  bool IsCustomer() const { return customer_; }

 private:
  bool customer_;
};

// A balance below zero: no debit makes one, so one typed by hand is a slip.
class ENegativeBalance : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace ostrel
