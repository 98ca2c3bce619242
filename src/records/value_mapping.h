// An old value and its new value; in the import framework the ID an object has in its XML file
// (OldValue) and the ID it has in the target table (NewValue). Holds data only.
#pragma once

#include "components/helpers/instance_number.h"
#include "core/variant.h"

namespace tw {

class CTwValueMapping : public Object {
 public:
  CTwValueMapping();

  const Variant& OldValue() const { return oldValue_; }
  void SetOldValue(Variant varOldValue) { oldValue_ = std::move(varOldValue); }
  const Variant& NewValue() const { return newValue_; }
  void SetNewValue(Variant varNewValue) { newValue_ = std::move(varNewValue); }

  Long InstanceNo() const { return instance_.Number(); }

 private:
  Variant oldValue_;
  Variant newValue_;
  InstanceNumber instance_;  // last: the end of the instance is reported before its data goes
};

}  // namespace tw
