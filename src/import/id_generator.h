// Object ID generation: ITwIDGenerator is what the importer asks for a new ID, CTwSysIDGenerator its
// one implementation.
//
// A generator is configured with a mechanism, a default ID (the ID the object had in its XML file), a
// flag saying whether the default is kept when it is free, an ID source (a counter: table, column,
// data store, where condition) and a test column (table, ID column, data store in which a proposed ID
// is looked up or maximised). Mechanisms:
//   1  the test column's maximum + 1 (tabs, data views, system query rows);
//   3  none: 0 (child tables keep their IDs; the importer never asks);
//   4  read and advance the counter of the ID source (fields and the other object types);
//   any other: 0, unless the default was kept.
//
// Counters: tblNextObjectID (one column per object type) and tblNextID (one row per table: tName and
// its next free nID, chosen by the where condition). The row with the lowest value is used; in stack
// mode (UseIdsStack) the selected rows are a stack of free IDs and the lowest is consumed. The counter
// is read and written back on a pessimistically locked cursor, which holds the database's write lock
// from the read to the write, so processes sharing the database never receive the same ID.
//
// A counter table without a row that the where condition selects gets one: for a condition of plain
// equality terms joined by AND (tName='tblDtsFields') the new row holds those values, so that the same
// condition finds it next time; any other condition cannot describe the row to add, and the answer is
// 0 with a report.
#pragma once

#include <memory>
#include <string>

#include "components/helpers/instance_number.h"
#include "core/variant.h"
#include "records/db_field_info.h"

namespace tw {

namespace idmechanism {
constexpr Long kMaxPlusOne = 1;
constexpr Long kKeepOwnID = 3;
constexpr Long kCounter = 4;
}  // namespace idmechanism

class ITwIDGenerator : public Object {
 public:
  // The next ID by the rules above; 0 when none.
  virtual Long GetNextID() = 0;
  // The ID source. Assigning shares the caller's record (it is not copied).
  virtual const std::shared_ptr<CTwDBFieldInfo>& SourceDBField() const = 0;
  virtual void SetSourceDBField(std::shared_ptr<CTwDBFieldInfo> objSourceDBField) = 0;
  // The test column. Assigning shares the caller's record.
  virtual const std::shared_ptr<CTwDBFieldInfo>& TargetDBField() const = 0;
  virtual void SetTargetDBField(std::shared_ptr<CTwDBFieldInfo> objTargetDBField) = 0;
  virtual Long DefaultID() const = 0;
  virtual void SetDefaultID(Long lngDefaultID) = 0;
  virtual Long Mechanism() const = 0;
  virtual void SetMechanism(Long lngMechanism) = 0;
  virtual bool TryDefaultFirst() const = 0;
  virtual void SetTryDefaultFirst(bool blnTryDefaultFirst) = 0;
  // True when the value, converted to Long, is above 0. A value that cannot be converted raises the
  // conversion error to the caller.
  virtual bool IsValidID(const Variant& varID) = 0;
};
using ITwIDGeneratorPtr = std::shared_ptr<ITwIDGenerator>;

// Retry settings of a component that retries failed database work.
class ITwRetry {
 public:
  virtual ~ITwRetry() = default;
  virtual Long MaxRetries() const = 0;
  virtual void SetMaxRetries(Long value) = 0;
  virtual Long RetryInterval() const = 0;
  virtual void SetRetryInterval(Long value) = 0;
  virtual bool AddRandomDelay() const = 0;
  virtual void SetAddRandomDelay(bool value) = 0;
};

class CTwSysIDGenerator : public ITwIDGenerator, public ITwRetry {
 public:
  CTwSysIDGenerator();

  Long GetNextID() override;
  const std::shared_ptr<CTwDBFieldInfo>& SourceDBField() const override { return source_; }
  void SetSourceDBField(std::shared_ptr<CTwDBFieldInfo> objSourceDBField) override {
    source_ = std::move(objSourceDBField);
  }
  const std::shared_ptr<CTwDBFieldInfo>& TargetDBField() const override { return target_; }
  void SetTargetDBField(std::shared_ptr<CTwDBFieldInfo> objTargetDBField) override {
    target_ = std::move(objTargetDBField);
  }
  Long DefaultID() const override { return defaultID_; }
  void SetDefaultID(Long lngDefaultID) override { defaultID_ = lngDefaultID; }
  Long Mechanism() const override { return mechanism_; }
  void SetMechanism(Long lngMechanism) override { mechanism_ = lngMechanism; }
  bool TryDefaultFirst() const override { return tryDefaultFirst_; }
  void SetTryDefaultFirst(bool blnTryDefaultFirst) override { tryDefaultFirst_ = blnTryDefaultFirst; }
  bool IsValidID(const Variant& varID) override;

  // Stack mode of the counter (see the header comment). No caller of this tool sets it.
  bool UseIdsStack() const { return useIdsStack_; }
  void SetUseIdsStack(bool value) { useIdsStack_ = value; }

  // The retry settings are fixed: every read answers 0 or false, every write is ignored. A failing
  // step of the counter is therefore repeated once at once.
  Long MaxRetries() const override { return 0; }
  void SetMaxRetries(Long) override {}
  Long RetryInterval() const override { return 0; }
  void SetRetryInterval(Long) override {}
  bool AddRandomDelay() const override { return false; }
  void SetAddRandomDelay(bool) override {}

  Long InstanceNo() const { return instance_.Number(); }

  // The counter rows a new ID is read from (the where clause, "WHERE " put in front when missing).
  static std::string CounterRowsSql(const std::string& strField, const std::string& strTable,
                                    const std::string& strWhere);

 private:
  Long GetNewObjectID(const std::shared_ptr<CTwDBFieldInfo>& source,
                      const std::shared_ptr<CTwDBFieldInfo>& test, Long defaultID, bool tryDefaultFirst,
                      bool useStack);
  Long GetNextIDFromTable(const std::string& strField, const std::string& strTable,
                          const std::shared_ptr<DataStore>& ds, bool blnUseIdsStack,
                          const std::string& strWhere);
  bool IsValidLong(Long id);

  Long defaultID_ = 0;
  Long mechanism_ = 0;
  bool tryDefaultFirst_ = false;
  bool useIdsStack_ = false;
  std::shared_ptr<CTwDBFieldInfo> source_;
  std::shared_ptr<CTwDBFieldInfo> target_;
  Long retryLimit_ = 0;
  Long retryIntervalMs_ = 0;
  InstanceNumber instance_;  // last: the end of the instance is reported before its data goes
};

}  // namespace tw
