#include "components/helpers/instance_number.h"

#include <gtest/gtest.h>

#include "common/memory_sinks.h"
#include "components/helpers/error_reporter.h"

namespace tw {
namespace {

TEST(InstanceNumberTest, ReportsCreationAndTerminationAtLevel64) {
  test::ScopedMemorySink sink(64);
  Long number = 0;
  {
    InstanceNumber n("CTwValueMapping");
    number = n.Number();
  }
  auto reports = sink->Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].source, "'CTwValueMapping' instance " + std::to_string(number) + " created");
  EXPECT_EQ(reports[1].source, "'CTwValueMapping' instance " + std::to_string(number) + " is terminating");
  for (const auto& r : reports) {
    EXPECT_EQ(r.eventType, kEventInformation);
    EXPECT_EQ(r.level, 64);
    EXPECT_FALSE(r.error.has_value());
  }
}

TEST(InstanceNumberTest, NumbersComeFromOneCounterAcrossClasses) {
  InstanceNumber a("CTwDBFieldInfo");
  InstanceNumber b("CTwValueMapping");
  InstanceNumber c(a);  // a copy is a new instance
  EXPECT_EQ(b.Number(), a.Number() + 1);
  EXPECT_EQ(c.Number(), b.Number() + 1);
  EXPECT_EQ(c.ClassName(), "CTwDBFieldInfo");
  InstanceNumber d("X");
  d = a;  // assignment keeps its own number
  EXPECT_EQ(d.Number(), c.Number() + 1);
}

TEST(InstanceNumberTest, CounterWrapsAfterLargestNumber) {
  const Long saved = InstanceNumber::Counter();
  InstanceNumber::SetCounter(2147483644);
  {
    InstanceNumber a("A");
    InstanceNumber b("B");
    InstanceNumber c("C");
    EXPECT_EQ(a.Number(), 2147483645);
    EXPECT_EQ(b.Number(), 2147483646);
    EXPECT_EQ(c.Number(), 1);
  }
  InstanceNumber::SetCounter(saved);
}

}  // namespace
}  // namespace tw
