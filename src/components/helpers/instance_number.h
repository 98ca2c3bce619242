// Instance number of an object of the import framework: taken from one process-wide counter when the
// object is created, and reported with the object's creation and destruction (level 64, event type 4):
//   "'CTwValueMapping' instance 12 created" / "'CTwValueMapping' instance 12 is terminating".
// Numbers run from 1 to 2147483646 and then start again at 1.
//
// A class holds one as a member, constructed with its class name, a text of static storage (the
// name is not copied: objects made by the ten thousand keep only a pointer). A copied object is a
// new instance and takes a new number; assignment keeps the target's own number.
#pragma once

#include <string_view>

#include "core/variant.h"

namespace tw {

class InstanceNumber {
 public:
  explicit InstanceNumber(const char* className);
  InstanceNumber(const InstanceNumber& other);
  InstanceNumber& operator=(const InstanceNumber&) { return *this; }
  ~InstanceNumber();

  Long Number() const { return number_; }
  std::string_view ClassName() const { return className_; }

  // --- test seam: for tests only, nothing in the program calls these ---
  // The counter's current value (the number given last), for tests of the wrap-around.
  static Long Counter();
  static void SetCounter(Long value);

 private:
  static Long Next();
  const char* className_;
  Long number_;
};

}  // namespace tw
