/*
 * Checks two small record types for their starting values, stored properties, ownership, life
 * cycle reports and passage through a Variant. Most tests use only local objects; the life cycle
 * test also relies on instance numbering shared by both types and on a sink that collects reports
 * while it is in scope.
 */
#include <gtest/gtest.h>

#include "common/memory_sinks.h"
#include "components/helpers/error_reporter.h"
#include "components/server/data_store.h"
#include "records/db_field_info.h"
#include "records/value_mapping.h"

namespace tw {
namespace {

TEST(RecordsTest, NewRecordsAreEmpty) {
  CTwDBFieldInfo info;
  EXPECT_EQ(info.Field(), "");
  EXPECT_EQ(info.Table(), "");
  EXPECT_EQ(info.Where(), "");
  EXPECT_EQ(info.DS(), nullptr);
  CTwValueMapping mapping;
  EXPECT_TRUE(mapping.OldValue().IsEmpty());
  EXPECT_TRUE(mapping.NewValue().IsEmpty());
}

TEST(RecordsTest, PropertiesKeepWhatIsStored) {
  auto store = std::make_shared<DataStore>();
  CTwDBFieldInfo info;
  info.SetField("nID");
  info.SetTable("tblQueries");
  info.SetDS(store);
  info.SetWhere("nProjectID=3");
  EXPECT_EQ(info.Field(), "nID");
  EXPECT_EQ(info.Table(), "tblQueries");
  EXPECT_EQ(info.DS(), store);
  EXPECT_EQ(info.Where(), "nProjectID=3");

  CTwValueMapping mapping;
  mapping.SetOldValue(Variant(57));
  mapping.SetNewValue(Variant(10057));
  EXPECT_EQ(mapping.OldValue().ToLong(), 57);
  EXPECT_EQ(mapping.NewValue().ToLong(), 10057);
}

TEST(RecordsTest, FieldInfoReleasesItsDataStore) {
  auto store = std::make_shared<DataStore>();
  std::weak_ptr<DataStore> watch = store;
  {
    CTwDBFieldInfo info;
    // Moving the pointer in leaves info as the only owner; a copy kept in store would hold the
    // object alive past the block.
    info.SetDS(std::move(store));
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

TEST(RecordsTest, LifeCycleIsReportedWithInstanceNumbers) {
  // Declared before the inner block so that it catches the destruction reports as well.
  test::ScopedMemorySink sink(64);
  Long fieldNo = 0, mappingNo = 0;
  {
    CTwDBFieldInfo info;
    CTwValueMapping mapping;
    fieldNo = info.InstanceNo();
    mappingNo = mapping.InstanceNo();
  }
  // Both classes draw from one counter, so objects created back to back get consecutive numbers.
  EXPECT_EQ(mappingNo, fieldNo + 1);
  // Locals are destroyed in reverse order, so the mapping terminates first.
  const std::vector<std::string> expected = {
      "'CTwDBFieldInfo' instance " + std::to_string(fieldNo) + " created",
      "'CTwValueMapping' instance " + std::to_string(mappingNo) + " created",
      "'CTwValueMapping' instance " + std::to_string(mappingNo) + " is terminating",
      "'CTwDBFieldInfo' instance " + std::to_string(fieldNo) + " is terminating",
  };
  EXPECT_EQ(sink->Sources(), expected);
  for (const auto& r : sink->Reports()) {
    EXPECT_EQ(r.level, 64);
    EXPECT_EQ(r.eventType, kEventInformation);
  }
}

TEST(RecordsTest, MappingsCanTravelInVariants) {
  auto mapping = std::make_shared<CTwValueMapping>();
  mapping->SetNewValue(Variant(10001));
  // The braces matter: with parentheses this line would declare a function.
  const Variant held{ObjectPtr(mapping)};
  auto back = held.ObjectAs<CTwValueMapping>();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->NewValue().ToLong(), 10001);
}

}  // namespace
}  // namespace tw
